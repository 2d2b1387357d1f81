#include "intake/session.hpp"

#include <algorithm>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <utility>

#include "intake/http_answers.hpp"
#include "shell/core/ascii.hpp"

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
  return error == http::error::end_of_stream || error == http::error::partial_message ||
         error == beast::error::timeout || error == asio::error::operation_aborted ||
         error == asio::error::connection_reset || error == asio::error::eof;
}

}  // namespace

Session::Session(ConnectionSocket socket, std::shared_ptr<Instance> instance)
    : socket_(std::move(socket)),
      deadline_(socket_.get_executor(), *this),
      instance_(std::move(instance)) {}

Session::~Session() { instance_->remove(this, claimed_.load(std::memory_order_relaxed)); }

void Session::start() {
  wait_on_peer();
  if (!instance_->add(shared_from_this())) return;
  // Answers are written without waiting, which needs a non-blocking socket.
  error_code error;
  close_on_exec(socket_.native_handle());
  socket_.non_blocking(true, error);
  if (!error) wait_for_request();
}

void Session::drain() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->idle_ && !self->bytes_waiting()) self->close();
  });
}

void Session::make_room() {
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (self->waiting_since_.load(std::memory_order_relaxed) == kBusy) {
      self->claimed_.store(false, std::memory_order_relaxed);
      self->instance_->spare();
      return;
    }
    self->close();
  });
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
  if (instance_->draining() && !bytes_waiting()) return close();
  deadline_.expires_after(kIdleTimeout);
  idle_ = true;
  socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code error) {
    self->idle_ = false;
    if (error) return self->close();
    self->read_header();
  });
}

// Bytes of a request have come and not been read yet.
bool Session::bytes_waiting() {
  error_code error;
  return socket_.available(error) > 0 && !error;
}

void Session::release_request() {
  serializer_.reset();
  response_ = {};
  parser_.reset();
  if (buffer_.size() == 0) buffer_.shrink_to_fit();
}

// The header block must be complete within its time of its first byte.
void Session::read_header() {
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  // The body's length is judged only after the content type, so no limit applies yet.
  parser_->body_limit(boost::none);
  deadline_.expires_after(kHeaderTimeout);
  http::async_read_header(socket_, buffer_, *parser_,
                          [self = shared_from_this()](error_code error, std::size_t size) {
                            self->on_header(error, size);
                          });
}

void Session::on_header(error_code error, std::size_t header_size) {
  if (connection_gone(error)) return close();
  if (error) {
    work_on_request();
    return send(answer_unreadable_request(error, buffered_text()), After::kLingerThenClose);
  }

  const auto& header = parser_->get().base();
  if (auto answer = answer_from_header(header, instance_->port())) {
    work_on_request();
    return send(std::move(*answer), body_may_follow() ? After::kLingerThenClose : keep_alive());
  }
  parser_->body_limit(kBodyLimit);
  chunk_metadata_.reset(kHeaderLimit - std::min<std::size_t>(header_size, kHeaderLimit));
  parser_->on_chunk_header(chunk_metadata_);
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
  const auto& request = parser_->get();
  const auto expect = request.find(http::field::expect);
  return request.version() >= 11 && expect != request.end() &&
         shell::equals_ignoring_ascii_case(expect->value(), "100-continue");
}

void Session::send_continue() {
  static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
  deadline_.expires_after(kWriteTimeout);
  asio::async_write(socket_, asio::buffer(kContinue),
                    [self = shared_from_this()](error_code error, std::size_t) {
                      if (error) return self->close();
                      self->read_body();
                    });
}

void Session::read_body() {
  deadline_.expires_after(kBodyTimeout);
  http::async_read(
      socket_, buffer_, *parser_,
      [self = shared_from_this()](error_code error, std::size_t) { self->on_body(error); });
}

void Session::on_body(error_code error) {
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
  answer_clip_body(
      instance_->keeper(), parser_->get().body(), [self = shared_from_this()](Reply reply) {
        asio::dispatch(self->socket_.get_executor(), [self, reply = std::move(reply)]() mutable {
          self->reply_keep_ = std::move(reply.keep);
          self->send(std::move(reply.response), self->keep_alive());
        });
      });
}

Session::After Session::keep_alive() const {
  return parser_->get().keep_alive() ? After::kKeepAlive : After::kClose;
}

// More may come after the header than was read: a body of a length not yet read, or one that
// cannot be told.
bool Session::body_may_follow() const {
  return parser_->chunked() || parser_->content_length().value_or(0) > 0 ||
         parser_->get().count(http::field::transfer_encoding) > 0;
}

// What the read buffer holds, as text.
std::string_view Session::buffered_text() const {
  return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
}

void Session::send(Response response, After after) {
  if (after == After::kKeepAlive && (instance_->draining() || !response.keep_alive())) {
    after = After::kClose;
  }
  if (parser_ && parser_->get().version() == 10) response.version(10);
  response.keep_alive(after == After::kKeepAlive);
  response_ = std::move(response);
  serializer_.emplace(response_);
  const error_code error = write_what_fits();
  if (!error) return after_write(after);
  if (error != asio::error::would_block) return close();
  // The peer is not taking its answer: its turn again.
  wait_on_peer();
  deadline_.expires_after(kWriteTimeout);
  http::async_write(socket_, *serializer_,
                    [self = shared_from_this(), after](error_code error, std::size_t) {
                      if (error) return self->close();
                      self->after_write(after);
                    });
}

// A fast path: an answer nearly always fits the socket's send buffer, so it is written at once
// (the socket is non-blocking), one send per request and no trip through the event loop
// (bench/run_intake_bench.sh, bench/README.md). would_block means something is left for the
// socket to take later.
error_code Session::write_what_fits() {
  error_code error;
  while (!error && !serializer_->is_done()) http::write_some(socket_, *serializer_, error);
  return error;
}

void Session::after_write(After after) {
  reply_keep_.reset();
  switch (after) {
    case After::kKeepAlive:
      return wait_for_request();
    case After::kClose:
      return shutdown_and_close();
    case After::kLingerThenClose:
      return linger();
  }
}

// The peer may still be sending a body we did not read. Closing now would reset the
// connection and could destroy our answer in flight, so finish sending, read and discard
// what still comes for a short while, then close.
void Session::linger() {
  wait_on_peer();
  error_code ignored;
  socket_.shutdown(tcp::socket::shutdown_send, ignored);
  deadline_.expires_after(std::chrono::seconds(2));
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
