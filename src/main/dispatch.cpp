/*
 * Handles two application commands. One reads the intake server's port from shared state. The
 * other changes the port in a detached coroutine. dispatch_command reports whether it took the
 * name.
 */
#include "src/main/dispatch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "intake/change_port.hpp"
#include "intake/server_state.hpp"
#include "shell/core/arguments.hpp"
#include "shell/core/runtime.hpp"

namespace host {
namespace {

// Decodes the arguments in the order appHandle, state, newPort, then moves the server.
boost::asio::awaitable<void> run_change_port(shell::CommandCall call) {
  const shell::AppHandlePtr& app = call.app_handle();
  // Each failed decode rejects the call and ends the coroutine, so no later step runs with a
  // missing argument.
  if (!app) {
    call.reject("invalid argument `appHandle` of command `change_port`: no application handle");
    co_return;
  }
  auto state = call.state<intake::ServerState>();
  if (!state) {
    call.reject(state.error());
    co_return;
  }
  auto new_port = shell::decode_arg<std::uint16_t>(call, "newPort");
  if (!new_port) {
    call.reject(new_port.error());
    co_return;
  }
  call.answer(co_await intake::change_port(app, *state, *new_port));
}

void get_current_port(const shell::CommandCall& call) {
  auto state = call.state<intake::ServerState>();
  if (!state) return call.reject(state.error());
  // The port is copied while port_mutex is held, and the call is resolved only after the lock is
  // released, so resolving never holds the mutex.
  std::uint16_t port;
  {
    std::lock_guard lock((*state)->port_mutex);
    port = (*state)->port;
  }
  call.resolve(port);
}

}  // namespace

bool dispatch_command(shell::CommandCall& call) {
  if (call.name() == "change_port") {
    // The coroutine takes the call over by move and is detached, so it answers after this returns.
    // Here true means the name was taken, not that the call was answered.
    boost::asio::co_spawn(shell::Runtime::shared().executor(), run_change_port(std::move(call)),
                          boost::asio::detached);
    return true;
  }
  if (call.name() == "get_current_port") {
    get_current_port(call);
    return true;
  }
  return false;
}

}  // namespace host
