#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "intake/shutdown_channel.hpp"
#include "shell/core/app_handle.hpp"

namespace intake {

// Limits that keep a slow or hostile client from holding a connection for ever. A browser
// extension posting a clip never comes near them.
inline constexpr std::uint32_t kHeaderLimit = 16 * 1024;
inline constexpr std::chrono::seconds kHeaderTimeout{30};  // idle keep-alive wait included
inline constexpr std::chrono::seconds kBodyTimeout{60};
inline constexpr std::chrono::seconds kWriteTimeout{30};
// For the answer to a clip, which waits until the page has stored it. The delivery bounds that
// wait itself, well within this.
inline constexpr std::chrono::seconds kAnswerTimeout{90};

// The log line written just before an instance binds ("…: http://127.0.0.1:1234").
std::string start_line(std::uint16_t port);
// The log line written when an instance's shutdown begins.
inline constexpr std::string_view kStopLine = "HTTP サーバーは安全にシャットダウンされました";

// Told once whether an instance could bind its port (an empty code) or why not. It is called on
// a worker thread of the runtime.
using BindReport = std::function<void(const boost::system::error_code&)>;

// Starts a server instance on 127.0.0.1:`port` as a detached task on `executor` and returns its
// shutdown sender at once, without waiting for the bind. Whoever wants the bind's outcome passes
// `report`. May be called from any thread.
[[nodiscard]] ShutdownSender start_intake_server(boost::asio::any_io_executor executor,
                                                 shell::AppHandlePtr app, std::uint16_t port,
                                                 BindReport report = {});

// The body of one server instance: start line, bind, serve until the shutdown signal, then
// stop accepting and let the connections in progress finish.
boost::asio::awaitable<void> run_intake_server(shell::AppHandlePtr app, std::uint16_t port,
                                               ShutdownReceiver receiver, BindReport report = {});

// Completes when the sender has sent or has been dropped, after writing the stop line.
boost::asio::awaitable<void> wait_for_shutdown_signal(ShutdownReceiver receiver);

}  // namespace intake
