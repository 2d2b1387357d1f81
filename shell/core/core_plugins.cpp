/*
 * Carries out the commands of the event, app and window plugins. Each plugin's invoke looks the
 * command up in its table of named handlers through run_command and hands the handler what it
 * works on: the event hub, the configuration or the calling window. Each handler decodes its
 * arguments in turn, rejects the call at the first one that fails, and otherwise resolves it once
 * with the result.
 */
#include "shell/core/core_plugins.hpp"

#include "shell/core/arguments.hpp"

namespace shell {

namespace {

void listen(EventHub& hub, const CommandCall& call) {
  auto event = decode_arg<std::string>(call, "event");
  if (!event) return call.reject(event.error());
  auto target = decode_arg<nlohmann::json>(call, "target");
  if (!target) return call.reject(target.error());
  // The is_object test comes first so that value() is only read on an object; a target with no
  // "kind" reads as "" and is rejected.
  if (!target->is_object() || target->value("kind", "") != "Any") {
    return call.reject("invalid argument `target` of command `" + call.name() +
                       "`: only the target of kind \"Any\" is supported");
  }
  auto handler = decode_arg<std::uint64_t>(call, "handler");
  if (!handler) return call.reject(handler.error());
  // The hub may hand events held for this name to the new listener before this returns.
  auto id = hub.listen(*event, call.webview_label(), *handler);
  if (!id) return call.reject(id.error());
  return call.resolve(*id);
}

void unlisten(EventHub& hub, const CommandCall& call) {
  auto event = decode_arg<std::string>(call, "event");
  if (!event) return call.reject(event.error());
  auto id = decode_arg<std::uint64_t>(call, "eventId");
  if (!id) return call.reject(id.error());
  // An id that is not registered still answers success.
  Expected<void> status = hub.unlisten(*event, *id);
  if (!status.has_value()) return call.reject(status.error());
  return call.resolve();
}

void emit(EventHub& hub, const CommandCall& call) {
  auto event = decode_arg<std::string>(call, "event");
  if (!event) return call.reject(event.error());
  // An absent payload is emitted as JSON null, whose text is "null". The default options hold
  // nothing, so a page's event with no listener is dropped.
  auto payload = decode_arg<std::optional<nlohmann::json>>(call, "payload");
  if (!payload) return call.reject(payload.error());
  Expected<void> status = hub.emit(*event, payload->value_or(nullptr).dump());
  if (!status.has_value()) return call.reject(status.error());
  return call.resolve();
}

constexpr NamedCommand<void (*)(EventHub&, const CommandCall&)> kEventCommands[] = {
    {"emit", emit},
    {"listen", listen},
    {"unlisten", unlisten},
};

constexpr NamedCommand<void (*)(const AppConfig&, const CommandCall&)> kAppInfoCommands[] = {
    {"identifier",
     [](const AppConfig& config, const CommandCall& call) { call.resolve(config.identifier); }},
    {"name",
     [](const AppConfig& config, const CommandCall& call) { call.resolve(config.product_name); }},
    {"version",
     [](const AppConfig& config, const CommandCall& call) { call.resolve(config.version); }},
};

void is_visible(Window& window, const CommandCall& call) {
  auto visible = window.is_visible();
  if (!visible) return call.reject("cannot tell whether " + call.window_label() + " is shown");
  return call.resolve(*visible);
}

constexpr NamedCommand<void (*)(Window&, const CommandCall&)> kWindowQueryCommands[] = {
    {"is_visible", is_visible},
    {"title", [](Window& window, const CommandCall& call) { call.resolve(window.title()); }},
};

}  // namespace

void EventPlugin::invoke(std::string_view command, CommandCall call) {
  run_command(kEventCommands, command, hub_, call);
}

std::vector<std::string_view> EventPlugin::command_names() const {
  return shell::command_names(kEventCommands);
}

void AppInfoPlugin::invoke(std::string_view command, CommandCall call) {
  run_command(kAppInfoCommands, command, config_, call);
}

std::vector<std::string_view> AppInfoPlugin::command_names() const {
  return shell::command_names(kAppInfoCommands);
}

void WindowQueryPlugin::invoke(std::string_view command, CommandCall call) {
  // The window is looked up before the command, so a call from a missing window, or one with no
  // app handle, is rejected as a missing window even when the command is unknown.
  std::shared_ptr<Window> window =
      call.app_handle() ? call.app_handle()->get_window(call.window_label()) : nullptr;
  if (!window) return call.reject("the window " + call.window_label() + " does not exist");
  run_command(kWindowQueryCommands, command, *window, call);
}

std::vector<std::string_view> WindowQueryPlugin::command_names() const {
  return shell::command_names(kWindowQueryCommands);
}

}  // namespace shell
