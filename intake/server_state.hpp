#pragma once

#include <cstdint>
#include <mutex>
#include <optional>

#include "intake/call_gate.hpp"
#include "intake/shutdown_channel.hpp"

namespace intake {

inline constexpr std::uint16_t kDefaultPort = 1234;

// The intake state shared by the host and the server instances: the shutdown sender of the
// instance started last, and the port it was told to listen on. Each field has its own mutex;
// code that needs both locks `shutdown_sender_mutex` first. Hold either only for one read,
// comparison, take or store.
struct ServerState {
  std::mutex shutdown_sender_mutex;
  std::optional<ShutdownSender> shutdown_sender;

  std::mutex port_mutex;
  std::uint16_t port = kDefaultPort;

  // Lets port changes through one at a time.
  CallGate change_port_gate;
};

}  // namespace intake
