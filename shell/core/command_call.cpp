/*
 * Builds a call from what the page sent; bind then attaches the application handle, state registry
 * and access scopes before the command runs.
 */
#include "shell/core/command_call.hpp"

#include <utility>

namespace shell {

// name_ is declared before responder_, so it is already set when answer_once copies it for the
// dropped-call error.
CommandCall::CommandCall(std::string name, nlohmann::json args, CallOrigin origin,
                         std::string window_label, std::string webview_label, Responder responder)
    : name_(std::move(name)),
      args_(std::move(args)),
      origin_(std::move(origin)),
      window_label_(std::move(window_label)),
      webview_label_(std::move(webview_label)),
      responder_(answer_once(name_, std::move(responder))) {}

// Only the application handle is shared; the registry and scopes are borrowed pointers that must
// outlive the call.
void CommandCall::bind(AppHandlePtr app, const StateRegistry* states,
                       const AccessScope* plugin_scope,
                       std::vector<const AccessScope*> command_scopes) {
  app_ = std::move(app);
  states_ = states;
  plugin_scope_ = plugin_scope;
  command_scopes_ = std::move(command_scopes);
}

std::string CommandCall::missing_state_message(const char* type_name) const {
  return std::string("state not managed for the argument `state` of command `") + name_ +
         "`: no value of type " + type_name + " was registered";
}

}  // namespace shell
