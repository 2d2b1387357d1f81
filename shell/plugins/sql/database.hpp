#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string_view>

struct sqlite3;

namespace shell::sql {

// A failed database operation. The message is the one the page gets: SQLite's own message for
// anything SQLite refused, or a text naming the value that could not be bound.
class SqlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One SQLite connection. It is not thread-safe: each Database belongs to a single thread.
class Database {
 public:
  // Opens `file`, creating it when missing. Commits are synced to disk before they return, and
  // a statement that finds the file locked retries for `busy_timeout` before it fails.
  static Database open(const std::filesystem::path& file, std::chrono::milliseconds busy_timeout);

  // Whether SQLite could open the file for reading only (it may not be written), so that every
  // write fails.
  bool read_only() const { return read_only_; }

  // Runs one statement with `values` bound to $1, $2, … and answers
  // [rows affected by this statement, last inserted row id].
  nlohmann::ordered_json execute(std::string_view query, const nlohmann::json& values);

  // Whether the file at the path it was opened by is no longer this one: it was deleted, or
  // another file was moved over it.
  bool has_moved() const;

  // Whether a transaction is open on the connection (it is not in autocommit mode).
  bool in_transaction() const;
  // Rolls back the open transaction, if any.
  void roll_back();

  // Runs one statement and answers its rows as one JSON text: the column names once, then each
  // row as a list of its values in the statement's column order,
  // {"columns":["id","text"],"rows":[[2,"b"],[1,"a"]]}. INTEGER and REAL values are numbers,
  // TEXT a string (bytes that are not UTF-8 become U+FFFD), NULL null and a BLOB a list of byte
  // values.
  std::string select(std::string_view query, const nlohmann::json& values);

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };

  explicit Database(sqlite3* db) : db_(db) {}

  std::unique_ptr<sqlite3, Closer> db_;
  bool read_only_ = false;
};

}  // namespace shell::sql
