/*
 * Keeps the listeners that pages register for each event name and hands each emitted event to them
 * through the sink, all under one mutex. An event emitted with hold_until_listened while its name
 * has no listener is queued under that name. The queue is bounded by count and bytes and is
 * flushed to the next listener that registers. Listener ids come from one counter shared by all
 * names.
 */
#include "shell/core/events.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/core/console.hpp"

namespace shell {

bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '/' || c == ':' || c == '_';
  });
}

namespace {

std::string invalid_name_message(std::string_view event) {
  return "invalid event name `" + std::string(event) +
         "`: only letters, digits, '-', '/', ':' and '_' are allowed";
}

}  // namespace

EventHub::EventHub(Sink sink) : sink_(std::move(sink)) {}

Expected<std::uint64_t> EventHub::listen(std::string_view event, std::string_view webview_label,
                                         std::uint64_t handler) {
  if (!valid_event_name(event)) return Error(invalid_name_message(event));
  std::lock_guard lock(mutex_);
  // Ids start at 1 and only grow, so an id removed by unlisten is not handed out again.
  const std::uint64_t id = next_id_++;
  auto& list = listeners_[std::string(event)];
  list.push_back(Listener{id, std::string(webview_label), handler});

  // Only the first listener to register gets the held events. The entry is erased after the flush,
  // so a second listener sees only later emissions.
  if (auto held = held_.find(event); held != held_.end()) {
    for (auto& payload : held->second.payloads) {
      sink_(EventDelivery{std::string(webview_label), handler, std::string(event), id,
                          std::move(payload)});
    }
    held_.erase(held);
  }
  return id;
}

Expected<void> EventHub::unlisten(std::string_view event, std::uint64_t listener_id) {
  if (!valid_event_name(event)) return Error(invalid_name_message(event));
  std::lock_guard lock(mutex_);
  auto found = listeners_.find(event);
  if (found == listeners_.end()) return {};
  std::erase_if(found->second, [&](const Listener& l) { return l.id == listener_id; });
  // An empty list is erased so that emit finds no listener for the name and can hold its events
  // again.
  if (found->second.empty()) listeners_.erase(found);
  return {};
}

void EventHub::forget_webview(std::string_view webview_label) {
  std::lock_guard lock(mutex_);
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    std::erase_if(it->second, [&](const Listener& l) { return l.webview_label == webview_label; });
    it = it->second.empty() ? listeners_.erase(it) : std::next(it);
  }
}

void EventHub::discard_held(std::string_view event) {
  std::lock_guard lock(mutex_);
  if (auto held = held_.find(event); held != held_.end()) held_.erase(held);
}

Expected<void> EventHub::emit(std::string_view event, std::string payload_json,
                              EmitOptions options) {
  if (!valid_event_name(event)) return Error(invalid_name_message(event));
  // The payload is spliced into the message the page parses, so it must be one JSON value.
  if (!nlohmann::json::accept(payload_json)) {
    return Error("the payload of event " + std::string(event) + " is not JSON");
  }
  std::lock_guard lock(mutex_);
  auto found = listeners_.find(event);
  // While the name has listeners, hold_until_listened has no effect and nothing is held.
  if (found != listeners_.end()) {
    for (const auto& listener : found->second) {
      sink_(EventDelivery{listener.webview_label, listener.handler, std::string(event), listener.id,
                          payload_json});
    }
    return {};
  }
  if (!options.hold_until_listened) return {};

  auto& held = held_[std::string(event)];
  held.bytes += payload_json.size();
  held.payloads.push_back(std::move(payload_json));
  // The oldest payloads are dropped first, one log line each, until both limits hold. For example,
  // with max_events 1024 the 1025th held payload pushes out the first. A single payload larger
  // than max_bytes drops itself too, which leaves an empty entry.
  while (!held.payloads.empty() && (held.payloads.size() > options.limits.max_events ||
                                    held.bytes > options.limits.max_bytes)) {
    held.bytes -= held.payloads.front().size();
    held.payloads.pop_front();
    write_stderr_line("event " + std::string(event) + ": no listener yet and more than " +
                      std::to_string(options.limits.max_events) + " events or " +
                      std::to_string(options.limits.max_bytes) +
                      " bytes held; the oldest held event was dropped");
  }
  return {};
}

}  // namespace shell
