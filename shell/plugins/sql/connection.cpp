#include "shell/plugins/sql/connection.hpp"

#include <boost/asio/post.hpp>
#include <exception>
#include <system_error>
#include <utility>

namespace shell::sql {

namespace {

const std::string kAbandoned =
    "the statement was not run: the page that sent it was replaced, and its database work with it";

}  // namespace

Connection::Connection(std::filesystem::path file, std::chrono::milliseconds busy_timeout)
    : file_(std::move(file)),
      busy_timeout_(busy_timeout),
      strand_(boost::asio::make_strand(pool_)) {
  boost::asio::post(strand_, [this] { open_file(); });
}

void Connection::open_file() {
  database_.reset();
  try {
    std::error_code error;
    std::filesystem::create_directories(file_.parent_path(), error);
    if (error) {
      throw SqlError("cannot create " + file_.parent_path().string() + ": " + error.message());
    }
    database_.emplace(Database::open(file_, busy_timeout_));
    read_only_.store(database_->read_only(), std::memory_order_release);
  } catch (const std::exception& error) {
    open_error_ = error.what();
    open_failed_.store(true, std::memory_order_release);
  }
}

Connection::~Connection() {
  // join() lets the pool run out of work, so every queued task gets its answer.
  pool_.join();
}

void Connection::post(Task task) {
  boost::asio::post(strand_, [this, task = std::move(task)] {
    task(database_ && !abandoned() ? &*database_ : nullptr);
  });
}

void Connection::post_following_path(Task task, bool make_missing) {
  boost::asio::post(strand_, [this, task = std::move(task), make_missing] {
    if (database_ && !abandoned() && database_->has_moved() &&
        (make_missing || std::filesystem::exists(file_))) {
      open_file();
    }
    task(database_ && !abandoned() ? &*database_ : nullptr);
  });
}

const std::string& Connection::unavailable() const {
  return abandoned() ? kAbandoned : open_error_;
}

void Connection::post_close(Responder respond) {
  boost::asio::post(strand_, [this, respond = std::move(respond)] {
    database_.reset();
    if (respond) respond(CommandAnswer());
    // Set last: once it is seen, the connection may be destroyed, so no code of the worker's
    // task may still be running then.
    closed_.store(true, std::memory_order_release);
  });
}

}  // namespace shell::sql
