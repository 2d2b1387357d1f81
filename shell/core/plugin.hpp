#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "shell/core/command_call.hpp"
#include "shell/core/command_table.hpp"

namespace shell {

class App;

// A named set of commands, called by the page as "plugin:NAME|command". The bridge hands a
// plugin only the calls that the access check admitted. Main thread, except where a plugin
// answers a call later from another thread.
class Plugin {
 public:
  virtual ~Plugin() = default;

  virtual std::string name() const = 0;

  // Carries out `command` (the part after "|") and answers `call`, now or later. A command
  // the plugin does not have is answered with unsupported_command(call).
  virtual void invoke(std::string_view command, CommandCall call) = 0;

  // The commands `invoke` carries out, as the plugin's command table lists them.
  virtual std::vector<std::string_view> command_names() const { return {}; }

  // Script texts put into every page at document start, after the shell's own runtime. Each is
  // one function expression `(runtimeGlobal, messageHandler) => { … }`, which the shell calls
  // with the name of the page runtime's global object and that of its message handler.
  virtual std::vector<std::string> page_scripts() const { return {}; }

  // Called once on the main thread when the application has started, before its setup hook.
  virtual void start(App& app) { (void)app; }

  // Called on the main thread when the page of the webview `webview_label` is gone: its web
  // process ended, or a page was committed in its place (the first one, a reload). What the
  // plugin keeps for a page dies with it here, before any call of the page that follows.
  virtual void page_replaced(std::string_view webview_label) { (void)webview_label; }
};

// Rejects a call of a command that this shell does not carry out.
void unsupported_command(const CommandCall& call);

// Carries out `command` with the handler that a plugin's `table` gives it, handing it `context`
// (what the plugin's commands work on) and the call; a command the table lacks is answered with
// unsupported_command.
template <class Context, std::size_t N>
void run_command(const NamedCommand<void (*)(Context&, const CommandCall&)> (&table)[N],
                 std::string_view command, std::type_identity_t<Context>& context,
                 const CommandCall& call) {
  const auto* handler = find_command(table, command);
  if (!handler) return unsupported_command(call);
  (*handler)(context, call);
}

}  // namespace shell
