#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "intake/clip_keeper.hpp"
#include "intake/limits.hpp"
#include "intake/shutdown_channel.hpp"

namespace intake {

// The open connections an instance allows: kMaxConnections, after raising the soft descriptor
// limit where it is lower than that and kMaxRefusing need, within the hard limit and not further
// (the web processes and the programs the opener starts inherit it); fewer when the hard limit is
// lower.
std::size_t connection_cap();

// The log line written just before an instance binds ("…: http://127.0.0.1:1234").
std::string start_line(std::uint16_t port);
// The log line written when an instance's shutdown begins.
inline constexpr std::string_view kStopLine = "HTTP サーバーは安全にシャットダウンされました";

// Told once whether an instance could bind its port (an empty code, with the port bound, which
// the system chose when 0 was asked for) or why not (with port 0). It is called on a worker
// thread of the runtime.
using BindReport = std::function<void(const boost::system::error_code&, std::uint16_t bound_port)>;

// Starts a server instance on 127.0.0.1:`port` as a detached task on `executor` and returns its
// shutdown sender at once, without waiting for the bind. The clips it decodes go to `keeper`,
// and each is answered by what the keeper says became of it. Whoever wants the bind's outcome
// passes `report`. `max_connections` 0 takes connection_cap(). May be called from any thread.
[[nodiscard]] ShutdownSender start_intake_server(boost::asio::any_io_executor executor,
                                                 std::shared_ptr<ClipKeeper> keeper,
                                                 std::uint16_t port, BindReport report = {},
                                                 std::size_t max_connections = 0);

// The body of one server instance: start line, bind, serve until the shutdown signal, then
// stop accepting and let the connections in progress finish.
boost::asio::awaitable<void> run_intake_server(std::shared_ptr<ClipKeeper> keeper,
                                               std::uint16_t port, ShutdownReceiver receiver,
                                               BindReport report = {},
                                               std::size_t max_connections = 0);

// Completes when the sender has sent or has been dropped, after writing the stop line (unless
// the program is ending: ShutdownSender::send_for_exit).
boost::asio::awaitable<void> wait_for_shutdown_signal(ShutdownReceiver& receiver);

}  // namespace intake
