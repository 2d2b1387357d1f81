#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "intake/server_state.hpp"
#include "shell/core/command_answer.hpp"

namespace intake {

std::string port_unchanged_text();
std::string port_changed_text(std::uint16_t port);

// Moves the intake server to `new_port`: stops the running instance, pauses 100 ms, starts a new
// one (handing its clips to the state's keeper) and stores its sender and port. Calls are let
// through one at a time, so overlapping calls end as if made one after another. Port 0 lets the
// system choose; the port it chose is stored and answered. When the new port cannot be bound, the
// call fails with the reason, and the intake goes back to serving on the previous port, which stays
// stored; when that cannot be bound again either, the error names both ports and both reasons. Runs
// as a task on the state's executor; it never blocks a thread.
boost::asio::awaitable<shell::CommandResult> change_port(std::shared_ptr<ServerState> state,
                                                         std::uint16_t new_port);

}  // namespace intake
