#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "shell/core/access.hpp"
#include "shell/core/expected.hpp"
#include "shell/core/plugin.hpp"

namespace shell::opener {

// Hands an address to the desktop's default handler for its scheme.
using Launcher = std::function<Expected<void>(const std::string& url)>;

// The desktop's default handler, through GIO (never through a shell). Main thread.
Expected<void> launch_with_default_handler(const std::string& url);

// Whether the opener's scope admits `url`: it must match an `allow` pattern and no `deny`
// pattern. Each scope value is a pattern string or an object whose member "url" is one; in a
// pattern "*" stands for any run of characters. No scope admits nothing.
bool url_in_scope(const AccessScope* scope, std::string_view url);

// The script that opens links meant for a new window (target "_blank", or ctrl/shift-click)
// with the default handler instead of the webview.
std::string_view link_click_script();

struct OpenerOptions {
  bool handle_link_clicks = true;
};

// "plugin:opener|open_url": opens an address within the plugin's scope.
class OpenerPlugin : public Plugin {
 public:
  explicit OpenerPlugin(OpenerOptions options = {}, Launcher launcher = launch_with_default_handler)
      : options_(options), launcher_(std::move(launcher)) {}

  std::string name() const override { return "opener"; }
  void invoke(std::string_view command, CommandCall call) override;
  std::vector<std::string_view> command_names() const override;
  std::vector<std::string> page_scripts() const override;

 private:
  OpenerOptions options_;
  Launcher launcher_;
};

}  // namespace shell::opener
