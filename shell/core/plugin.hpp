#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "shell/core/command_call.hpp"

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

  // Script texts put into every page at document start, after the shell's own runtime.
  virtual std::vector<std::string> page_scripts() const { return {}; }

  // Called once on the main thread when the application has started, before its setup hook.
  virtual void start(App& app) { (void)app; }
};

// Rejects a call of a command that this shell does not carry out.
void unsupported_command(const CommandCall& call);

}  // namespace shell
