#pragma once

#include <atomic>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "intake/chunk_metadata_limit.hpp"
#include "intake/connection_socket.hpp"
#include "intake/deadline.hpp"
#include "intake/http_answers.hpp"
#include "intake/instance.hpp"
#include "intake/intake_server.hpp"
#include "intake/request_parser.hpp"

namespace intake {

// What may wait unparsed in a connection's read buffer: a header block, or the last chunk of a
// chunked body with its trailer section, each within the header cap, and the framing around it.
// Body content is parsed out of the buffer as it comes, so it never piles up there.
inline constexpr std::size_t kReadBufferLimit = kHeaderLimit + 1024;

// One HTTP/1 connection: header, then the checks, then (only if needed) the body, then the
// answer, then the next request while the peer keeps the connection alive. Everything runs on
// the one thread of the connection's worker, in completion handlers, each step's handler
// starting the next; every read and write runs against the connection's deadline.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(ConnectionSocket socket, std::shared_ptr<Instance> instance);
  ~Session();

  // Runs on the connection's worker, once the instance has admitted it. A connection for which
  // the instance has no room is answered 503 at once and closed.
  void start();

  // The instance drains: a connection waiting for a request of which nothing has come is closed,
  // or answered that the server stops when it has had no answer yet; one waiting on its peer
  // otherwise has kDrainTimeout left to get its request in. May be called from any thread.
  void drain();

  // Since when the connection has waited on its peer (for a request, the rest of one, or to take
  // an answer), or nothing while it answers a request. May be called from any thread.
  std::optional<ConnectionClock::time_point> waiting_since() const {
    const ConnectionClock::rep since = waiting_since_.load(std::memory_order_relaxed);
    if (since == kBusy) return std::nullopt;
    return ConnectionClock::time_point(ConnectionClock::duration(since));
  }

  // Chosen to make room for a new connection. Set with the instance's lock held.
  bool claimed() const { return claimed_.load(std::memory_order_relaxed); }
  void claim() { claimed_.store(true, std::memory_order_relaxed); }

  // Closes the connection chosen to make room, unless it has got busy answering a request
  // meanwhile, or the first bytes of one have come. One that had no request yet, or one under
  // way, is answered 503 first. May be called from any thread.
  void make_room();

 private:
  friend class Deadline<Session>;

  enum class After { kKeepAlive, kClose, kLingerThenClose };
  static constexpr ConnectionClock::rep kBusy = std::numeric_limits<ConnectionClock::rep>::max();

  void wait_on_peer();
  void work_on_request();
  void wait_for_request();
  bool bytes_waiting();
  bool request_bytes_arrived();
  void drop_bytes_waiting();
  void release_request();

  void refuse();
  void answer_busy(BusyReason reason);
  BusyReason stopping() const;
  void on_deadline();
  void read_header();
  boost::system::error_code read_header_at_once(std::size_t& parsed);
  void on_header(boost::system::error_code error, std::size_t header_size);
  boost::system::error_code parse_buffered_body();
  bool expects_continue() const;
  void send_continue();
  void read_body();
  void on_body(boost::system::error_code error);

  After keep_alive() const;
  bool body_may_follow() const;
  std::string_view buffered_text() const;

  void send(Answer answer, After after);
  void begin_answer(Answer answer, bool keep_alive);
  boost::system::error_code write_what_fits();
  void after_write(After after);
  void linger(ConnectionClock::duration allowed);
  void discard();
  void shutdown_and_close();
  void close();

  ConnectionSocket socket_;
  Deadline<Session> deadline_;
  boost::beast::flat_buffer buffer_{kReadBufferLimit};
  ChunkMetadataLimit chunk_metadata_{buffer_};
  std::optional<RequestParser> parser_;
  std::shared_ptr<Instance> instance_;
  const std::string* answer_ = nullptr;     // the answer being written, as sent
  std::string made_answer_;                 // ... when it was made for this request
  std::size_t answer_sent_ = 0;             // how much of it the socket has taken
  std::shared_ptr<const void> reply_keep_;  // until the answer being written is out
  bool idle_ = false;                       // waiting for the first byte of a request
  bool continuing_ = false;                 // "100 Continue" is being written
  bool refused_ = false;                    // the instance had no room: only told that it is busy
  bool answered_ = false;                   // an answer has been written on it
  std::size_t discarded_ = 0;
  std::atomic<ConnectionClock::rep> waiting_since_{kBusy};
  std::atomic<bool> claimed_ = false;
};

}  // namespace intake
