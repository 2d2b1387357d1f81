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
#include "shell/plugins/sql/write_acknowledger.hpp"

namespace shell::sql {

class Connection;

// How long a statement that finds its file locked keeps retrying before it fails.
inline constexpr std::chrono::milliseconds kDefaultBusyTimeout{5000};

// The page's access to SQLite files in the configuration folder. A database is named by a
// connection string "sqlite:" + file name; the file name must be a bare name, so every file
// stays inside the folder. Each loaded database has one connection and one worker thread, and
// its statements run there one at a time, in the order the calls arrived. One bridge serves one
// page: when the page goes, reset() ends its connections and what it left open on them.
//
// The methods may be called from any thread; each answers its responder exactly once. Calls
// refused before they reach a database (bad arguments, an unknown identifier, a refused file
// name) are answered at once on the calling thread; all others on the database's worker.
class SqlBridge {
 public:
  // `acknowledger`, when given, is told about the writes tagged with a delivery number.
  explicit SqlBridge(std::filesystem::path config_dir,
                     std::chrono::milliseconds busy_timeout = kDefaultBusyTimeout,
                     std::shared_ptr<WriteAcknowledger> acknowledger = nullptr);
  // Finishes every queued statement, then closes every database and ends its worker.
  ~SqlBridge();

  SqlBridge(const SqlBridge&) = delete;
  SqlBridge& operator=(const SqlBridge&) = delete;

  // `db`: the connection string. Opens the file (creating it and the folder when missing) and
  // answers the connection string as the identifier. Loading it again answers the same
  // identifier and shares the one connection, unless that one could not open the file, could
  // only read it, or has a file open that is no longer the one at the path (it was deleted, or
  // another was moved over it): the file at the path is then opened afresh, for every handle of
  // the identifier.
  void load(const nlohmann::json& args, Responder respond);
  // `db`, `query` (one statement), `values` (bound to $1, $2, …). Answers
  // [rows affected, last inserted row id].
  //
  // With `delivery` (a whole number), the statement is a write the acknowledger is told about:
  // right before it runs, the acknowledger is asked whether it may; refused, it does not run
  // and answers [0, 0]. When the connection's file is no longer the one at the path, the file
  // at the path is opened in its place first; when there is none (it was deleted), the
  // statement is not run and fails, and the acknowledger hears that it was not run (the page
  // loads the file again after the failure, making it and its tables). A write that would run
  // inside an open transaction is not run and fails (it could be rolled back after it was
  // acknowledged); one that leaves a transaction open is rolled back and fails. Otherwise the
  // acknowledger hears that it committed, or how it failed.
  void execute(const nlohmann::json& args, Responder respond);
  // Same arguments as execute. Answers a list of row objects, members in column order.
  void select(const nlohmann::json& args, Responder respond);
  // `db`. Runs the statements queued before it, closes the file and ends its worker.
  void close(const nlohmann::json& args, Responder respond);

  // The page that loaded the databases is gone (or was loaded again). Every connection is
  // dropped: the statement it runs, if any, ends as it would; those queued and not begun are
  // answered with an error and not run (none of a delivery is claimed); then it is closed, which
  // rolls back the transaction the page may have left open, and with the connection go its
  // temporary tables and triggers and its pragmas. Loads from here on open the files afresh.
  // Returns at once; the connections close on their workers.
  void reset();

 private:
  enum class Kind { kExecute, kSelect };

  void run_statement(Kind kind, const char* command, const nlohmann::json& args, Responder respond);
  // Moves a connection to closing_, closing it after what is queued on it. Needs mutex_.
  void retire(std::map<std::string, std::unique_ptr<Connection>>::iterator found);
  // Joins the workers of closed databases that have finished. Needs mutex_.
  void reap_closed();

  std::filesystem::path config_dir_;
  std::chrono::milliseconds busy_timeout_;
  std::shared_ptr<WriteAcknowledger> acknowledger_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Connection>> open_;
  // Closed or failed databases whose workers may still be finishing their queue.
  std::vector<std::unique_ptr<Connection>> closing_;
};

}  // namespace shell::sql
