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
#include "intake/shutdown_channel.hpp"

namespace intake {

// Limits that keep a slow or hostile client from holding a connection for ever, or many of
// them. A browser extension posting a clip never comes near them.
//
// The header block, a chunked body's chunk extensions and its trailer fields together.
inline constexpr std::uint32_t kHeaderLimit = 16 * 1024;
// A new connection, or one kept alive, waiting for the first byte of its next request.
inline constexpr std::chrono::seconds kIdleTimeout{30};
// A header block, from its first byte to its end.
inline constexpr std::chrono::seconds kHeaderTimeout{10};
inline constexpr std::chrono::seconds kBodyTimeout{60};
inline constexpr std::chrono::seconds kWriteTimeout{30};
// For the answer to a clip, which waits until the page has stored it. The delivery bounds that
// wait itself, well within this.
inline constexpr std::chrono::seconds kAnswerTimeout{90};
// Once an instance drains, how long a connection may still wait on its peer (for the rest of a
// request, or to take its answer) before it is answered that the server is stopping.
inline constexpr std::chrono::seconds kDrainTimeout{2};
// Open connections of one instance (a browser opens six at most to one server). At the cap, a
// new connection makes those that have waited longest on their peer (for their next request,
// the rest of one, or to take their answer) close; one that is answering a request is never
// closed for it. When every one is answering a request, the new connection is refused: it is
// answered 503 with a Retry-After at once, without its request being read.
inline constexpr std::size_t kMaxConnections = 512;
// Refused connections being answered at once: each goes when its peer has read the answer and
// closed, or after a short linger. Past them the accepts wait, and the listener's queue holds
// the connections. With the cap and the descriptors kept for the rest of the program it fits
// the common desktop limit of 1,024.
inline constexpr std::size_t kMaxRefusing = 128;
// Descriptors left for the rest of the process: the window, the web processes' channels, files,
// the runtime's own.
inline constexpr std::size_t kReservedDescriptors = 256;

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
