#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/core/access.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/command_answer.hpp"
#include "shell/core/expected.hpp"
#include "shell/core/state.hpp"

namespace shell {

// Where the calling page comes from. The bridge takes it from the address of the webview's
// main frame, never from the message itself.
struct CallOrigin {
  OriginKind kind = OriginKind::kLocal;
  std::string url;  // the page's address
};

// One command call from a page: what was called, by whom, and the means to answer it. The
// responder answers exactly once; a call dropped unanswered is rejected (see answer_once).
// Movable, so a command may carry it to another thread and answer it there.
class CommandCall {
 public:
  CommandCall(std::string name, nlohmann::json args, CallOrigin origin, std::string window_label,
              std::string webview_label, Responder responder);

  const std::string& name() const { return name_; }
  // The arguments object as the page sent it.
  const nlohmann::json& args() const { return args_; }
  const CallOrigin& origin() const { return origin_; }
  const std::string& window_label() const { return window_label_; }
  const std::string& webview_label() const { return webview_label_; }

  // Answer the call. Any thread; only the first answer counts.
  void resolve(nlohmann::ordered_json value = nullptr) const {
    answer(CommandAnswer(std::move(value)));
  }
  void reject(std::string message) const { answer(Error(std::move(message))); }
  // A moved-from call has no responder left and answers nothing.
  void answer(CommandResult result) const {
    if (responder_) responder_(std::move(result));
  }
  // A copy of the responder, for handing the answer to code that knows nothing of calls.
  const Responder& responder() const { return responder_; }

  // Supplied by the bridge before the call reaches its command.
  const AppHandlePtr& app_handle() const { return app_; }
  const AccessScope* plugin_scope() const { return plugin_scope_; }
  const std::vector<const AccessScope*>& command_scopes() const { return command_scopes_; }

  // The managed state of type T, the command's "state" argument.
  template <class T>
  Expected<std::shared_ptr<T>> state() const {
    std::shared_ptr<T> value = states_ ? states_->template get<T>() : nullptr;
    if (!value) return Error(missing_state_message(typeid(T).name()));
    return value;
  }

  void bind(AppHandlePtr app, const StateRegistry* states, const AccessScope* plugin_scope,
            std::vector<const AccessScope*> command_scopes);

 private:
  std::string missing_state_message(const char* type_name) const;

  std::string name_;
  nlohmann::json args_;
  CallOrigin origin_;
  std::string window_label_;
  std::string webview_label_;
  Responder responder_;
  AppHandlePtr app_;
  const StateRegistry* states_ = nullptr;
  const AccessScope* plugin_scope_ = nullptr;
  std::vector<const AccessScope*> command_scopes_;
};

}  // namespace shell
