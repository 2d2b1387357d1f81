#pragma once

#include <memory>

#include "shell/core/app_context.hpp"
#include "shell/core/events.hpp"
#include "shell/core/plugin.hpp"

namespace shell {

// "plugin:event|…": listen and unlisten for the page's event handlers, emit from the page.
class EventPlugin : public Plugin {
 public:
  explicit EventPlugin(EventHub& hub) : hub_(hub) {}
  std::string name() const override { return "event"; }
  void invoke(std::string_view command, CommandCall call) override;
  std::vector<std::string_view> command_names() const override;

 private:
  EventHub& hub_;
};

// "plugin:app|…": the application's identity.
class AppInfoPlugin : public Plugin {
 public:
  explicit AppInfoPlugin(const AppConfig& config) : config_(config) {}
  std::string name() const override { return "app"; }
  void invoke(std::string_view command, CommandCall call) override;
  std::vector<std::string_view> command_names() const override;

 private:
  const AppConfig& config_;
};

// "plugin:window|…": queries about the calling window.
class WindowQueryPlugin : public Plugin {
 public:
  std::string name() const override { return "window"; }
  void invoke(std::string_view command, CommandCall call) override;
  std::vector<std::string_view> command_names() const override;
};

}  // namespace shell
