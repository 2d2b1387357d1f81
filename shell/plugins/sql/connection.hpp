#pragma once

#include <atomic>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "shell/core/command_answer.hpp"
#include "shell/plugins/sql/database.hpp"

namespace shell::sql {

// One database file and the worker thread it is confined to: the file is opened, used and
// closed on that thread only, and the tasks queued for it run one at a time, in queue order.
// Its methods may be called from any thread.
class Connection {
 public:
  // A queued piece of work: given the open database, or null when the file could not be opened
  // or the connection was abandoned (unavailable() says which).
  using Task = std::function<void(Database*)>;

  // Starts the worker and queues the opening of `file`, creating its folder when missing.
  Connection(std::filesystem::path file, std::chrono::milliseconds busy_timeout);
  // Runs every task still queued, closes the file and ends the worker.
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void post(Task task);
  // As post; but first, when the file at the path is no longer the one open (it was deleted, or
  // another was moved over it), the file at the path is opened in its place. One that is gone
  // is made again only with `make_missing` (a load does; a statement leaves that to the next
  // load, after which the page makes its tables). Whatever the page left on the old file (a
  // transaction, temporary tables, pragmas) goes with it.
  void post_following_path(Task task, bool make_missing);

  // Queues the close: the file is closed after the tasks queued before it, and `respond`, when
  // given, is answered then. Nothing may be queued after it.
  void post_close(Responder respond);

  // The page that used the connection is gone: the tasks queued and not begun are given no
  // database, and close() should follow. The task that runs finishes as it is.
  void abandon() { abandoned_.store(true, std::memory_order_release); }
  bool abandoned() const { return abandoned_.load(std::memory_order_acquire); }

  // Why a task was given no database: the connection was abandoned, or the file could not be
  // opened. On the worker only.
  const std::string& unavailable() const;

  // Why the file could not be opened; meaningful once `open_failed()`.
  const std::string& open_error() const { return open_error_; }
  bool open_failed() const { return open_failed_.load(std::memory_order_acquire); }
  // Whether the file was opened for reading only, so that nothing can be written through it.
  bool read_only() const { return read_only_.load(std::memory_order_acquire); }
  // Whether the close has run, so that destroying the connection will not wait.
  bool closed() const { return closed_.load(std::memory_order_acquire); }

 private:
  // Opens the file at the path in place of the one open, if any. On the worker only.
  void open_file();

  const std::filesystem::path file_;
  const std::chrono::milliseconds busy_timeout_;
  boost::asio::thread_pool pool_{1};
  // A strand gives the documented guarantee that tasks run in the order they were posted.
  boost::asio::strand<boost::asio::thread_pool::executor_type> strand_;
  std::optional<Database> database_;  // only touched on the worker
  std::string open_error_;            // written on the worker before open_failed_ is set
  std::atomic<bool> open_failed_{false};
  std::atomic<bool> read_only_{false};
  std::atomic<bool> closed_{false};
  std::atomic<bool> abandoned_{false};
};

}  // namespace shell::sql
