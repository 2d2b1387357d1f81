/*
 * Routes each call from a page. The access check comes first; then the call is bound to the app
 * handle, the states and the scopes the check granted. Only then is it sent by its key to a plugin
 * or to the application's handler.
 */
#include "shell/core/router.hpp"

#include <exception>

#include "shell/core/access_check.hpp"
#include "shell/core/command_key.hpp"

namespace shell {

std::string command_not_found(std::string_view name) {
  std::string text = "Command ";
  text += name;
  text += " not found";
  return text;
}

CommandRouter::CommandRouter(const ResolvedAccess& access, const StateRegistry& states,
                             CommandHandler handler)
    : access_(access), states_(states), handler_(std::move(handler)) {}

void CommandRouter::add_plugin(std::shared_ptr<Plugin> plugin) {
  auto name = plugin->name();
  plugins_[std::move(name)] = std::move(plugin);
}

void CommandRouter::dispatch(CommandCall call) {
  const AccessDecision decision =
      check_access(access_, AccessRequest{call.name(), call.origin().kind, call.origin().url,
                                          call.window_label(), call.webview_label()});
  if (!decision.allowed) {
    call.reject(access_refusal(call.name()));
    return;
  }
  call.bind(app_, &states_, decision.plugin_scope, decision.command_scopes);

  // Kept so that a command that throws still has its call answered; the copy changes nothing
  // for a command that answers later, since it goes away when dispatch returns.
  const Responder responder = call.responder();
  const std::string name = call.name();
  try {
    if (const std::optional<PluginCommandKey> key = parse_plugin_command_key(name)) {
      auto plugin = plugins_.find(key->plugin);
      // A plugin key whose plugin is not registered is answered as unsupported, not as not found.
      if (plugin == plugins_.end()) {
        unsupported_command(call);
        return;
      }
      plugin->second->invoke(key->command, std::move(call));
      return;
    }
    if (!is_app_command_key(name)) {
      unsupported_command(call);
      return;
    }
    // With no handler, or one that returns false for the name, the call is rejected as not found.
    if (!handler_ || !handler_(call)) call.reject(command_not_found(name));
  } catch (const std::exception& error) {
    // The call may already have been moved into a plugin's invoke, so the saved responder and name
    // answer it here.
    responder(Error("Command " + name + " failed: " + error.what()));
  }
}

}  // namespace shell
