#include "intake/session.hpp"

#include <algorithm>
#include <array>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/read.hpp>
#include <chrono>
#include <utility>
#include <variant>

#include "intake/clip_route.hpp"
#include "intake/http_answers.hpp"

namespace intake {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The peer went away, stalled past its deadline, or the connection was closed under us: there
// is no one left to answer.
bool connection_gone(const error_code& error) {
  if (!error) return false;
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

}  // namespace

Session::Session(ConnectionSocket socket, std::shared_ptr<Instance> instance)
    : socket_(std::move(socket)),
      deadline_(socket_.get_executor(), *this),
      instance_(std::move(instance)) {}

Session::~Session() { instance_->remove(this, claimed_.load(std::memory_order_relaxed), refused_); }

void Session::start() {
  wait_on_peer();
  refused_ = !instance_->add(shared_from_this());
  // Answers are written without waiting, which needs a non-blocking socket.
  error_code error;
  close_on_exec(socket_.native_handle());
  socket_.non_blocking(true, error);
  if (error) return;
  if (refused_) return refuse();
  wait_for_request();
}

void Session::drain() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (!self->socket_.is_open()) return;
    // Waiting for a request: woken to see whether one has begun (wait_for_request).
    if (self->idle_) return self->socket_.cancel();
    // Waiting on its peer otherwise: it has what is left of the drain.
    if (self->waiting_since_.load(std::memory_order_relaxed) != kBusy) {
      self->deadline_.expires_after(self->instance_->peer_wait_left(kDrainTimeout));
    }
  });
}

void Session::make_room() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    // Busy answering, or a request's first bytes are here and will be read next: it stays.
    if (self->waiting_since_.load(std::memory_order_relaxed) == kBusy ||
        self->request_bytes_arrived()) {
      self->claimed_.store(false, std::memory_order_relaxed);
      self->instance_->spare();
      return;
    }
    // No request yet on a new connection, or one under way whose answer has not begun: the peer
    // is told. One kept alive between requests is closed as any idle connection may be.
    const bool fresh = self->idle_ && !self->answered_;
    const bool under_way = self->parser_ && !self->answer_ && !self->continuing_;
    if (fresh || under_way) return self->answer_busy(BusyReason::kMadeRoom);
    self->close();
  });
}

// Past the cap, with every other connection busy answering a request: the peer is told at once
// that the server is busy rather than closed without a word. What it has sent so far is read
// and dropped first, so that the close sends no reset that could destroy the answer; the short
// linger takes what comes after.
void Session::refuse() {
  drop_bytes_waiting();
  begin_answer(&answer_server_busy(BusyReason::kAllBusy), false);
  // A peer that does not take even that is not waited for.
  if (write_what_fits()) return close();
  linger(kLingerAfterRefusal);
}

// Chosen to make room before its request was in, or the instance stops before it: answered that
// the server is busy, and closed at once, so that the room is made now (or the drain ends). The
// bytes the peer had sent are read first, so that the close sends no reset; should more come
// after it, Linux still lets the peer read the answer it has received.
void Session::answer_busy(BusyReason reason) {
  drop_bytes_waiting();
  begin_answer(&answer_server_busy(reason), false);
  (void)write_what_fits();
  shutdown_and_close();
}

BusyReason Session::stopping() const {
  return instance_->program_ending() ? BusyReason::kProgramEnding : BusyReason::kServerStopping;
}

// Past the deadline of what it waited for. A request under way when the instance drains is
// answered that the server stops, rather than cut off.
void Session::on_deadline() {
  const bool under_way = parser_ && !answer_ && !continuing_;
  if (instance_->draining() && under_way) return answer_busy(stopping());
  close();
}

// The peer's turn: the connection may be closed to make room for others.
void Session::wait_on_peer() {
  waiting_since_.store(ConnectionClock::now().time_since_epoch().count(),
                       std::memory_order_relaxed);
}

// Our turn: the request is complete (or its header has decided the answer) and is being
// answered. Such a connection is never closed to make room, and no deadline runs until its
// answer is written.
void Session::work_on_request() {
  waiting_since_.store(kBusy, std::memory_order_relaxed);
  deadline_.expires_never();
}

// Between requests the connection holds nothing but its socket: no buffer, parser or answer
// until the peer sends again, which keeps a flood of idle connections small
// (bench/flood_bench.py).
void Session::wait_for_request() {
  release_request();
  wait_on_peer();
  // The next request may have come with the last one.
  if (buffer_.size() > 0) return read_header();
  // A draining instance closes a connection it has answered before, and tells one that has sent
  // nothing yet that it stops.
  if (instance_->draining() && !bytes_waiting())
    return answered_ ? close() : answer_busy(stopping());
  deadline_.expires_after(instance_->peer_wait_left(kIdleTimeout));
  idle_ = true;
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code error) {
    self->idle_ = false;
    if (!self->socket_.is_open()) return;
    // Woken by the drain.
    if (error == asio::error::operation_aborted) return self->wait_for_request();
    if (error) return self->close();
    self->read_header();
  });
}

// Bytes of a request have come and not been read yet.
bool Session::bytes_waiting() {
  error_code error;
  return socket_.available(error) > 0 && !error;
}

// A connection waiting for its next request has got the first bytes of one.
bool Session::request_bytes_arrived() { return idle_ && bytes_waiting(); }

// Reads and drops what the peer has sent so far, without waiting.
void Session::drop_bytes_waiting() {
  std::array<char, 4096> scratch;
  error_code error;
  for (std::size_t dropped = 0; !error && dropped < kReadBufferLimit;) {
    dropped += socket_.read_some(asio::buffer(scratch), error);
  }
}

void Session::release_request() {
  answer_ = nullptr;
  made_answer_ = std::string();
  answer_sent_ = 0;
  parser_.reset();
  if (buffer_.size() == 0) buffer_.shrink_to_fit();
}

// The header block must be complete within its time of its first byte.
void Session::read_header() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  // The body's length is judged only after the content type, so no limit applies yet.
  parser_->body_limit(boost::none);
  deadline_.expires_after(instance_->peer_wait_left(kHeaderTimeout));
  std::size_t parsed = 0;
  if (buffer_.size() == 0) {
    if (auto error = read_header_at_once(parsed); error != http::error::need_more) {
      return on_header(error, parsed);
    }
  }
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this(), parsed](error_code error, std::size_t size) {
                            self->on_header(error, parsed + size);
                          });
}

// A fast path (bench/run_intake_bench.sh, bench/README.md): the socket has just said that it
// can be read, so what it holds is read at once and parsed in place. A header that came whole
// is then answered in this same turn of the event loop, without Beast's composed read and the
// trip through the loop its completion takes. need_more means that Beast's read takes over
// where this one stopped (also to meet again what stopped the socket's read); `parsed` is what
// the parser has consumed of the buffer.
error_code Session::read_header_at_once(std::size_t& parsed) {
  const std::size_t size = beast::read_size(buffer_, 65536);
  if (size == 0) return http::error::need_more;
  error_code error;
  buffer_.commit(socket_.read_some(buffer_.prepare(size), error));
  if (error) return http::error::need_more;
  parsed = parser_->put(buffer_.data(), error);
  buffer_.consume(parsed);
  return error;
}

void Session::on_header(error_code error, std::size_t header_size) {
  // Closed meanwhile (to make room, or by the drain) after the read had completed: the peer has
  // been told, or is gone, and the request is not acted on.
  if (!socket_.is_open()) return;
  if (connection_gone(error)) return close();
  if (error) {
    work_on_request();
    return send(answer_unreadable_request(error, buffered_text()), After::kLingerThenClose);
  }

  if (auto answer = answer_from_header(parser_->head(), instance_->port())) {
    work_on_request();
    return send(std::move(*answer), body_may_follow() ? After::kLingerThenClose : keep_alive());
  }
  parser_->body_limit(kBodyLimit);
  chunk_metadata_.reset(kHeaderLimit - std::min<std::size_t>(header_size, kHeaderLimit));
  parser_->limit_chunk_metadata(chunk_metadata_);
  if (error_code buffered = parse_buffered_body(); buffered != http::error::need_more) {
    return on_body(buffered);
  }
  if (expects_continue()) return send_continue();
  read_body();
}

// A fast path: a small body usually arrives with its header, and parsing what is buffered first
// answers it without another read through the event loop, one receive per request
// (bench/run_intake_bench.sh, bench/README.md). Feeds the bytes read so far to the parser;
// need_more means the body is not complete yet.
error_code Session::parse_buffered_body() {
  error_code error;
  while (!parser_->is_done()) {
    if (buffer_.size() == 0) return http::error::need_more;
    const std::size_t used = parser_->put(buffer_.data(), error);
    buffer_.consume(used);
    if (error) return error;
    if (used == 0) return http::error::need_more;
  }
  return error;
}

// The client asked to hear that its body is wanted before it sends it.
bool Session::expects_continue() const {
  return parser_->head().version >= 11 && parser_->head().expects_continue;
}

void Session::send_continue() {
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  deadline_.expires_after(instance_->peer_wait_left(kWriteTimeout));
  continuing_ = true;
  asio::async_write(socket_, asio::buffer(kContinue),
                    [self = shared_from_this()](error_code error, std::size_t) {
                      self->continuing_ = false;
                      if (error) return self->close();
                      self->read_body();
                    });
}

void Session::read_body() {
  deadline_.expires_after(instance_->peer_wait_left(kBodyTimeout));
  http::async_read(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](error_code error, std::size_t) { self->on_body(error); });
}

void Session::on_body(error_code error) {
  // As in on_header: a clip of a connection answered 503 must not be taken.
  if (!socket_.is_open()) return;
  if (connection_gone(error)) return close();
  work_on_request();
  if (error == http::error::body_limit) {
    return send(answer_body_failure(error), After::kLingerThenClose);
  }
  // Trailers or chunk extensions past the header cap.
  if (error == http::error::header_limit || error == http::error::buffer_overflow) {
    return send(answer_unreadable_request(error, {}), After::kLingerThenClose);
  }
  if (error) return send(answer_body_failure(error), After::kClose);
  // The answer may come at once, or from another thread once the page has stored the clip;
  // it is written on this connection's thread. The connection stays busy meanwhile, so a
  // drain lets it finish; the deadline only keeps it from waiting for ever.
  deadline_.expires_after(kAnswerTimeout);
  auto refused = take_clip_body(
      instance_->keeper(), parser_->body(), [self = shared_from_this()](ClipOutcome outcome) {
        asio::dispatch(self->socket_.get_executor(),
                       [self, outcome = std::move(outcome)]() mutable {
                         self->reply_keep_ = std::move(outcome.answering);
                         self->send(answer_for(outcome), self->keep_alive());
                       });
      });
  if (refused) send(std::move(*refused), keep_alive());
}

Session::After Session::keep_alive() const {
  return parser_->keep_alive() ? After::kKeepAlive : After::kClose;
}

// More may come after the header than was read: a body of a length not yet read, or one that
// cannot be told.
bool Session::body_may_follow() const {
  return parser_->chunked() || parser_->content_length().value_or(0) > 0 ||
         parser_->head().transfer_encoding;
}

// What the read buffer holds, as text.
std::string_view Session::buffered_text() const {
  return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
}

void Session::send(Answer answer, After after) {
  if (after == After::kKeepAlive && (instance_->draining() || !allows_keep_alive(answer))) {
    after = After::kClose;
  }
  begin_answer(std::move(answer), after == After::kKeepAlive);
  const error_code error = write_what_fits();
  if (!error) return after_write(after);
  if (error != asio::error::would_block) return close();
  // The peer is not taking its answer: its turn again.
  wait_on_peer();
  deadline_.expires_after(instance_->peer_wait_left(kWriteTimeout));
  asio::async_write(socket_, asio::buffer(*answer_) + answer_sent_,
                    [self = shared_from_this(), after](error_code error, std::size_t) {
                      if (error) return self->close();
                      self->after_write(after);
                    });
}

// The answer's bytes, in the request's HTTP version (1.1 when there is no request), saying
// whether the connection stays open after it.
void Session::begin_answer(Answer answer, bool keep_alive) {
  const unsigned version = parser_ && parser_->head().version == 10 ? 10 : 11;
  if (auto* canned = std::get_if<const CannedAnswer*>(&answer)) {
    answer_ = &(*canned)->bytes(version, keep_alive);
  } else {
    Response& response = std::get<Response>(answer);
    response.version(version);
    response.keep_alive(keep_alive);
    made_answer_ = serialize(response);
    answer_ = &made_answer_;
  }
  answer_sent_ = 0;
}

// A fast path: an answer nearly always fits the socket's send buffer, so it is written at once
// (the socket is non-blocking), one send per request and no trip through the event loop
// (bench/run_intake_bench.sh, bench/README.md). would_block means something is left for the
// socket to take later.
error_code Session::write_what_fits() {
  error_code error;
  while (!error && answer_sent_ < answer_->size()) {
    answer_sent_ += socket_.write_some(asio::buffer(*answer_) + answer_sent_, error);
  }
  return error;
}

void Session::after_write(After after) {
  reply_keep_.reset();
  answered_ = true;
  switch (after) {
    case After::kKeepAlive:
      return wait_for_request();
    case After::kClose:
      return shutdown_and_close();
    case After::kLingerThenClose:
      return linger(kLingerAfterAnswer);
  }
}

// The peer may still be sending a body we did not read. Closing now would reset the
// connection and could destroy our answer in flight, so finish sending, read and discard
// what still comes for a short while, then close.
void Session::linger(ConnectionClock::duration allowed) {
  wait_on_peer();
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  deadline_.expires_after(instance_->peer_wait_left(allowed));
  release_request();
  discard();
}

void Session::discard() {
  constexpr std::size_t kDiscardChunk = 16 * 1024;
  buffer_.clear();
  socket_.async_read_some(buffer_.prepare(kDiscardChunk),
                          [self = shared_from_this()](error_code error, std::size_t n) {
                            self->discarded_ += n;
                            if (error || self->discarded_ > kBodyLimit * 2) return self->close();
                            self->discard();
                          });
}

void Session::shutdown_and_close() {
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  close();
}

void Session::close() {
  error_code ignored;
  socket_.close(ignored);
  deadline_.cancel();
  reply_keep_.reset();
}

}  // namespace intake
