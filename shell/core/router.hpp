#pragma once

#include <map>
#include <memory>
#include <string>

#include "shell/core/access.hpp"
#include "shell/core/app_builder.hpp"
#include "shell/core/command_call.hpp"
#include "shell/core/plugin.hpp"
#include "shell/core/state.hpp"

namespace shell {

// The one choke point of command calls: every call from a page passes the access check here,
// then goes to its plugin ("plugin:NAME|command") or to the application's command handler.
// Main thread only.
class CommandRouter {
 public:
  // `access` and `states` must outlive the router.
  CommandRouter(const ResolvedAccess& access, const StateRegistry& states, CommandHandler handler);

  void set_app_handle(AppHandlePtr app) { app_ = std::move(app); }
  // A later plugin of the same name replaces the earlier one.
  void add_plugin(std::shared_ptr<Plugin> plugin);

  // Checks and routes the call; every path answers it (now, or later through its command).
  void dispatch(CommandCall call);

 private:
  const ResolvedAccess& access_;
  const StateRegistry& states_;
  CommandHandler handler_;
  AppHandlePtr app_;
  std::map<std::string, std::shared_ptr<Plugin>, std::less<>> plugins_;
};

// The rejection text of an application command that the command handler does not know.
std::string command_not_found(std::string_view name);

}  // namespace shell
