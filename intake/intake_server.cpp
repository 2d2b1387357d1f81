#include "intake/intake_server.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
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
#include <limits>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "intake/ascii.hpp"
#include "intake/http_answers.hpp"
#include "shell/core/console.hpp"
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

// What may wait unparsed in a connection's read buffer: a header block, or the last chunk of a
// chunked body with its trailer section, each within the header cap, and the framing around it.
// Body content is parsed out of the buffer as it comes, so it never piles up there.
constexpr std::size_t kReadBufferLimit = kHeaderLimit + 1024;

// Once this many connections were open at once, memory is given back to the system when most
// of them have closed again.
constexpr std::size_t kGiveBackAfter = 64;

// Hands the memory that a flood of connections left free back to the system; the allocator
// keeps it otherwise.
void give_back_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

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
  Instance(shell::AppHandlePtr app, std::uint16_t port, std::size_t cap, ShutdownSender ended)
      : app_(std::move(app)), port_(port), cap_(cap), ended_(std::move(ended)) {}

  shell::AppHandle& app() { return *app_; }
  // The port actually bound, which the Host check compares with.
  std::uint16_t port() const { return port_; }

  // Lets a connection just accepted in, before its session is made on its worker; false when
  // the instance is draining.
  bool admit();
  // The workers are a whole cap of admitted connections behind the accepts. The accepts wait
  // then, and the listener's queue holds the connections: so the sockets open at once stay near
  // the cap in a burst.
  bool workers_behind();
  // Takes the session of an admitted connection. At the cap, the connections that have waited
  // longest on their peer are closed to make room; when every other connection is busy answering
  // a request, the new one is refused (false). One admitted before the instance began to drain
  // is taken all the same: its request may be in progress.
  bool add(const std::shared_ptr<Session>& session);
  // `claimed`: the session had been chosen to make room and was not spared.
  void remove(Session* session, bool claimed);
  // A session chosen to make room turned out busy and stays.
  void spare();
  // Read on every request, so it takes no lock.
  bool draining() const { return draining_.load(std::memory_order_acquire); }
  // Closes idle connections and lets busy ones finish their request.
  void begin_draining();

 private:
  // Chooses the sessions that have waited longest on their peer to make room, into `claimed`
  // (fewer when some are already going away). False when none waits on its peer.
  bool claim_longest_waiting(std::vector<std::shared_ptr<Session>>& claimed);

  shell::AppHandlePtr app_;
  std::uint16_t port_;
  std::size_t cap_;
  ShutdownSender ended_;

  std::mutex mutex_;  // guards the sessions and their counts, and the setting of draining_
  std::atomic<bool> draining_ = false;
  std::unordered_map<Session*, std::weak_ptr<Session>> sessions_;
  std::size_t admitted_ = 0;  // connections admitted whose session is not added yet
  std::size_t claimed_ = 0;   // sessions chosen to make room, not closed yet
  std::size_t peak_ = 0;      // the most open at once since memory was last given back
  bool ebbing_ = false;       // memory was given back, and connections of the flood remain
};

// Counts what a chunked body carries besides its content, the chunk extensions and the trailer
// fields, toward the header cap, against what the header block left of it. The parser waits for
// a trailer section whole before it reads it (the read buffer's limit bounds that wait); this
// count makes the cap exact.
class ChunkMetadataLimit {
 public:
  explicit ChunkMetadataLimit(const beast::flat_buffer& buffer) : buffer_(buffer) {}

  void reset(std::size_t allowance) { left_ = allowance; }

  // The parser's chunk header callback.
  void operator()(std::uint64_t size, std::string_view extensions, error_code& error) {
    std::size_t used = extensions.size();
    if (size == 0) used += trailer_size(extensions);
    if (used > left_) {
      error = http::error::header_limit;
      return;
    }
    left_ -= used;
  }

 private:
  // The trailer's field lines follow the last chunk's line, whose extensions the parser hands
  // over as a view into the buffer it parses, up to the empty line that ends the section.
  std::size_t trailer_size(std::string_view last_chunk_extensions) const {
    const char* line_end = last_chunk_extensions.data() + last_chunk_extensions.size();
    const char* buffered_end = static_cast<const char*>(buffer_.data().data()) + buffer_.size();
    const std::string_view rest(line_end, static_cast<std::size_t>(buffered_end - line_end));
    // `rest` begins with the CRLF of the last chunk's line; the fields end where the empty line
    // begins, two bytes after the CRLF of the last field.
    const std::size_t empty_line = rest.find("\r\n\r\n");
    return empty_line == std::string_view::npos ? rest.size() : empty_line;
  }

  const beast::flat_buffer& buffer_;
  std::size_t left_ = 0;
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
  ~Session() { instance_->remove(this, claimed_.load(std::memory_order_relaxed)); }

  // Runs on the connection's worker, once the instance has admitted it.
  void start() {
    wait_on_peer();
    if (!instance_->add(shared_from_this())) return;
    // Answers are written without waiting, which needs a non-blocking socket.
    error_code error;
    close_on_exec(socket_.native_handle());
    socket_.non_blocking(true, error);
    if (!error) wait_for_request();
  }

  // Closes the connection if it is waiting for a request of which nothing has come. May be
  // called from any thread.
  void drain() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->idle_ && !self->bytes_waiting()) self->close();
    });
  }

  // Since when the connection has waited on its peer (for a request, the rest of one, or to take
  // an answer), or nothing while it answers a request. May be called from any thread.
  std::optional<Clock::time_point> waiting_since() const {
    const Clock::rep since = waiting_since_.load(std::memory_order_relaxed);
    if (since == kBusy) return std::nullopt;
    return Clock::time_point(Clock::duration(since));
  }

  // Chosen to make room for a new connection. Set with the instance's lock held.
  bool claimed() const { return claimed_.load(std::memory_order_relaxed); }
  void claim() { claimed_.store(true, std::memory_order_relaxed); }

  // Closes the connection chosen to make room, unless it has got busy answering a request
  // meanwhile. May be called from any thread.
  void make_room() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      if (self->waiting_since_.load(std::memory_order_relaxed) == kBusy) {
        self->claimed_.store(false, std::memory_order_relaxed);
        self->instance_->spare();
        return;
      }
      self->close();
    });
  }

 private:
  enum class After { kKeepAlive, kClose, kLingerThenClose };
  static constexpr Clock::rep kBusy = std::numeric_limits<Clock::rep>::max();

  // The peer's turn: the connection may be closed to make room for others.
  void wait_on_peer() {
    waiting_since_.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
  }

  // Our turn: the request is complete (or its header has decided the answer) and is being
  // answered. Such a connection is never closed to make room, and no deadline runs until its
  // answer is written.
  void work_on_request() {
    waiting_since_.store(kBusy, std::memory_order_relaxed);
    deadline_ = Clock::time_point::max();
  }

  // Between requests the connection holds nothing but its socket: no buffer, parser or answer
  // until the peer sends again.
  void wait_for_request() {
    release_request();
    wait_on_peer();
    // The next request may have come with the last one.
    if (buffer_.size() > 0) return read_header();
    if (instance_->draining() && !bytes_waiting()) return close();
    set_deadline(kIdleTimeout);
    idle_ = true;
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](error_code error) {
      self->idle_ = false;
      if (error) return self->close();
      self->read_header();
    });
  }

  // Bytes of a request have come and not been read yet.
  bool bytes_waiting() {
    error_code error;
    return socket_.available(error) > 0 && !error;
  }

  void release_request() {
    serializer_.reset();
    response_ = {};
    parser_.reset();
    if (buffer_.size() == 0) buffer_.shrink_to_fit();
  }

  // The header block must be complete within its time of its first byte.
  void read_header() {
    parser_.emplace();
    parser_->header_limit(kHeaderLimit);
    // The body's length is judged only after the content type, so no limit applies yet.
    parser_->body_limit(boost::none);
    set_deadline(kHeaderTimeout);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](error_code error, std::size_t size) {
                              self->on_header(error, size);
                            });
  }

  void on_header(error_code error, std::size_t header_size) {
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
    // A small body usually arrives with its header: parse what is buffered first, which spares
    // a trip through the event loop.
    if (error_code buffered = parse_buffered_body(); buffered != http::error::need_more) {
      return on_body(buffered);
    }
    if (expects_continue()) return send_continue();
    read_body();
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

  // The client asked to hear that its body is wanted before it sends it.
  bool expects_continue() const {
    const auto& request = parser_->get();
    const auto expect = request.find(http::field::expect);
    return request.version() >= 11 && expect != request.end() &&
           equals_ignoring_ascii_case(expect->value(), "100-continue");
  }

  void send_continue() {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    set_deadline(kWriteTimeout);
    asio::async_write(socket_, asio::buffer(kContinue),
                      [self = shared_from_this()](error_code error, std::size_t) {
                        if (error) return self->close();
                        self->read_body();
                      });
  }

  void read_body() {
    set_deadline(kBodyTimeout);
    http::async_read(
        socket_, buffer_, *parser_,
        [self = shared_from_this()](error_code error, std::size_t) { self->on_body(error); });
  }

  void on_body(error_code error) {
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

  // More may come after the header than was read: a body of a length not yet read, or one that
  // cannot be told.
  bool body_may_follow() const {
    return parser_->chunked() || parser_->content_length().value_or(0) > 0 ||
           parser_->get().count(http::field::transfer_encoding) > 0;
  }

  // What the read buffer holds, as text.
  std::string_view buffered_text() const {
    return {static_cast<const char*>(buffer_.data().data()), buffer_.size()};
  }

  void send(Response response, After after) {
    if (after == After::kKeepAlive && (instance_->draining() || !response.keep_alive())) {
      after = After::kClose;
    }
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
    // The peer is not taking its answer: its turn again.
    wait_on_peer();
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
  void linger() {
    wait_on_peer();
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    set_deadline(std::chrono::seconds(2));
    release_request();
    discard();
  }

  void discard() {
    constexpr std::size_t kDiscardChunk = 16 * 1024;
    buffer_.clear();
    socket_.async_read_some(buffer_.prepare(kDiscardChunk),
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
  beast::flat_buffer buffer_{kReadBufferLimit};
  ChunkMetadataLimit chunk_metadata_{buffer_};
  std::optional<http::request_parser<http::string_body>> parser_;
  std::shared_ptr<Instance> instance_;
  Response response_;  // the answer being written
  std::optional<http::response_serializer<http::string_body>> serializer_;
  std::shared_ptr<const void> reply_keep_;  // until the answer being written is out
  bool idle_ = false;                       // waiting for the first byte of a request
  std::size_t discarded_ = 0;
  std::atomic<Clock::rep> waiting_since_{kBusy};
  std::atomic<bool> claimed_ = false;
};

bool Instance::admit() {
  std::lock_guard lock(mutex_);
  if (draining_) return false;
  ++admitted_;
  return true;
}

bool Instance::workers_behind() {
  std::lock_guard lock(mutex_);
  return admitted_ >= cap_;
}

bool Instance::add(const std::shared_ptr<Session>& session) {
  std::vector<std::shared_ptr<Session>> room;
  {
    std::lock_guard lock(mutex_);
    --admitted_;
    if (sessions_.size() - claimed_ >= cap_ && !claim_longest_waiting(room)) return false;
    sessions_.emplace(session.get(), session);
    peak_ = std::max(peak_, sessions_.size());
  }
  for (auto& session : room) session->make_room();
  return true;
}

bool Instance::claim_longest_waiting(std::vector<std::shared_ptr<Session>>& claimed) {
  // The scan reads the sessions through their raw pointers: one whose last owner has let go
  // waits in its destructor for this lock before it goes. A shared pointer taken for each
  // could be the last one and run that destructor here, under the lock.
  std::vector<std::pair<Clock::time_point, Session*>> waiting;
  waiting.reserve(sessions_.size());
  for (const auto& [session, handle] : sessions_) {
    if (session->claimed()) continue;
    if (const auto since = session->waiting_since()) waiting.emplace_back(*since, session);
  }
  if (waiting.empty()) return false;
  // A scan costs a look at every session; making room for a batch of new connections at once
  // spares the accepts that follow one each.
  const std::size_t batch = std::min(waiting.size(), std::max<std::size_t>(1, cap_ / 16));
  std::nth_element(waiting.begin(), waiting.begin() + (batch - 1), waiting.end());
  for (std::size_t i = 0; i < batch; ++i) {
    Session* session = waiting[i].second;
    if (auto owner = sessions_.at(session).lock()) {
      session->claim();
      ++claimed_;
      claimed.push_back(std::move(owner));
    }
  }
  return true;
}

void Instance::remove(Session* session, bool claimed) {
  bool give_back = false;
  {
    std::lock_guard lock(mutex_);
    sessions_.erase(session);
    if (claimed) --claimed_;
    // Step by step as a flood ebbs, and once more when its last connection has gone.
    if (peak_ >= kGiveBackAfter && sessions_.size() * 4 <= peak_) {
      give_back = true;
      ebbing_ = true;
      peak_ = sessions_.size();
    } else if (ebbing_ && sessions_.empty()) {
      give_back = true;
      ebbing_ = false;
    }
  }
  if (give_back) give_back_memory();
}

void Instance::spare() {
  std::lock_guard lock(mutex_);
  --claimed_;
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
// executor's own context when it belongs to no runtime. The accepting worker is passed over
// when there are others: the runtime's bookkeeping of every accepted socket is made on it and
// kept for reuse, and connections of its own mixed with that in its memory would keep the
// memory of a flood from going back to the system.
Executor connection_executor(const asio::any_io_executor& executor) {
  auto& accepting = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
  auto* runtime = shell::Runtime::owning(executor);
  if (!runtime) return accepting.get_executor();
  Executor next = runtime->executor();
  if (&next.context() == &accepting && runtime->thread_count() > 1) next = runtime->executor();
  return next;
}

// Lets an accepted connection in and hands it to its worker, or closes it.
void hand_over(Socket socket, const std::shared_ptr<Instance>& instance) {
  if (!instance->admit()) return;
  // The session is made on its own worker. Its memory then comes from that worker's heap and not
  // from the one where the socket's bookkeeping in the runtime is made and kept for reuse: mixed
  // with that, it could not be given back to the system after a flood.
  auto worker = socket.get_executor();
  asio::post(worker, [socket = std::move(socket), instance]() mutable {
    std::make_shared<Session>(std::move(socket), std::move(instance))->start();
  });
}

// Connections taken from the queue at once after each accept that waited (the acceptor is
// non-blocking). In a burst that is cheaper than a trip through the event loop for each, and
// the sooner the queue is empty, the fewer connection attempts the system turns away.
constexpr int kAcceptBurst = 64;

asio::awaitable<void> accept_connections(tcp::acceptor& acceptor,
                                         std::shared_ptr<Instance> instance) {
  auto executor = co_await asio::this_coro::executor;
  while (acceptor.is_open()) {
    if (instance->workers_behind()) {
      asio::steady_timer pause(executor, std::chrono::milliseconds(1));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    auto [error, socket] = co_await acceptor.async_accept(connection_executor(executor),
                                                          asio::as_tuple(asio::use_awaitable));
    if (error == asio::error::operation_aborted || !acceptor.is_open()) break;
    if (error) {
      // Out of descriptors or a connection that died in the queue: wait a moment and go on.
      asio::steady_timer pause(executor, std::chrono::milliseconds(50));
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    hand_over(std::move(socket), instance);
    for (int i = 0; i < kAcceptBurst && !instance->workers_behind(); ++i) {
      Socket next(connection_executor(executor));
      acceptor.accept(next, error);
      if (error) break;  // nothing queued, or a failure the next accept meets again
      hand_over(std::move(next), instance);
    }
  }
}

// Tells the bind's outcome exactly once, even when the task ends before it gets that far.
class BindOutcome {
 public:
  explicit BindOutcome(BindReport report) : report_(std::move(report)) {}
  BindOutcome(const BindOutcome&) = delete;
  BindOutcome& operator=(const BindOutcome&) = delete;
  ~BindOutcome() { tell(asio::error::operation_aborted, 0); }

  void tell(const error_code& error, std::uint16_t bound_port) {
    if (report_) std::exchange(report_, {})(error, bound_port);
  }

 private:
  BindReport report_;
};

}  // namespace

std::size_t connection_cap() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kReservedDescriptors;
  const rlim_t wanted = kMaxConnections + kReservedDescriptors;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return kMaxConnections;
  return static_cast<std::size_t>(std::max<rlim_t>(limit.rlim_cur, 2 * kReservedDescriptors) -
                                  kReservedDescriptors);
}

std::string start_line(std::uint16_t port) {
  return "HTTP サーバーが起動しました: http://127.0.0.1:" + std::to_string(port);
}

asio::awaitable<void> wait_for_shutdown_signal(ShutdownReceiver receiver) {
  co_await receiver.async_wait(asio::use_awaitable);
  shell::write_stdout_line(kStopLine);
}

asio::awaitable<void> run_intake_server(shell::AppHandlePtr app, std::uint16_t port,
                                        ShutdownReceiver receiver, BindReport report,
                                        std::size_t max_connections) {
  BindOutcome outcome(std::move(report));
  auto executor = co_await asio::this_coro::executor;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  shell::write_stdout_line(start_line(port));

  tcp::acceptor acceptor(executor);
  error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) close_on_exec(acceptor.native_handle());
  if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (!error) acceptor.non_blocking(true, error);
  if (error) {
    shell::write_stderr_line("HTTP サーバーを 127.0.0.1:" + std::to_string(port) +
                             " で起動できませんでした: " + error.message());
    outcome.tell(error, 0);
    co_return;
  }
  // Port 0 lets the system choose; requests name the port it chose.
  const std::uint16_t bound_port = acceptor.local_endpoint(error).port();
  outcome.tell(error, bound_port);

  auto [ended_sender, ended] = make_shutdown_channel();
  if (max_connections == 0) max_connections = connection_cap();
  auto instance = std::make_shared<Instance>(std::move(app), bound_port, max_connections,
                                             std::move(ended_sender));
  asio::co_spawn(executor, accept_connections(acceptor, instance), asio::detached);

  co_await wait_for_shutdown_signal(std::move(receiver));

  acceptor.close(error);
  instance->begin_draining();
  instance.reset();
  // Completes once the accept loop and every connection have let go of the instance.
  co_await ended.async_wait(asio::use_awaitable);
}

ShutdownSender start_intake_server(asio::any_io_executor executor, shell::AppHandlePtr app,
                                   std::uint16_t port, BindReport report,
                                   std::size_t max_connections) {
  auto [sender, receiver] = make_shutdown_channel();
  asio::co_spawn(asio::make_strand(executor),
                 run_intake_server(std::move(app), port, std::move(receiver), std::move(report),
                                   max_connections),
                 [port](std::exception_ptr failure) {
                   if (!failure) return;
                   try {
                     std::rethrow_exception(failure);
                   } catch (const std::exception& error) {
                     shell::write_stderr_line("HTTP サーバー (127.0.0.1:" + std::to_string(port) +
                                              ") が異常終了しました: " + error.what());
                   }
                 });
  return std::move(sender);
}

}  // namespace intake
