#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/expected.hpp"

namespace shell {

// One event on its way to one listener: the page calls the callback registered under
// `handler` in the webview `webview_label` with {event, id, payload}.
struct EventDelivery {
  std::string webview_label;
  std::uint64_t handler = 0;
  std::string event;
  std::uint64_t listener_id = 0;
  std::string payload_json;
};

// How many events, and how many payload bytes, are held for one name at most.
struct HoldLimits {
  std::size_t max_events = 1024;
  std::size_t max_bytes = 16 * 1024 * 1024;
};

struct EmitOptions {
  // Hold an event emitted while no listener of its name exists, and deliver the held events
  // in order to the first listener that registers. Past the limits the oldest are dropped.
  bool hold_until_listened = false;
  HoldLimits limits;
};

// Event names may hold only letters, digits, '-', '/', ':' and '_', and are not empty.
bool valid_event_name(std::string_view name);

// The listeners of every event name and the delivery of emitted events to them. Every method
// may be called from any thread. The sink is called with the hub's lock held, so deliveries
// reach it in the order of emission; it must only queue them (e.g. to the main thread) and
// must not call back into the hub.
class EventHub {
 public:
  using Sink = std::function<void(EventDelivery)>;

  explicit EventHub(Sink sink);

  // Registers `handler` of the webview for `event` and answers the listener's id. Events held
  // for the name are delivered to it first, in order.
  Expected<std::uint64_t> listen(std::string_view event, std::string_view webview_label,
                                 std::uint64_t handler);
  // Removing an id that is not registered does nothing.
  Expected<void> unlisten(std::string_view event, std::uint64_t listener_id);
  // Drops every listener of a webview whose page went away.
  void forget_webview(std::string_view webview_label);

  // Drops the events held for `event`.
  void discard_held(std::string_view event);

  // Hands the event to every listener of its name, in the order they registered. The
  // payload must be a JSON text.
  Expected<void> emit(std::string_view event, std::string payload_json, EmitOptions options = {});

 private:
  struct Listener {
    std::uint64_t id;
    std::string webview_label;
    std::uint64_t handler;
  };
  struct Held {
    std::deque<std::string> payloads;
    std::size_t bytes = 0;
  };

  Sink sink_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::string, std::vector<Listener>, std::less<>> listeners_;
  std::map<std::string, Held, std::less<>> held_;
};

}  // namespace shell
