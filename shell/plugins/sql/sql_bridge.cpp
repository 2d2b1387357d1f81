#include "shell/plugins/sql/sql_bridge.hpp"

#include <exception>
#include <optional>
#include <string_view>
#include <utility>

#include "shell/plugins/sql/connection.hpp"

namespace shell::sql {

namespace {

constexpr std::string_view kScheme = "sqlite:";

// The string argument `key` of `command`, or nothing with `error` saying what was wrong.
const std::string* string_arg(const nlohmann::json& args, const char* command, const char* key,
                              std::string& error) {
  if (!args.is_object()) {
    error = std::string("sql ") + command + ": the arguments must be an object";
    return nullptr;
  }
  const auto found = args.find(key);
  if (found == args.end()) {
    error = std::string("sql ") + command + ": missing argument \"" + key + "\"";
    return nullptr;
  }
  if (!found->is_string()) {
    error = std::string("sql ") + command + ": argument \"" + key + "\" must be a string";
    return nullptr;
  }
  return &found->get_ref<const std::string&>();
}

// The file name of connection string `db`, or nothing with `error` saying why it is refused.
// Only a bare name is taken, so the file cannot lie outside the configuration folder.
std::optional<std::string> file_name(const std::string& db, std::string& error) {
  const auto refuse = [&](std::string_view why) {
    error = "sql load: refused \"" + db + "\": " + std::string(why);
    return std::nullopt;
  };
  if (!db.starts_with(kScheme)) {
    return refuse("a connection string is \"sqlite:\" followed by a file name");
  }
  std::string name = db.substr(kScheme.size());
  if (name.empty()) return refuse("the file name is empty");
  if (name.find("..") != std::string::npos) return refuse("the file name must not hold \"..\"");
  if (name.find_first_of("/\\") != std::string::npos) {
    return refuse("the file name must not hold a path separator");
  }
  if (name.find('\0') != std::string::npos) {
    return refuse("the file name must not hold a NUL character");
  }
  return name;
}

std::string not_loaded(const char* command, const std::string& db) {
  return std::string("sql ") + command + ": database \"" + db + "\" is not loaded";
}

constexpr std::string_view kInTransaction =
    "a delivery is not stored inside an open transaction, which could still be rolled back; the "
    "statement was not run";
constexpr std::string_view kFileReplaced =
    "the database file was deleted since it was opened; the statement was not run, and the next "
    "load makes the file again";
constexpr std::string_view kLeftTransactionOpen =
    "a delivery's statement must commit by itself; it left a transaction open and was rolled back";

// The answer to a delivery that may not run: nothing affected.
nlohmann::ordered_json nothing_done() { return nlohmann::ordered_json::array({0, 0}); }

// Runs a statement tagged `delivery`, telling `acknowledger` how it ended; see SqlBridge::execute.
CommandResult run_delivery(Database& database, WriteAcknowledger& acknowledger,
                           std::uint64_t delivery, const std::string& query,
                           const nlohmann::json& values) {
  // Stored in a file nobody can reach by its name any more, the write would be lost to the user.
  // (A file replaced by another has been opened in its place already.)
  if (database.has_moved()) {
    acknowledger.not_run(delivery);
    return Error(std::string(kFileReplaced));
  }
  if (!acknowledger.claim(delivery)) return CommandAnswer(nothing_done());
  const auto fail = [&](std::string error) -> CommandResult {
    acknowledger.failed(delivery, error);
    return Error(std::move(error));
  };
  if (database.in_transaction()) return fail(std::string(kInTransaction));
  nlohmann::ordered_json answer;
  try {
    answer = database.execute(query, values);
  } catch (const std::exception& failure) {
    return fail(failure.what());
  }
  if (database.in_transaction()) {
    database.roll_back();
    return fail(std::string(kLeftTransactionOpen));
  }
  acknowledger.committed(delivery, answer[1].get<std::int64_t>());
  return CommandAnswer(std::move(answer));
}

}  // namespace

SqlBridge::SqlBridge(std::filesystem::path config_dir, std::chrono::milliseconds busy_timeout,
                     std::shared_ptr<WriteAcknowledger> acknowledger)
    : config_dir_(std::filesystem::absolute(config_dir)),
      busy_timeout_(busy_timeout),
      acknowledger_(std::move(acknowledger)) {}

SqlBridge::~SqlBridge() {
  std::vector<std::unique_ptr<Connection>> all;
  {
    std::lock_guard lock(mutex_);
    for (auto& [db, connection] : open_) {
      connection->post_close(nullptr);
      all.push_back(std::move(connection));
    }
    open_.clear();
    for (auto& connection : closing_) all.push_back(std::move(connection));
    closing_.clear();
  }
  // Each connection waits for its queue to run out before it goes.
  all.clear();
}

void SqlBridge::load(const nlohmann::json& args, Responder respond) {
  std::string error;
  const std::string* db = string_arg(args, "load", "db", error);
  if (db == nullptr) return respond(Error(std::move(error)));
  const auto name = file_name(*db, error);
  if (!name) return respond(Error(std::move(error)));

  std::lock_guard lock(mutex_);
  reap_closed();
  auto found = open_.find(*db);
  if (found != open_.end() && (found->second->open_failed() || found->second->read_only())) {
    // Try the file afresh: whatever kept it from opening, or from being written, may be gone by
    // now. Statements queued on the old connection still run there first.
    retire(found);
    found = open_.end();
  }
  if (found == open_.end()) {
    found =
        open_.emplace(*db, std::make_unique<Connection>(config_dir_ / *name, busy_timeout_)).first;
  }
  Connection* connection = found->second.get();
  connection->post_following_path(
      [connection, id = *db, respond = std::move(respond)](Database* database) {
        if (database != nullptr) {
          respond(CommandAnswer(id));
        } else {
          respond(Error(connection->unavailable()));
        }
      },
      /*make_missing=*/true);
}

void SqlBridge::execute(const nlohmann::json& args, Responder respond) {
  run_statement(Kind::kExecute, "execute", args, std::move(respond));
}

void SqlBridge::select(const nlohmann::json& args, Responder respond) {
  run_statement(Kind::kSelect, "select", args, std::move(respond));
}

void SqlBridge::run_statement(Kind kind, const char* command, const nlohmann::json& args,
                              Responder respond) {
  std::string error;
  const std::string* db = string_arg(args, command, "db", error);
  const std::string* query = db != nullptr ? string_arg(args, command, "query", error) : nullptr;
  if (query == nullptr) return respond(Error(std::move(error)));
  const auto values = args.find("values");
  if (values == args.end()) {
    return respond(Error(std::string("sql ") + command + ": missing argument \"values\""));
  }
  if (!values->is_array()) {
    return respond(Error(std::string("sql ") + command + ": argument \"values\" must be a list"));
  }
  std::optional<std::uint64_t> delivery;
  if (const auto tag = args.find("delivery"); kind == Kind::kExecute && tag != args.end()) {
    if (!tag->is_number_integer() || (!tag->is_number_unsigned() && tag->get<std::int64_t>() < 0)) {
      return respond(Error("sql execute: argument \"delivery\" must be a whole number"));
    }
    if (!acknowledger_) {
      return respond(Error("sql execute: argument \"delivery\" is not taken here"));
    }
    delivery = tag->get<std::uint64_t>();
  }

  {
    std::lock_guard lock(mutex_);
    const auto found = open_.find(*db);
    if (found != open_.end()) {
      Connection* connection = found->second.get();
      auto task = [kind, connection, delivery, acknowledger = acknowledger_, query = *query,
                   values = *values, respond = std::move(respond)](Database* database) {
        if (database == nullptr) {
          // A delivery of a page that is gone stays unclaimed, for the page loaded after it; one
          // whose file cannot be opened fails.
          if (delivery && !connection->abandoned() && acknowledger->claim(*delivery)) {
            acknowledger->failed(*delivery, connection->unavailable());
          }
          respond(Error(connection->unavailable()));
          return;
        }
        if (delivery) {
          respond(run_delivery(*database, *acknowledger, *delivery, query, values));
          return;
        }
        std::optional<CommandResult> result;
        try {
          result = kind == Kind::kExecute
                       ? CommandAnswer(database->execute(query, values))
                       : CommandAnswer::from_json_text(database->select(query, values));
        } catch (const std::exception& failure) {
          result = Error(failure.what());
        }
        respond(std::move(*result));
      };
      // A clip goes to the file now at the path, when there is one.
      if (delivery) {
        connection->post_following_path(std::move(task), /*make_missing=*/false);
      } else {
        connection->post(std::move(task));
      }
      return;
    }
  }
  // Answered outside the lock, so a responder that calls back into the bridge cannot deadlock.
  respond(Error(not_loaded(command, *db)));
}

void SqlBridge::close(const nlohmann::json& args, Responder respond) {
  std::string error;
  const std::string* db = string_arg(args, "close", "db", error);
  if (db == nullptr) return respond(Error(std::move(error)));

  {
    std::lock_guard lock(mutex_);
    reap_closed();
    const auto found = open_.find(*db);
    if (found != open_.end()) {
      found->second->post_close(std::move(respond));
      closing_.push_back(std::move(found->second));
      open_.erase(found);
      return;
    }
  }
  respond(Error(not_loaded("close", *db)));
}

void SqlBridge::reset() {
  std::lock_guard lock(mutex_);
  reap_closed();
  while (!open_.empty()) {
    open_.begin()->second->abandon();
    retire(open_.begin());
  }
}

void SqlBridge::retire(std::map<std::string, std::unique_ptr<Connection>>::iterator found) {
  found->second->post_close(nullptr);
  closing_.push_back(std::move(found->second));
  open_.erase(found);
}

void SqlBridge::reap_closed() {
  std::erase_if(closing_,
                [](const std::unique_ptr<Connection>& connection) { return connection->closed(); });
}

}  // namespace shell::sql
