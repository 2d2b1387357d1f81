#include "intake/session.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <string_view>
#include <utility>
#include <variant>

#include "intake/chunk_metadata_limit.hpp"
#include "intake/clip_route.hpp"

namespace intake {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Every wait completes with its error code instead of throwing it.
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The peer went away, stalled past its deadline, or the connection was closed under us: there
// is no one left to answer.
bool connection_gone(const error_code& error) {
  return error == http::error::end_of_stream || error == http::error::partial_message ||
         error == beast::error::timeout || error == asio::error::operation_aborted ||
         error == asio::error::connection_reset || error == asio::error::eof;
}

// How long a connection answered without its request read in full reads and drops what still
// comes before it closes: the peer then has its answer before any reset could reach it.
constexpr auto kLingerAfterAnswer = std::chrono::seconds(2);
// ... when it was refused for want of room: a peer that sent its request at once has it back
// within a round trip, and one that does not must not hold the refusal's place for long.
constexpr auto kLingerAfterRefusal = std::chrono::milliseconds(500);
// What the first read of a request takes at most; the header's read takes the rest.
constexpr std::size_t kFirstRead = 1024;

// The keeper's outcome of a clip, which may come on any thread, or before take() returns; the
// coroutine goes on on its own executor, at once when the outcome comes on its thread.
asio::awaitable<ClipOutcome> take_clip(ClipKeeper& keeper, const ClipPayload& clip) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(ClipOutcome)>(
      [&keeper, &clip](auto handler) {
        using Handler = decltype(handler);
        auto waiting = std::make_shared<Handler>(std::move(handler));
        keeper.take(clip, [waiting](ClipOutcome outcome) {
          const auto executor = asio::get_associated_executor(*waiting);
          asio::dispatch(executor, [waiting, outcome = std::move(outcome)]() mutable {
            std::move (*waiting)(std::move(outcome));
          });
        });
      },
      asio::use_awaitable);
}

}  // namespace

Session::Session(tcp::socket socket, std::shared_ptr<Instance> instance)
    : stream_(std::move(socket)), instance_(std::move(instance)) {}

Session::~Session() { instance_->remove(this, claimed_.load(std::memory_order_relaxed), refused_); }

void Session::start() {
  close_on_exec(stream_.socket().native_handle());
  enter(Phase::kIdle);
  refused_ = !instance_->add(shared_from_this());
  asio::co_spawn(stream_.get_executor(), run(shared_from_this()), asio::detached);
}

// The coroutine holds `self`: the session lives until it ends.
asio::awaitable<void> Session::run([[maybe_unused]] std::shared_ptr<Session> self) {
  if (refused_) {
    // Past the cap, with every other connection busy answering a request: the peer is told at
    // once that the server is busy rather than closed without a word. What it sends after is
    // read and dropped for a moment, so that the close sends no reset that could destroy it.
    if (co_await answer_busy(BusyReason::kAllBusy)) co_await linger(kLingerAfterRefusal);
    close();
    co_return;
  }
  After after = After::kKeepAlive;
  while (after == After::kKeepAlive) after = co_await serve_request();
  if (after == After::kLingerThenClose) co_await linger(kLingerAfterAnswer);
  close();
}

// Waits for the first bytes of a request, unless one came with the last. False when none comes:
// the connection is closed, or its peer has been told why.
asio::awaitable<bool> Session::wait_for_request() {
  // Between requests the connection holds no parser, and no buffer but what the first read
  // takes, which keeps a flood of idle connections small (bench/flood_bench.py).
  if (buffer_.size() > 0) co_return true;
  buffer_.shrink_to_fit();
  if (instance_->draining() && !answered_ && !bytes_waiting()) {
    // A draining instance tells a connection that has sent nothing yet that it stops.
    co_await answer_busy(stopping());
    co_return false;
  }
  enter(Phase::kIdle);
  // Cut short before it could begin to wait, or (below) while it waited. A connection kept alive
  // while the instance drains waits a moment only: its next request may be on its way.
  while (!interrupted_) {
    const bool graced = instance_->draining() && answered_;
    if (graced) {
      stream_.expires_after(kDrainGrace);
    } else {
      stream_.expires_after(kIdleTimeout);
    }
    auto [error, size] = co_await stream_.async_read_some(buffer_.prepare(kFirstRead), kAwait);
    buffer_.commit(size);
    if (std::exchange(regrace_, false) && !graced && size == 0) continue;
    if (error && !interrupted_) co_return false;
    break;
  }
  if (interrupted_) {
    co_await answer_busy(*interrupted_);
    co_return false;
  }
  co_return true;
}

// One request and its answer; says how the connection goes on.
asio::awaitable<Session::After> Session::serve_request() {
  if (!co_await wait_for_request()) co_return After::kClose;

  // The header block must be complete within its time of its first byte. The body's length is
  // judged only after the content type, so no body limit applies yet.
  http::request_parser<http::string_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
  enter(Phase::kReading);
  stream_.expires_after(kHeaderTimeout);
  auto [header_error, header_size] =
      co_await http::async_read_header(stream_, buffer_, parser, kAwait);
  // Cut short (to make room, or by the drain) even after the read had completed: the request is
  // not acted on.
  if (interrupted_) {
    co_await answer_busy(*interrupted_);
    co_return After::kClose;
  }
  if (connection_gone(header_error)) co_return After::kClose;
  enter(Phase::kWorking);
  const unsigned version = parser.get().version() == 10 ? 10 : 11;
  if (header_error) {
    const std::string_view unread(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    co_return co_await send(answer_unreadable_request(header_error, unread), version,
                            After::kLingerThenClose);
  }
  const After keep_alive = parser.keep_alive() ? After::kKeepAlive : After::kClose;
  if (auto answer = answer_from_header(parser.get(), instance_->port())) {
    co_return co_await send(std::move(*answer), version,
                            body_may_follow(parser.get()) ? After::kLingerThenClose : keep_alive);
  }

  parser.body_limit(kBodyLimit);
  ChunkMetadataLimit chunk_metadata(kHeaderLimit - std::min<std::size_t>(header_size, kHeaderLimit),
                                    parser.get());
  parser.on_chunk_header(chunk_metadata);
  // The client asked to hear that its body is wanted before it sends it.
  if (expects_continue(parser.get()) && !parser.is_done() && buffer_.size() == 0) {
    enter(Phase::kContinuing);
    stream_.expires_after(kWriteTimeout);
    http::response<http::empty_body> go_on(http::status::continue_, 11);
    auto [error, size] = co_await http::async_write(stream_, go_on, kAwait);
    if (error) co_return After::kClose;
  }
  enter(Phase::kReading);
  stream_.expires_after(kBodyTimeout);
  auto [body_error, body_size] = co_await http::async_read(stream_, buffer_, parser, kAwait);
  if (interrupted_) {
    co_await answer_busy(*interrupted_);
    co_return After::kClose;
  }
  if (connection_gone(body_error)) co_return After::kClose;
  enter(Phase::kWorking);
  error_code read_error = body_error;
  if (!read_error) read_error = chunk_metadata.check_trailer(parser.get());

  auto judged = answer_from_body(read_error, parser.get().body());
  if (auto* answer = std::get_if<Response>(&judged)) {
    // The peer may still be sending what the parser stopped at.
    const bool limit_hit = read_error == http::error::body_limit ||
                           read_error == http::error::header_limit ||
                           read_error == http::error::buffer_overflow;
    const After after =
        limit_hit ? After::kLingerThenClose : (read_error ? After::kClose : keep_alive);
    co_return co_await send(std::move(*answer), version, after);
  }
  // The answer waits for the keeper's outcome. The connection stays busy meanwhile, so a drain
  // lets it finish; the keeper bounds the wait. The outcome is held until its answer is out.
  const ClipOutcome outcome =
      co_await take_clip(instance_->keeper(), std::get<ClipPayload>(judged));
  co_return co_await send(answer_for(outcome), version, keep_alive);
}

// Writes the answer in the request's HTTP version, saying whether the connection stays open.
asio::awaitable<Session::After> Session::send(Response answer, unsigned version, After after) {
  if (after == After::kKeepAlive && (instance_->draining() || !answer.keep_alive())) {
    after = After::kClose;
  }
  answer.version(version);
  answer.keep_alive(after == After::kKeepAlive);
  enter(Phase::kAnswering);
  stream_.expires_after(kWriteTimeout);
  auto [error, size] = co_await http::async_write(stream_, answer, kAwait);
  answered_ = true;
  co_return error ? After::kClose : after;
}

// Tells the peer that the server is busy, before its request was in (or in full): refused, or cut
// short to make room or by the drain. The bytes the peer had sent are read first, so that a
// close right after sends no reset; should more come after it, Linux still lets the peer read
// the answer it has received. False when the answer could not be written.
asio::awaitable<bool> Session::answer_busy(BusyReason reason) {
  interrupted_.reset();
  buffer_.clear();
  drop_bytes_waiting();
  enter(Phase::kAnswering);
  stream_.expires_after(kWriteTimeout);
  auto [error, size] = co_await http::async_write(stream_, answer_server_busy(reason), kAwait);
  answered_ = true;
  co_return !error;
}

// The peer may still be sending a body we did not read. Closing now would reset the
// connection and could destroy our answer in flight, so finish sending, read and discard
// what still comes for a short while, then close.
asio::awaitable<void> Session::linger(ConnectionClock::duration allowed) {
  constexpr std::size_t kDiscardChunk = 16 * 1024;
  enter(Phase::kLingering);
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.expires_after(allowed);
  std::size_t discarded = 0;
  while (discarded <= kBodyLimit * 2) {
    buffer_.clear();
    auto [error, size] = co_await stream_.async_read_some(buffer_.prepare(kDiscardChunk), kAwait);
    if (error) break;
    discarded += size;
  }
}

void Session::drain() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->phase_ != Phase::kIdle || self->bytes_waiting()) return;
    if (self->answered_) {
      // Kept alive after its answer: it waits again, for kDrainGrace only.
      self->regrace_ = true;
      self->stream_.cancel();
      return;
    }
    self->cut_wait(self->stopping());
  });
}

void Session::end_drain() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->waiting_since()) self->cut_wait(self->stopping());
  });
}

void Session::make_room() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    // Busy answering, or a request's first bytes are here and will be read next: it stays.
    if (!self->waiting_since() || (self->phase_ == Phase::kIdle && self->bytes_waiting())) {
      self->claimed_.store(false, std::memory_order_relaxed);
      self->instance_->spare();
      return;
    }
    self->cut_wait(BusyReason::kMadeRoom);
  });
}

// Ends the connection's wait on its peer. No request yet on a new connection, or one under way:
// the peer is told `reason`. One kept alive between requests, or one whose answer has begun, is
// closed as any idle connection may be.
void Session::cut_wait(BusyReason reason) {
  const bool fresh = phase_ == Phase::kIdle && !answered_;
  if (fresh || phase_ == Phase::kReading) {
    interrupted_ = reason;
    stream_.cancel();
    return;
  }
  close();
}

// The peer's turn (it may be closed to make room for others), or ours.
void Session::enter(Phase phase) {
  phase_ = phase;
  const bool peers_turn = phase != Phase::kWorking && phase != Phase::kAnswering;
  waiting_since_.store(peers_turn ? ConnectionClock::now().time_since_epoch().count() : kBusy,
                       std::memory_order_relaxed);
}

BusyReason Session::stopping() const {
  return instance_->program_ending() ? BusyReason::kProgramEnding : BusyReason::kServerStopping;
}

// Bytes of a request have come and not been read yet.
bool Session::bytes_waiting() {
  error_code error;
  return stream_.socket().available(error) > 0 && !error;
}

// Reads and drops what the peer has sent so far, without waiting.
void Session::drop_bytes_waiting() {
  std::array<char, 4096> scratch;
  for (std::size_t dropped = 0; dropped < kReadBufferLimit;) {
    error_code error;
    const std::size_t waiting = stream_.socket().available(error);
    if (error || waiting == 0) return;
    dropped += stream_.socket().read_some(
        asio::buffer(scratch.data(), std::min(waiting, scratch.size())), error);
    if (error) return;
  }
}

void Session::close() {
  error_code ignored;
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  stream_.close();
}

}  // namespace intake
