#include "intake/intake_server.hpp"

#include <fcntl.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <memory>
#include <optional>
#include <unordered_map>

#include "intake/console.hpp"
#include "intake/router.hpp"
#include "shell/core/runtime.hpp"

namespace intake {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
// Each connection lives on one single-threaded worker of the runtime, so it needs no strand.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Clock = std::chrono::steady_clock;

class Session;

// Programs started later (a web process of the page, loaded again) must not inherit the
// server's sockets: a listener they held would take connections that nobody answers, and a
// connection they held would stay open after it is closed here.
void close_on_exec(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  if (flags >= 0) ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

// The peer went away, stalled past its deadline, or the connection was closed under us: there
// is no one left to answer.
bool connection_gone(const error_code& error) {
  return error == http::error::end_of_stream || error == http::error::partial_message ||
         error == beast::error::timeout || error == asio::error::operation_aborted ||
         error == asio::error::connection_reset || error == asio::error::eof;
}

// What the connections of one instance share. When the last connection and the accept loop
// have let go of it, `ended_` drops and the instance's task learns that serving is over.
class Instance {
 public:
  Instance(shell::AppHandlePtr app, std::uint16_t port, ShutdownSender ended)
      : app_(std::move(app)), port_(port), ended_(std::move(ended)) {}

  shell::AppHandle& app() { return *app_; }
  std::uint16_t port() const { return port_; }

  // Returns false when the instance is draining and takes no new connection.
  bool add(Session* session, std::weak_ptr<Session> handle);
  void remove(Session* session);
  // Read on every request, so it takes no lock.
  bool draining() const { return draining_.load(std::memory_order_acquire); }
  // Closes idle connections and lets busy ones finish their request.
  void begin_draining();

 private:
  shell::AppHandlePtr app_;
  std::uint16_t port_;
  ShutdownSender ended_;

  std::mutex mutex_;  // guards sessions_ and the setting of draining_
  std::atomic<bool> draining_ = false;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
};

// One HTTP/1 connection: header, then the checks, then (only if needed) the body, then the
// answer, then the next request while the peer keeps the connection alive. Everything runs on
// the one thread of the connection's worker.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Socket socket, std::shared_ptr<Instance> instance)
      : socket_(std::move(socket)),
        watchdog_(socket_.get_executor()),
        instance_(std::move(instance)) {}
  ~Session() { instance_->remove(this); }

  void start() {
    // Answers are written without waiting, which needs a non-blocking socket. Set before add():
    // once added, drain() may reach the socket from its worker.
    error_code error;
    close_on_exec(socket_.native_handle());
    socket_.non_blocking(true, error);
    if (error || !instance_->add(this, weak_from_this())) return;
    asio::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

  // May be called from any thread.
  void drain() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (!self->busy_ && self->buffer_.size() == 0 &&
          !(self->parser_ && self->parser_->got_some())) {
        self->close();
      }
    });
  }

 private:
  enum class After { kKeepAlive, kClose, kLingerThenClose };

  void read_header() {
    if (instance_->draining()) return close();
    busy_ = false;
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The body's length is judged only after the content type, so no limit applies yet.
    parser_->body_limit(boost::none);
    set_deadline(kHeaderTimeout);
    http::async_read_header(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](error_code error, std::size_t) { self->on_header(error); });
  }

  void on_header(error_code error) {
    if (error == http::error::header_limit) {
      return send(plain_error(http::status::request_header_fields_too_large), After::kClose);
    }
    if (connection_gone(error)) return close();
    if (error) return send(plain_error(http::status::bad_request), After::kClose);

    busy_ = true;
    const auto& header = parser_->get().base();
    if (auto answer = answer_from_header(header, instance_->port())) {
      const bool body_follows = parser_->chunked() || parser_->content_length().value_or(0) > 0;
      return send(std::move(*answer), body_follows ? After::kLingerThenClose : keep_alive());
    }
    parser_->body_limit(kBodyLimit);
    // A small body usually arrives with its header: parse what is buffered first, which spares
    // a trip through the event loop.
    if (error_code buffered = parse_buffered_body(); buffered != http::error::need_more) {
      return on_body(buffered);
    }
    set_deadline(kBodyTimeout);
    http::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](error_code error, std::size_t) { self->on_body(error); });
  }

  // Feeds the bytes read so far to the parser. need_more means the body is not complete yet.
  error_code parse_buffered_body() {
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

  void on_body(error_code error) {
    if (error == http::error::body_limit) {
      return send(answer_body_failure(error), After::kLingerThenClose);
    }
    if (connection_gone(error)) return close();
    if (error) return send(answer_body_failure(error), After::kClose);
    // The answer may come at once, or from another thread once the page has stored the clip;
    // it is written on this connection's thread. The connection stays busy meanwhile, so a
    // drain lets it finish; the deadline only keeps it from waiting for ever.
    set_deadline(kAnswerTimeout);
    answer_clip_body(
        instance_->app(), parser_->get().body(), [self = shared_from_this()](Reply reply) {
          asio::dispatch(self->socket_.get_executor(), [self, reply = std::move(reply)]() mutable {
            self->reply_keep_ = std::move(reply.keep);
            self->send(std::move(reply.response), self->keep_alive());
          });
        });
  }

  After keep_alive() const {
    return parser_->get().keep_alive() ? After::kKeepAlive : After::kClose;
  }

  static Response plain_error(http::status status) {
    return text_response(status, std::string(http::obsolete_reason(status)));
  }

  void send(Response response, After after) {
    if (after == After::kKeepAlive && instance_->draining()) after = After::kClose;
    if (parser_ && parser_->get().version() == 10) response.version(10);
    response.keep_alive(after == After::kKeepAlive);
    response_ = std::move(response);
    serializer_.emplace(response_);
    // An answer nearly always fits the socket's send buffer: write what fits now (the socket is
    // non-blocking) and wait for the socket only when something is left.
    error_code error;
    while (!error && !serializer_->is_done()) http::write_some(socket_, *serializer_, error);
    if (!error) return after_write(after);
    if (error != asio::error::would_block) return close();
    set_deadline(kWriteTimeout);
    http::async_write(socket_, *serializer_,
                      [self = shared_from_this(), after](error_code error, std::size_t) {
                        if (error) return self->close();
                        self->after_write(after);
                      });
  }

  void after_write(After after) {
    reply_keep_.reset();
    switch (after) {
      case After::kKeepAlive:
        return read_header();
      case After::kClose:
        return shutdown_and_close();
      case After::kLingerThenClose:
        return linger();
    }
  }

  // The peer may still be sending a body we did not read. Closing now would reset the
  // connection and could destroy our answer in flight, so finish sending, read and discard
  // what still comes for a short while, then close.
  void linger() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    set_deadline(std::chrono::seconds(2));
    discard();
  }

  void discard() {
    socket_.async_read_some(asio::buffer(discard_buffer_),
                            [self = shared_from_this()](error_code error, std::size_t n) {
                              self->discarded_ += n;
                              if (error || self->discarded_ > kBodyLimit * 2) return self->close();
                              self->discard();
                            });
  }

  void shutdown_and_close() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    close();
  }

  void close() {
    error_code ignored;
    socket_.close(ignored);
    watchdog_.cancel();
    reply_keep_.reset();
  }

  // Every read and write must finish within its time, or the connection is closed, which ends
  // the operation in progress. One timer per connection keeps the time: a later deadline, as
  // each new request sets, costs no timer operation, the timer only wakes at the deadline it
  // was set for and sleeps on to the current one.
  void set_deadline(Clock::duration allowed) {
    deadline_ = Clock::now() + allowed;
    if (!watching_ || deadline_ < watchdog_.expiry()) watch();
  }

  void watch() {
    watching_ = true;
    watchdog_.expires_at(deadline_);  // cancels a wait for a later deadline
    watchdog_.async_wait([weak = weak_from_this()](error_code error) {
      auto self = weak.lock();
      if (!self || error == asio::error::operation_aborted) return;
      if (Clock::now() < self->deadline_) return self->watch();
      self->close();
    });
  }

  Socket socket_;
  asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor> watchdog_;
  Clock::time_point deadline_;
  bool watching_ = false;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Instance> instance_;
  Response response_;  // the answer being written
  std::optional<http::response_serializer<http::string_body>> serializer_;
  std::shared_ptr<const void> reply_keep_;  // until the answer being written is out
  bool busy_ = false;
  std::array<char, 16 * 1024> discard_buffer_{};
  std::size_t discarded_ = 0;
};

bool Instance::add(Session* session, std::weak_ptr<Session> handle) {
  std::lock_guard lock(mutex_);
  if (draining_) return false;
  sessions_.emplace(session, std::move(handle));
  return true;
}

void Instance::remove(Session* session) {
  std::lock_guard lock(mutex_);
  sessions_.erase(session);
}

void Instance::begin_draining() {
  std::vector<std::shared_ptr<Session>> open;
  {
    std::lock_guard lock(mutex_);
    draining_.store(true, std::memory_order_release);
    for (auto& [raw, handle] : sessions_) {
      if (auto session = handle.lock()) open.push_back(std::move(session));
    }
  }
  for (auto& session : open) session->drain();
}

// The executor of the next connection: the runtime's workers in turn, or the accepting
// executor's own context when it belongs to no runtime.
Executor connection_executor(const asio::any_io_executor& executor) {
  if (auto* runtime = shell::Runtime::owning(executor)) return runtime->executor();
  return static_cast<asio::io_context&>(asio::query(executor, asio::execution::context))
      .get_executor();
}

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor,
                                         std::shared_ptr<Instance> instance) {
  auto executor = co_await asio::this_coro::executor;
  while (acceptor.is_open()) {
    auto [error, socket] = co_await acceptor.async_accept(connection_executor(executor),
                                                          asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted || !acceptor.is_open()) break;
    if (error) {
      // Out of descriptors or a connection that died in the queue: wait a moment and go on.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    std::make_shared<Session>(std::move(socket), instance)->start();
  }
}

// Tells the bind's outcome exactly once, even when the task ends before it gets that far.
class BindOutcome {
 public:
  explicit BindOutcome(BindReport report) : report_(std::move(report)) {}
  BindOutcome(const BindOutcome&) = delete;
  BindOutcome& operator=(const BindOutcome&) = delete;
  ~BindOutcome() { tell(asio::error::operation_aborted); }

  void tell(const error_code& error) {
    if (report_) std::exchange(report_, {})(error);
  }

 private:
  BindReport report_;
};

}  // namespace

std::string start_line(std::uint16_t port) {
  return "HTTP サーバーが起動しました: http://127.0.0.1:" + std::to_string(port);
}

asio::awaitable<void> wait_for_shutdown_signal(ShutdownReceiver receiver) {
  co_await receiver.async_wait(asio::use_awaitable);
  write_stdout_line(kStopLine);
}

asio::awaitable<void> run_intake_server(shell::AppHandlePtr app, std::uint16_t port,
                                        ShutdownReceiver receiver, BindReport report) {
  BindOutcome outcome(std::move(report));
  auto executor = co_await asio::this_coro::executor;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  write_stdout_line(start_line(port));

  tcp::acceptor acceptor(executor);
  error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) close_on_exec(acceptor.native_handle());
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    write_stderr_line("HTTP サーバーを 127.0.0.1:" + std::to_string(port) +
                      " で起動できませんでした: " + error.message());
    outcome.tell(error);
    co_return;
  }
  outcome.tell(error);

  auto [ended_sender, ended] = make_shutdown_channel();
  auto instance = std::make_shared<Instance>(std::move(app), port, std::move(ended_sender));
  asio::co_spawn(executor, accept_connections(acceptor, instance), asio::detached);

  co_await wait_for_shutdown_signal(std::move(receiver));

  acceptor.close(error);
  instance->begin_draining();
  instance.reset();
  // Completes once the accept loop and every connection have let go of the instance.
  co_await ended.async_wait(asio::use_awaitable);
}

ShutdownSender start_intake_server(asio::any_io_executor executor, shell::AppHandlePtr app,
                                   std::uint16_t port, BindReport report) {
  auto [sender, receiver] = make_shutdown_channel();
  asio::co_spawn(asio::make_strand(executor),
                 run_intake_server(std::move(app), port, std::move(receiver), std::move(report)),
                 [port](std::exception_ptr failure) {
                   if (!failure) return;
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& error) {
                     write_stderr_line("HTTP サーバー (127.0.0.1:" + std::to_string(port) +
                                       ") が異常終了しました: " + error.what());
                   }
                 });
  return std::move(sender);
}

}  // namespace intake
