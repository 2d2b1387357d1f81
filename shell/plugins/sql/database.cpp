#include "shell/plugins/sql/database.hpp"

#include <glib.h>
#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace shell::sql {

namespace {

struct Finalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalizer>;

constexpr std::string_view kOtherFilesRefused =
    "ATTACH, DETACH, VACUUM INTO and the pragmas temp_store_directory and data_store_directory "
    "are refused: a connection reaches only the file it was loaded for";

[[noreturn]] void fail(sqlite3* db) {
  // Only refuse_other_files denies anything, when a statement compiles (ATTACH, the pragmas) or
  // runs (VACUUM INTO).
  if ((sqlite3_errcode(db) & 0xff) == SQLITE_AUTH) throw SqlError(std::string(kOtherFilesRefused));
  throw SqlError(sqlite3_errmsg(db));
}

// The page reaches files only through the connection strings it loads, which stay inside the
// configuration folder. ATTACH (which VACUUM INTO also asks for) would open or create a file
// anywhere, so it is refused, and DETACH with it. A plain VACUUM attaches a temporary database
// by the empty name, which stays allowed. The pragmas temp_store_directory and
// data_store_directory would point SQLite's temporary and relative files, for every connection
// of the process, at any folder; they are refused, read or set.
int refuse_other_files(void*, int action, const char* name, const char*, const char*, const char*) {
  if (action == SQLITE_DETACH) return SQLITE_DENY;
  if (action == SQLITE_ATTACH && !(name != nullptr && *name == '\0')) return SQLITE_DENY;
  if (action == SQLITE_PRAGMA && name != nullptr &&
      (sqlite3_stricmp(name, "temp_store_directory") == 0 ||
       sqlite3_stricmp(name, "data_store_directory") == 0)) {
    return SQLITE_DENY;
  }
  return SQLITE_OK;
}

// Compiles the next statement of `rest` and moves `rest` past it. Answers null when only
// white space, comments and empty statements are left.
Statement next_statement(sqlite3* db, std::string_view& rest) {
  while (!rest.empty()) {
    if (rest.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
      throw SqlError("query is too long");
    }
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v2(db, rest.data(), static_cast<int>(rest.size()), &raw, &tail) !=
        SQLITE_OK) {
      fail(db);
    }
    const auto consumed = static_cast<std::size_t>(tail - rest.data());
    rest.remove_prefix(consumed);
    if (raw != nullptr) return Statement(raw);
    if (consumed == 0) break;
  }
  return nullptr;
}

// Compiles the one statement `query` holds. The page sends one statement per call, so a text
// with a second statement is refused rather than having its rest silently dropped.
Statement prepare(sqlite3* db, std::string_view query) {
  Statement statement = next_statement(db, query);
  if (!statement) throw SqlError("query holds no statement");
  bool more;
  try {
    more = next_statement(db, query) != nullptr;
  } catch (const SqlError&) {
    more = true;  // whatever follows is not blank, even if it does not compile
  }
  if (more) throw SqlError("query holds more than one statement");
  return statement;
}

// A whole number fits INTEGER exactly when it lies in [-2^63, 2^63).
bool fits_integer(double number) {
  return std::isfinite(number) && number == std::trunc(number) && number >= -0x1p63 &&
         number < 0x1p63;
}

void bind_value(sqlite3* db, sqlite3_stmt* statement, int index, const nlohmann::json& value,
                std::size_t position) {
  int rc = SQLITE_OK;
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      rc = sqlite3_bind_null(statement, index);
      break;
    case nlohmann::json::value_t::boolean:
      rc = sqlite3_bind_int64(statement, index, value.get<bool>() ? 1 : 0);
      break;
    case nlohmann::json::value_t::number_integer:
      rc = sqlite3_bind_int64(statement, index, value.get<std::int64_t>());
      break;
    case nlohmann::json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      rc = number <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
               ? sqlite3_bind_int64(statement, index, static_cast<std::int64_t>(number))
               : sqlite3_bind_double(statement, index, static_cast<double>(number));
      break;
    }
    case nlohmann::json::value_t::number_float: {
      // The page has one number type: a whole number binds as INTEGER however it was written.
      const auto number = value.get<double>();
      rc = fits_integer(number)
               ? sqlite3_bind_int64(statement, index, static_cast<std::int64_t>(number))
               : sqlite3_bind_double(statement, index, number);
      break;
    }
    case nlohmann::json::value_t::string: {
      const auto& text = value.get_ref<const std::string&>();
      rc = sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_STATIC,
                               SQLITE_UTF8);
      break;
    }
    default:
      throw SqlError("values[" + std::to_string(position) + "] is " +
                     (value.is_object() ? "an object" : "an array") +
                     "; only null, strings, numbers and booleans can be bound");
  }
  if (rc != SQLITE_OK) fail(db);
}

// Binds values[i] to the parameter $<i+1>. Every value needs its parameter and every parameter
// its value, so a mismatched call fails instead of quietly storing NULL.
void bind_values(sqlite3* db, sqlite3_stmt* statement, const nlohmann::json& values) {
  if (!values.is_array()) throw SqlError("values must be a list");
  const auto count = static_cast<std::size_t>(sqlite3_bind_parameter_count(statement));
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string name = "$" + std::to_string(i + 1);
    const int index = sqlite3_bind_parameter_index(statement, name.c_str());
    if (index == 0) {
      throw SqlError("values[" + std::to_string(i) + "] has no parameter " + name +
                     " in the query");
    }
    bind_value(db, statement, index, values[i], i);
  }
  // Each $n names one distinct parameter, so the counts agree only when none is left over.
  if (count != values.size()) {
    for (std::size_t index = 1; index <= count; ++index) {
      const char* name = sqlite3_bind_parameter_name(statement, static_cast<int>(index));
      const std::string shown = name != nullptr ? name : "?";
      bool bound = false;
      for (std::size_t i = 0; i < values.size() && !bound; ++i) {
        bound = shown == "$" + std::to_string(i + 1);
      }
      if (!bound) throw SqlError("query parameter " + shown + " has no value");
    }
  }
}

// Writes JSON text without building a tree.
class JsonWriter {
 public:
  explicit JsonWriter(std::string& out)
      : out_(out),
        text_(std::string()),
        serializer_(nlohmann::detail::output_adapter<char, std::string>(out), ' ',
                    nlohmann::json::error_handler_t::replace) {}

  void string(const char* data, std::size_t size) {
    if (g_utf8_validate_len(data, size, nullptr)) return append_valid_utf8_string(data, size);
    // nlohmann-json writes the text with every invalid byte replaced by U+FFFD.
    text_.get_ref<std::string&>().assign(data, size);
    serializer_.dump(text_, false, false, 0);
  }

  // The current value of `column`.
  void column_value(sqlite3_stmt* statement, int column) {
    switch (sqlite3_column_type(statement, column)) {
      case SQLITE_INTEGER:
        out_ += std::to_string(sqlite3_column_int64(statement, column));
        return;
      case SQLITE_FLOAT:
        out_ += nlohmann::json(sqlite3_column_double(statement, column)).dump();
        return;
      case SQLITE_TEXT: {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement, column));
        string(text != nullptr ? text : "",
               static_cast<std::size_t>(sqlite3_column_bytes(statement, column)));
        return;
      }
      case SQLITE_BLOB: {
        const auto* bytes =
            static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
        const auto size = static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
        out_ += '[';
        for (std::size_t i = 0; i < size; ++i) {
          if (i != 0) out_ += ',';
          out_ += std::to_string(bytes[i]);
        }
        out_ += ']';
        return;
      }
      default:
        out_ += "null";
    }
  }

 private:
  // The fast path for valid UTF-8, which is nearly every text a select returns: the runs that
  // need no escaping are copied whole. It writes what nlohmann-json's serializer writes for the
  // same text with half the instructions (measured with callgrind on 20,000 clips; time it with
  // `clips_db_bench select`).
  void append_valid_utf8_string(const char* data, std::size_t size) {
    out_ += '"';
    std::size_t run = 0;
    for (std::size_t i = 0; i < size; ++i) {
      const auto byte = static_cast<unsigned char>(data[i]);
      if (byte >= 0x20 && byte != '"' && byte != '\\') continue;
      out_.append(data + run, i - run);
      run = i + 1;
      append_escaped(byte);
    }
    out_.append(data + run, size - run);
    out_ += '"';
  }

  void append_escaped(unsigned char byte) {
    switch (byte) {
      case '"':
        out_ += "\\\"";
        return;
      case '\\':
        out_ += "\\\\";
        return;
      case '\b':
        out_ += "\\b";
        return;
      case '\f':
        out_ += "\\f";
        return;
      case '\n':
        out_ += "\\n";
        return;
      case '\r':
        out_ += "\\r";
        return;
      case '\t':
        out_ += "\\t";
        return;
      default: {
        constexpr char kHex[] = "0123456789abcdef";
        out_ += "\\u00";
        out_ += kHex[byte >> 4];
        out_ += kHex[byte & 0xf];
      }
    }
  }

  std::string& out_;
  nlohmann::json text_;
  nlohmann::detail::serializer<nlohmann::json> serializer_;
};

}  // namespace

void Database::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

Database Database::open(const std::filesystem::path& file, std::chrono::milliseconds busy_timeout) {
  sqlite3* raw = nullptr;
  const int rc =
      sqlite3_open_v2(file.c_str(), &raw,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Database database(raw);
  if (rc != SQLITE_OK) {
    throw SqlError("cannot open " + file.string() + ": " +
                   (raw != nullptr ? sqlite3_errmsg(raw) : sqlite3_errstr(rc)));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_set_authorizer(raw, refuse_other_files, nullptr);
  // Extensions stay unloadable, from SQL and from C alike.
  sqlite3_db_config(raw, SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, nullptr);
  sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count()));
  // The file keeps SQLite's rollback journal; with FULL sync a commit has reached the disk
  // before it returns, so a crash loses no committed row.
  // Reading the schema makes a file that is not a database fail here rather than at the first
  // statement.
  char* message = nullptr;
  if (sqlite3_exec(raw, "PRAGMA synchronous = FULL; SELECT count(*) FROM sqlite_schema", nullptr,
                   nullptr, &message) != SQLITE_OK) {
    std::string text = message != nullptr ? message : sqlite3_errmsg(raw);
    sqlite3_free(message);
    throw SqlError("cannot open " + file.string() + ": " + text);
  }
  // SQLite falls back to reading a file it may not write.
  database.read_only_ = sqlite3_db_readonly(raw, "main") == 1;
  return database;
}

nlohmann::ordered_json Database::execute(std::string_view query, const nlohmann::json& values) {
  sqlite3* db = db_.get();
  Statement statement = prepare(db, query);
  bind_values(db, statement.get(), values);
  const auto total_before = sqlite3_total_changes64(db);
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
  }
  if (rc != SQLITE_DONE) fail(db);
  // sqlite3_changes64 keeps the count of the last INSERT, UPDATE or DELETE, even when this
  // statement was none of them; an unchanged total tells that nothing changed this time.
  const auto rows_affected =
      sqlite3_total_changes64(db) == total_before ? 0 : sqlite3_changes64(db);
  return nlohmann::ordered_json::array({rows_affected, sqlite3_last_insert_rowid(db)});
}

bool Database::has_moved() const {
  int moved = 0;
  return sqlite3_file_control(db_.get(), "main", SQLITE_FCNTL_HAS_MOVED, &moved) == SQLITE_OK &&
         moved != 0;
}

bool Database::in_transaction() const { return sqlite3_get_autocommit(db_.get()) == 0; }

void Database::roll_back() {
  if (in_transaction()) sqlite3_exec(db_.get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

std::string Database::select(std::string_view query, const nlohmann::json& values) {
  sqlite3* db = db_.get();
  Statement statement = prepare(db, query);
  bind_values(db, statement.get(), values);
  const int columns = sqlite3_column_count(statement.get());
  std::string out = R"({"columns":[)";
  JsonWriter writer(out);
  for (int column = 0; column < columns; ++column) {
    const char* name = sqlite3_column_name(statement.get(), column);
    if (name == nullptr) throw SqlError("out of memory");
    if (column != 0) out += ',';
    writer.string(name, std::strlen(name));
  }
  out += R"(],"rows":[)";
  bool first = true;
  int rc;
  while ((rc = sqlite3_step(statement.get())) == SQLITE_ROW) {
    out += first ? "[" : ",[";
    first = false;
    for (int column = 0; column < columns; ++column) {
      if (column != 0) out += ',';
      writer.column_value(statement.get(), column);
    }
    out += ']';
  }
  if (rc != SQLITE_DONE) fail(db);
  out += "]}";
  return out;
}

}  // namespace shell::sql
