#include "host/dispatch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "intake/change_port.hpp"
#include "intake/clip_delivery.hpp"
#include "intake/server_state.hpp"
#include "shell/core/arguments.hpp"
#include "shell/core/command_table.hpp"

namespace host {
namespace {

// Decodes the arguments in the order state, newPort, then moves the server in a task on the
// state's executor.
void run_change_port(shell::CommandCall& call) {
  auto state = call.state<intake::ServerState>();
  if (!state) return call.reject(state.error());
  auto new_port = shell::decode_arg<std::uint16_t>(call, "newPort");
  if (!new_port) return call.reject(new_port.error());
  boost::asio::co_spawn((*state)->executor(),
                        [call = std::move(call), state = *state,
                         new_port = *new_port]() mutable -> boost::asio::awaitable<void> {
                          call.answer(co_await intake::change_port(std::move(state), new_port));
                        },
                        boost::asio::detached);
}

void get_current_port(shell::CommandCall& call) {
  auto state = call.state<intake::ServerState>();
  if (!state) return call.reject(state.error());
  call.resolve((*state)->port());
}

// The page's report that it could not get the clip of `delivery` to its database (it has no
// database open to insert it with): the clip is answered 500 with `error`. The bridge tells the
// outcome of every insert the page runs itself, so a report for a clip whose insert has run,
// runs, or was answered otherwise changes nothing.
void report_clip(shell::CommandCall& call) {
  auto delivery = call.state<intake::ClipDelivery>();
  if (!delivery) return call.reject(delivery.error());
  auto number = shell::decode_arg<std::uint64_t>(call, "delivery");
  if (!number) return call.reject(number.error());
  auto error = shell::decode_arg<std::string>(call, "error");
  if (!error) return call.reject(error.error());
  (*delivery)->report_failure(*number, std::move(*error));
  call.resolve();
}

constexpr shell::NamedCommand<void (*)(shell::CommandCall&)> kHostCommands[] = {
    {"change_port", run_change_port},
    {"get_current_port", get_current_port},
    {"report_clip", report_clip},
};

}  // namespace

bool dispatch_command(shell::CommandCall& call) {
  const auto* handler = shell::find_command(kHostCommands, call.name());
  if (!handler) return false;
  (*handler)(call);
  return true;
}

std::vector<std::string_view> host_command_names() { return shell::command_names(kHostCommands); }

}  // namespace host
