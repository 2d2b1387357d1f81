#include "intake/change_port.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>

#include "intake/intake_server.hpp"

namespace intake {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;

// Where a started instance's bind outcome arrives.
using BindOutcomeChannel = asio::experimental::concurrent_channel<void(error_code, std::uint16_t)>;

struct Started {
  ShutdownSender sender;
  error_code bind_error;
  std::uint16_t port = 0;  // the port bound
};

// Starts an instance and waits, without blocking, until it has tried to bind.
asio::awaitable<Started> start_and_await_bind(const ServerState& state, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  auto outcome = std::make_shared<BindOutcomeChannel>(executor, 1);
  ShutdownSender sender = start_intake_server(
      executor, state.keeper(), port, [outcome](const error_code& error, std::uint16_t bound_port) {
        outcome->try_send(error, bound_port);
      });
  auto [bind_error, bound_port] =
      co_await outcome->async_receive(asio::as_tuple(asio::use_awaitable));
  co_return Started{std::move(sender), bind_error, bound_port};
}

std::string could_not_start_text(std::uint16_t port, const error_code& error) {
  return "ポート " + std::to_string(port) +
         " で HTTP サーバーを起動できませんでした: " + error.message();
}

}  // namespace

std::string port_unchanged_text() { return "ポート番号は変更されていません"; }

std::string port_changed_text(std::uint16_t port) {
  return "ポート番号を " + std::to_string(port) + " に変更しました";
}

asio::awaitable<shell::CommandResult> change_port(std::shared_ptr<ServerState> state,
                                                  std::uint16_t new_port) {
  const CallGate::Turn turn = co_await state->wait_for_port_change();

  const std::uint16_t old_port = state->port();
  if (old_port == new_port) co_return shell::CommandAnswer(port_unchanged_text());

  // An instance that has ended already (its bind failed) cannot be told; that is fine.
  if (std::optional<ShutdownSender> running = state->take_sender()) running->send();

  asio::steady_timer pause(co_await asio::this_coro::executor, std::chrono::milliseconds(100));
  co_await pause.async_wait(asio::use_awaitable);

  Started started = co_await start_and_await_bind(*state, new_port);
  if (started.bind_error) {
    // Nothing can listen on the new port: serve on the previous one again.
    Started restored = co_await start_and_await_bind(*state, old_port);
    state->install(std::move(restored.sender));
    std::string failure = could_not_start_text(new_port, started.bind_error);
    if (restored.bind_error) {
      failure += "。元のポート " + std::to_string(old_port) +
                 " にも戻せませんでした: " + restored.bind_error.message();
    }
    co_return shell::Error(std::move(failure));
  }

  // With port 0 the system chose one; that is the port requests name and the stored port.
  state->install(std::move(started.sender), started.port);
  co_return shell::CommandAnswer(port_changed_text(started.port));
}

}  // namespace intake
