#include "shell/core/core_plugins.hpp"

#include "shell/core/arguments.hpp"

namespace shell {

void EventPlugin::invoke(std::string_view command, CommandCall call) {
  if (command == "listen") {
    auto event = decode_arg<std::string>(call, "event");
    if (!event) return call.reject(event.error());
    auto target = decode_arg<nlohmann::json>(call, "target");
    if (!target) return call.reject(target.error());
    if (!target->is_object() || target->value("kind", "") != "Any") {
      return call.reject("invalid argument `target` of command `" + call.name() +
                         "`: only the target of kind \"Any\" is supported");
    }
    auto handler = decode_arg<std::uint64_t>(call, "handler");
    if (!handler) return call.reject(handler.error());
    auto id = hub_.listen(*event, call.webview_label(), *handler);
    if (!id) return call.reject(id.error());
    return call.resolve(*id);
  }
  if (command == "unlisten") {
    auto event = decode_arg<std::string>(call, "event");
    if (!event) return call.reject(event.error());
    auto id = decode_arg<std::uint64_t>(call, "eventId");
    if (!id) return call.reject(id.error());
    Status status = hub_.unlisten(*event, *id);
    if (!status.ok()) return call.reject(status.error());
    return call.resolve();
  }
  if (command == "emit") {
    auto event = decode_arg<std::string>(call, "event");
    if (!event) return call.reject(event.error());
    auto payload = decode_arg<std::optional<nlohmann::json>>(call, "payload");
    if (!payload) return call.reject(payload.error());
    Status status = hub_.emit(*event, payload->value_or(nullptr).dump());
    if (!status.ok()) return call.reject(status.error());
    return call.resolve();
  }
  unsupported_command(call);
}

void AppInfoPlugin::invoke(std::string_view command, CommandCall call) {
  if (command == "name") return call.resolve(config_.product_name);
  if (command == "version") return call.resolve(config_.version);
  if (command == "identifier") return call.resolve(config_.identifier);
  unsupported_command(call);
}

void WindowQueryPlugin::invoke(std::string_view command, CommandCall call) {
  std::shared_ptr<Window> window =
      call.app_handle() ? call.app_handle()->get_window(call.window_label()) : nullptr;
  if (!window) return call.reject("the window " + call.window_label() + " does not exist");
  if (command == "is_visible") {
    auto visible = window->is_visible();
    if (!visible) return call.reject("cannot tell whether " + call.window_label() + " is shown");
    return call.resolve(*visible);
  }
  if (command == "title") return call.resolve(window->title());
  unsupported_command(call);
}

}  // namespace shell
