#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "shell/core/command_answer.hpp"

namespace shell::sql {

class Connection;

// How long a statement that finds its file locked keeps retrying before it fails.
inline constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

// The page's access to SQLite files in the configuration folder. A database is named by a
// connection string "sqlite:" + file name; the file name must be a bare name, so every file
// stays inside the folder. Each loaded database has one connection and one worker thread, and
// its statements run there one at a time, in the order the calls arrived.
//
// The methods may be called from any thread; each answers its responder exactly once. Calls
// refused before they reach a database (bad arguments, an unknown identifier, a refused file
// name) are answered at once on the calling thread; all others on the database's worker.
class SqlBridge {
 public:
  explicit SqlBridge(std::filesystem::path config_dir,
                     std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout);
  // Finishes every queued statement, then closes every database and ends its worker.
  ~SqlBridge();

  SqlBridge(const SqlBridge&) = delete;
  SqlBridge& operator=(const SqlBridge&) = delete;

  // `db`: the connection string. Opens the file (creating it and the folder when missing) and
  // answers the connection string as the identifier. Loading it again answers the same
  // identifier and shares the one connection, unless that one could not open the file or
  // could only read it: the file is then opened afresh, for every handle of the identifier.
  void load(const nlohmann::json& args, Responder respond);
  // `db`, `query` (one statement), `values` (bound to $1, $2, …). Answers
  // [rows affected, last inserted row id].
  void execute(const nlohmann::json& args, Responder respond);
  // Same arguments as execute. Answers a list of row objects, members in column order.
  void select(const nlohmann::json& args, Responder respond);
  // `db`. Runs the statements queued before it, closes the file and ends its worker.
  void close(const nlohmann::json& args, Responder respond);

 private:
  enum class Kind { kExecute, kSelect };

  void run_statement(Kind kind, const char* command, const nlohmann::json& args, Responder respond);
  // Joins the workers of closed databases that have finished. Needs mutex_.
  void reap_closed();

  std::filesystem::path config_dir_;
  std::chrono::milliseconds busy_timeout_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Connection>> open_;
  // Closed or failed databases whose workers may still be finishing their queue.
  std::vector<std::unique_ptr<Connection>> closing_;
};

}  // namespace shell::sql
