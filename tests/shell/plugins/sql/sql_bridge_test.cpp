/*
 * Drives SqlBridge's load, execute, select and close commands against SQLite files in a fresh
 * temporary folder and checks each answer. Every command takes a JSON argument object and a
 * responder; answers may come on another thread, so Answers collects them under a mutex and call
 * waits up to kAnswerDeadline for exactly one. The fixture builds a bridge over a config folder
 * inside its TempFolder, and tests that need other settings or a fresh connection replace bridge_
 * with a new one. as_rows turns the columns-and-rows form of a select's answer into row objects
 * for comparison.
 */
#include "shell/plugins/sql/sql_bridge.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using nlohmann::json;
using shell::CommandResult;
using shell::sql::SqlBridge;

// Long enough that a slow machine does not fail a test that would pass.
constexpr auto kAnswerDeadline = std::chrono::seconds(30);

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp rewrites the trailing XXXXXX in place, so the buffer is handed to it and read back
    // as the path.
    std::string pattern = (std::filesystem::temp_directory_path() / "sql_plugin_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Collects answers in the order the bridge gives them, and which thread gave each.
class Answers {
 public:
  // The lambda holds `this`, so the Answers object must outlive every call it is given to. Each
  // answer is stored with its tag and the id of the thread that delivered it, then every waiter is
  // woken.
  shell::Responder responder(int tag) {
    return [this, tag](CommandResult result) {
      std::lock_guard lock(mutex_);
      entries_.push_back({tag, std::move(result), std::this_thread::get_id()});
      changed_.notify_all();
    };
  }

  // Waits until `count` answers have come, failing the test when the deadline passes first.
  bool wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups; the result is false only when the deadline
    // passes with fewer than `count` answers.
    return changed_.wait_for(lock, kAnswerDeadline, [&] { return entries_.size() >= count; });
  }

  struct Entry {
    int tag;
    CommandResult result;
    std::thread::id thread;
  };
  // Returns a copy taken under the lock, so it can be read while answers still arrive.
  std::vector<Entry> entries() {
    std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Entry> entries_;
};

using Method = void (SqlBridge::*)(const json&, shell::Responder);

// Runs one call and waits for its one answer.
CommandResult call(SqlBridge& bridge, Method method, const json& args) {
  // One Answers per call, so the single entry can only be this call's answer.
  Answers answers;
  (bridge.*method)(args, answers.responder(0));
  EXPECT_TRUE(answers.wait_for(1)) << "no answer to " << args.dump();
  const auto entries = answers.entries();
  EXPECT_EQ(entries.size(), 1u);
  // When nothing came, an error stands in so that callers can still read a result after the failed
  // expectation.
  return entries.empty() ? shell::Error("no answer") : entries.front().result;
}

// A select's answer as row objects, the form the page builds from the columns and rows it is
// sent. An error stays as it is.
CommandResult as_rows(const CommandResult& result) {
  // ordered_json keeps the columns in query order in each row object. Each row array is paired
  // with the column names by index; for columns ["n"] and rows [[7]] the result is [{"n":7}]. A
  // name given twice keeps only the later value in the object.
  if (!result.has_value()) return result;
  EXPECT_TRUE(result->has_json_text());
  const auto answer = nlohmann::ordered_json::parse(result->json_text());
  auto rows = nlohmann::ordered_json::array();
  for (const auto& values : answer.at("rows")) {
    auto row = nlohmann::ordered_json::object();
    for (std::size_t i = 0; i < answer.at("columns").size(); ++i) {
      row[answer["columns"][i].get<std::string>()] = values.at(i);
    }
    rows.push_back(std::move(row));
  }
  return shell::CommandAnswer(std::move(rows));
}

// Five numbered parameters, filled in the column order listed.
constexpr const char* kInsertClip =
    "INSERT INTO clips (text, url, time, classification, remark) VALUES ($1, $2, $3, $4, $5)";

class SqlBridgeTest : public ::testing::Test {
 protected:
  // The folder is not created by the fixture; a successful load creates it.
  std::filesystem::path config_dir() const { return folder_.path() / "config"; }

  CommandResult load(const std::string& db = "sqlite:clips.db") {
    return call(*bridge_, &SqlBridge::load, {{"db", db}});
  }
  CommandResult execute(const std::string& query, json values = json::array(),
                        const std::string& db = "sqlite:clips.db") {
    return call(*bridge_, &SqlBridge::execute, {{"db", db}, {"query", query}, {"values", values}});
  }
  CommandResult select(const std::string& query, json values = json::array(),
                       const std::string& db = "sqlite:clips.db") {
    return as_rows(raw_select(query, std::move(values), db));
  }
  // The answer as the bridge gives it.
  CommandResult raw_select(const std::string& query, json values = json::array(),
                           const std::string& db = "sqlite:clips.db") {
    return call(*bridge_, &SqlBridge::select, {{"db", db}, {"query", query}, {"values", values}});
  }
  // A loaded "sqlite:clips.db" with the page's clips table.
  void load_clips() {
    // A failed ASSERT here returns only from this helper, and the test goes on past the call.
    ASSERT_TRUE(load().has_value());
    ASSERT_TRUE(execute("CREATE TABLE IF NOT EXISTS clips (\n"
                        "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                        "            text TEXT NOT NULL,\n"
                        "            url TEXT NOT NULL,\n"
                        "            time TEXT NOT NULL,\n"
                        "            classification TEXT,\n"
                        "            remark TEXT\n"
                        "          );")
                    .has_value());
  }

  // Queues `count` inserts without waiting; insert i carries the text and tag i.
  void queue_inserts(int count, Answers& answers) {
    // Each insert's answer goes to responder(i), so the order of tags shows the order in which
    // answers came.
    for (int i = 0; i < count; ++i) {
      bridge_->execute({{"db", "sqlite:clips.db"},
                        {"query", kInsertClip},
                        {"values", {std::to_string(i), "u", "t", nullptr, ""}}},
                       answers.responder(i));
    }
  }

  TempFolder folder_;
  // Declared after folder_, so it is built once the folder exists and destroyed, finishing its
  // work, before the folder is removed.
  std::unique_ptr<SqlBridge> bridge_ = std::make_unique<SqlBridge>(config_dir());
};

TEST_F(SqlBridgeTest, LoadCreatesFolderAndFileAndAnswersTheConnectionString) {
  const auto loaded = load();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  // A successful load answers with the connection string it was given.
  EXPECT_EQ(loaded->value(), "sqlite:clips.db");
  EXPECT_TRUE(std::filesystem::is_regular_file(config_dir() / "clips.db"));

  // Commits are synced in full, and a locked file is waited for.
  EXPECT_EQ(select("PRAGMA synchronous")->value().dump(), R"([{"synchronous":2}])");
  // Rollback journal in delete mode, so no extra journal files are left beside the database
  // between writes.
  EXPECT_EQ(select("PRAGMA journal_mode")->value().dump(), R"([{"journal_mode":"delete"}])");
  // SQLite reports busy_timeout under a column named "timeout"; 5000 is the default wait in
  // milliseconds.
  EXPECT_EQ(select("PRAGMA busy_timeout")->value().dump(), R"([{"timeout":5000}])");
}

TEST_F(SqlBridgeTest, TwoLoadsOfOneStringShareOneConnection) {
  ASSERT_EQ(load()->value(), "sqlite:clips.db");
  // A temporary table is seen only by the connection that made it.
  ASSERT_TRUE(execute("CREATE TEMP TABLE scratch (n INTEGER)").has_value());
  ASSERT_EQ(load()->value(), "sqlite:clips.db");
  EXPECT_TRUE(execute("INSERT INTO scratch (n) VALUES ($1)", {7}).has_value());
  EXPECT_EQ(select("SELECT n FROM scratch")->value().dump(), R"([{"n":7}])");
}

TEST_F(SqlBridgeTest, AnswersRowsInColumnOrderWithValuesByStorageClass) {
  load_clips();
  const auto first = execute(
      kInsertClip, {"選択テキスト", "https://example.com/a", "2024/5/1 9:00:00", "未整理", ""});
  ASSERT_TRUE(first.has_value()) << first.error();
  // Execute answers [rows changed, last inserted rowid]: one row, id 1 here and id 2 below.
  EXPECT_EQ(first->value().dump(), "[1,1]");
  const auto second =
      execute(kInsertClip, {"second", "https://example.com/b", "t2", nullptr, nullptr});
  EXPECT_EQ(second->value().dump(), "[1,2]");

  const auto rows =
      select("SELECT id, text, url, time, classification, remark FROM clips ORDER BY id DESC");
  ASSERT_TRUE(rows.has_value()) << rows.error();
  EXPECT_EQ(rows->value().dump(),
            R"([{"id":2,"text":"second","url":"https://example.com/b","time":"t2",)"
            R"("classification":null,"remark":null},)"
            R"({"id":1,"text":"選択テキスト","url":"https://example.com/a",)"
            R"("time":"2024/5/1 9:00:00","classification":"未整理","remark":""}])");

  const auto count = select("SELECT COUNT(*) AS count FROM clips");
  ASSERT_TRUE(count.has_value());
  // COUNT(*) must arrive as a JSON integer, not a floating-point number.
  EXPECT_TRUE(count->value()[0]["count"].is_number_integer());
  EXPECT_EQ(count->value()[0]["count"], 2);

  // A blob arrives as an array of its byte values, so x'00ff7f' gives [0,255,127] and an empty
  // blob gives [].
  EXPECT_EQ(select("SELECT x'00ff7f' AS bytes, x'' AS none, 1.5 AS real")->value().dump(),
            R"([{"bytes":[0,255,127],"none":[],"real":1.5}])");

  // On the wire the names come once and each row as its values; text that is not UTF-8 arrives
  // with U+FFFD in place of the bad bytes, and a name given twice keeps both columns.
  EXPECT_EQ(raw_select("SELECT id, classification, CAST(x'61ff62' AS TEXT) AS raw, 'x\"\n\t' "
                       "AS quoted, id AS id FROM clips ORDER BY id")
                ->json_text(),
            R"({"columns":["id","classification","raw","quoted","id"],"rows":[)"
            R"([1,"未整理","a�b","x\"\n\t",1],[2,null,"a�b","x\"\n\t",2]]})");
  // A select with no rows still names its columns.
  EXPECT_EQ(raw_select("SELECT id FROM clips WHERE id > 5")->json_text(),
            R"({"columns":["id"],"rows":[]})");
}

// Text is written as nlohmann-json writes it, whichever way the writer takes: every character
// that JSON escapes, characters it does not, and bytes that are not UTF-8.
TEST_F(SqlBridgeTest, WritesTextAsTheJsonLibraryDoes) {
  load_clips();
  std::string every_control;
  // Characters 1 to 0x1f; NUL is covered by the last text below.
  for (char c = 1; c < 0x20; ++c) every_control += c;
  const std::vector<std::string> texts = {
      "",
      "plain ascii",
      "\"quoted\" and back\\slash",
      every_control,
      "tab\there\nline\r\n",
      "\x7f del, é, 選択テキスト, 😀",
      "bad \xff byte, cut \xe3\x81 sequence",
      std::string("nul \0 inside", 13),
  };
  for (const auto& text : texts) {
    std::string hex;
    // Each byte becomes two lower-case hex digits, so a NUL byte or a bad byte reaches SQLite
    // unchanged inside a blob literal cast to TEXT.
    for (unsigned char byte : text) {
      constexpr char kHex[] = "0123456789abcdef";
      hex += kHex[byte >> 4];
      hex += kHex[byte & 0xf];
    }
    const auto answer = raw_select("SELECT CAST(x'" + hex + "' AS TEXT) AS t");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // ensure_ascii false with the replace handler leaves UTF-8 as it is and puts U+FFFD in place
    // of invalid bytes, the form the bridge must match.
    const std::string expected =
        nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    EXPECT_EQ(answer->json_text(), R"({"columns":["t"],"rows":[[)" + expected + "]]}")
        << "for the text "
        << nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  }
}

TEST_F(SqlBridgeTest, BindsEachKindOfValue) {
  ASSERT_TRUE(load().has_value());
  struct Case {
    json value;
    const char* type;
    json stored;
  };
  // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it must stay an exact integer.
  // The largest unsigned 64-bit value does not fit SQLite's signed integer and is stored as a
  // real.
  const Case cases[] = {
      {nullptr, "null", nullptr},
      {"テキスト", "text", "テキスト"},
      {"", "text", ""},
      {42, "integer", 42},
      {-7, "integer", -7},
      {9007199254740993LL, "integer", 9007199254740993LL},
      {2.5, "real", 2.5},
      {3.0, "integer", 3},  // a whole number is an integer however it is written
      {true, "integer", 1},
      {false, "integer", 0},
      {18446744073709551615ULL, "real", 18446744073709551615.0},
  };
  for (const auto& c : cases) {
    // $1 is bound once and read twice, so the type and the stored value come from the same
    // binding.
    const auto answer = select("SELECT typeof($1) AS type, $1 AS value", {c.value});
    ASSERT_TRUE(answer.has_value()) << c.value.dump() << ": " << answer.error();
    EXPECT_EQ(answer->value()[0]["type"], c.type) << c.value.dump();
    EXPECT_EQ(answer->value()[0]["value"], c.stored) << c.value.dump();
  }

  // Values go to their numbered parameter, wherever it stands in the text.
  EXPECT_EQ(select("SELECT $2 AS second, $1 AS first, $2 AS again", {"a", "b"})->value().dump(),
            R"([{"second":"b","first":"a","again":"b"}])");
}

TEST_F(SqlBridgeTest, ExecuteCountsOnlyTheChangesOfItsOwnStatement) {
  load_clips();
  for (const char* text : {"a", "b", "c"})
    ASSERT_TRUE(execute(kInsertClip, {text, "u", "t", nullptr, ""}).has_value());
  // Of three rows only ids 2 and 3 match, giving 2; the CREATE and the DELETE that matches nothing
  // then give 0 rather than an earlier statement's count.
  EXPECT_EQ(execute("UPDATE clips SET remark = $1 WHERE id > $2", {"r", 1})->value()[0], 2);
  EXPECT_EQ(execute("CREATE TABLE other (n INTEGER)")->value()[0], 0);
  EXPECT_EQ(execute("DELETE FROM clips WHERE id = $1", {99})->value()[0], 0);
}

TEST_F(SqlBridgeTest, StatementsRunOneAtATimeInArrivalOrder) {
  load_clips();
  // Enough queued statements that any reordering or overlap would show.
  constexpr int kCount = 200;
  Answers answers;
  queue_inserts(kCount, answers);
  bridge_->select({{"db", "sqlite:clips.db"},
                   {"query", "SELECT COUNT(*) AS count FROM clips"},
                   {"values", json::array()}},
                  answers.responder(kCount));
  // 200 insert answers plus the select's answer.
  ASSERT_TRUE(answers.wait_for(kCount + 1));

  const auto entries = answers.entries();
  for (int i = 0; i < kCount; ++i) {
    ASSERT_EQ(entries[i].tag, i);
    ASSERT_TRUE(entries[i].result.has_value()) << entries[i].result.error();
    // The table is fresh, so insert i gets rowid i + 1.
    EXPECT_EQ(entries[i].result->value()[1], i + 1);
    // Answers come from the bridge's own thread, never the caller's.
    EXPECT_NE(entries[i].thread, std::this_thread::get_id());
  }
  // The select queued last saw every insert queued before it.
  EXPECT_EQ(as_rows(entries[kCount].result)->value()[0]["count"], kCount);
  const auto rows = select("SELECT text FROM clips ORDER BY id");
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(rows->value()[i]["text"], std::to_string(i));
}

TEST_F(SqlBridgeTest, FailuresCarrySqlitesMessage) {
  ASSERT_TRUE(load().has_value());
  ASSERT_TRUE(execute("CREATE TABLE categories (\n"
                      "            id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                      "            text TEXT NOT NULL UNIQUE\n"
                      "          );")
                  .has_value());
  // Three rows, so id 3 holds "work" for the update case below.
  ASSERT_TRUE(execute("INSERT INTO categories (text) VALUES ($1)", {"仕事"}).has_value());
  // Names differ by letter case only: two names.
  ASSERT_TRUE(execute("INSERT INTO categories (text) VALUES ($1)", {"Work"}).has_value());
  ASSERT_TRUE(execute("INSERT INTO categories (text) VALUES ($1)", {"work"}).has_value());

  struct Case {
    const char* query;
    json values;
    const char* message;
  };
  // The update would turn "work" into "Work", which already exists. The last four cases check that
  // values and numbered parameters must match one to one and that only scalars can be bound.
  const Case cases[] = {
      {"INSERT INTO categories (text) VALUES ($1)",
       {"仕事"},
       "UNIQUE constraint failed: categories.text"},
      {"UPDATE categories SET text = $1 WHERE id = $2",
       {"Work", 3},
       "UNIQUE constraint failed: categories.text"},
      {"INSERT INTO categories (text) VALUES ($1)",
       {nullptr},
       "NOT NULL constraint failed: categories.text"},
      {"SELECT * FROM missing", json::array(), "no such table: missing"},
      {"SELEC 1", json::array(), "near \"SELEC\": syntax error"},
      {"SELECT 1; DROP TABLE categories", json::array(), "query holds more than one statement"},
      {"  -- nothing but a comment", json::array(), "query holds no statement"},
      {"SELECT $1", {1, 2}, "values[1] has no parameter $2 in the query"},
      {"SELECT $1, $2", {1}, "query parameter $2 has no value"},
      {"SELECT $1", {json::object()}, "values[0] is an object"},
      {"SELECT $1", {json::array()}, "values[0] is an array"},
  };
  for (const auto& c : cases) {
    // Each case runs through both commands, which must refuse it in the same way.
    for (Method method : {&SqlBridge::execute, &SqlBridge::select}) {
      const auto answer = call(
          *bridge_, method, {{"db", "sqlite:clips.db"}, {"query", c.query}, {"values", c.values}});
      ASSERT_FALSE(answer.has_value()) << c.query;
      EXPECT_NE(answer.error().find(c.message), std::string::npos)
          << c.query << " answered: " << answer.error();
    }
  }
  // Nothing of the failed statements stuck, and the text after a refused first statement did
  // not run.
  EXPECT_EQ(select("SELECT COUNT(*) AS count FROM categories")->value()[0]["count"], 3);
}

TEST_F(SqlBridgeTest, ALockedFileFailsWithSqlitesMessageOnceTheWaitRunsOut) {
  // A 50 ms busy wait keeps the locked case short; the bridge made by the fixture is destroyed
  // first, closing its connection.
  bridge_ = std::make_unique<SqlBridge>(config_dir(), std::chrono::milliseconds(50));
  load_clips();

  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open((config_dir() / "clips.db").c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes the write lock at once, so the bridge's insert cannot get it.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);

  const auto blocked = execute(kInsertClip, {"a", "u", "t", nullptr, ""});
  ASSERT_FALSE(blocked.has_value());
  // After the wait runs out, the error is SQLite's own message and nothing more.
  EXPECT_EQ(blocked.error(), "database is locked");

  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(other);
  // Once the other connection commits, the same loaded connection writes again without a new load.
  const auto after = execute(kInsertClip, {"a", "u", "t", nullptr, ""});
  EXPECT_TRUE(after.has_value()) << after.error();
}

TEST_F(SqlBridgeTest, RefusesBadArgumentsNamingTheKey) {
  struct Case {
    Method method;
    json args;
    const char* message;
  };
  const json no_values = json::array();
  // Each error is prefixed with the command's name. A database name must be "sqlite:" followed by
  // a bare, non-empty file name without separators, "..", or NUL. "delivery" must be a
  // non-negative whole number, and even then this bridge refuses it.
  const Case cases[] = {
      {&SqlBridge::load, json::object(), "sql load: missing argument \"db\""},
      {&SqlBridge::load, {{"db", 5}}, "sql load: argument \"db\" must be a string"},
      {&SqlBridge::load, json::array(), "sql load: the arguments must be an object"},
      {&SqlBridge::load, {{"db", "sqlite:../escape.db"}}, "must not hold \"..\""},
      {&SqlBridge::load, {{"db", "sqlite:.."}}, "must not hold \"..\""},
      {&SqlBridge::load, {{"db", "sqlite:sub/clips.db"}}, "must not hold a path separator"},
      {&SqlBridge::load, {{"db", "sqlite:sub\\clips.db"}}, "must not hold a path separator"},
      {&SqlBridge::load, {{"db", "sqlite:/tmp/clips.db"}}, "must not hold a path separator"},
      {&SqlBridge::load, {{"db", "sqlite:"}}, "the file name is empty"},
      {&SqlBridge::load, {{"db", "clips.db"}}, "\"sqlite:\" followed by a file name"},
      {&SqlBridge::load, {{"db", std::string("sqlite:a\0b", 10)}}, "NUL"},
      {&SqlBridge::execute,
       {{"query", "SELECT 1"}, {"values", no_values}},
       "sql execute: missing argument \"db\""},
      {&SqlBridge::execute,
       {{"db", "sqlite:clips.db"}, {"values", no_values}},
       "sql execute: missing argument \"query\""},
      {&SqlBridge::select,
       {{"db", "sqlite:clips.db"}, {"query", 1}, {"values", no_values}},
       "sql select: argument \"query\" must be a string"},
      {&SqlBridge::select,
       {{"db", "sqlite:clips.db"}, {"query", "SELECT 1"}},
       "sql select: missing argument \"values\""},
      {&SqlBridge::execute,
       {{"db", "sqlite:clips.db"}, {"query", "SELECT 1"}, {"values", "x"}},
       "sql execute: argument \"values\" must be a list"},
      {&SqlBridge::execute,
       {{"db", "sqlite:clips.db"}, {"query", "SELECT 1"}, {"values", no_values}, {"delivery", "1"}},
       "sql execute: argument \"delivery\" must be a whole number"},
      {&SqlBridge::execute,
       {{"db", "sqlite:clips.db"}, {"query", "SELECT 1"}, {"values", no_values}, {"delivery", -1}},
       "sql execute: argument \"delivery\" must be a whole number"},
      // This bridge has no one to tell about deliveries.
      {&SqlBridge::execute,
       {{"db", "sqlite:clips.db"}, {"query", "SELECT 1"}, {"values", no_values}, {"delivery", 1}},
       "sql execute: argument \"delivery\" is not taken here"},
      {&SqlBridge::select,
       {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}, {"values", no_values}},
       "sql select: database \"sqlite:other.db\" is not loaded"},
      {&SqlBridge::close,
       {{"db", "sqlite:other.db"}},
       "sql close: database \"sqlite:other.db\" is not loaded"},
      {&SqlBridge::close, json::object(), "sql close: missing argument \"db\""},
  };
  for (const auto& c : cases) {
    const auto answer = call(*bridge_, c.method, c.args);
    ASSERT_FALSE(answer.has_value()) << c.args.dump();
    EXPECT_NE(answer.error().find(c.message), std::string::npos)
        << c.args.dump() << " answered: " << answer.error();
  }
  // No refused name created anything, inside the folder or beside it.
  EXPECT_FALSE(std::filesystem::exists(folder_.path() / "escape.db"));
  // No load succeeded, so the config folder was never created.
  EXPECT_FALSE(std::filesystem::exists(config_dir()));
}

TEST_F(SqlBridgeTest, RefusesStatementsThatReachOtherFiles) {
  load_clips();
  const auto outside = folder_.path() / "outside";
  std::filesystem::create_directories(outside);
  const std::string attached = (outside / "attached.db").string();
  const std::string copy = (outside / "copy.db").string();
  const std::string refused[] = {
      "ATTACH DATABASE '" + attached + "' AS other",
      "VACUUM INTO '" + copy + "'",
      "VACUUM main INTO '" + copy + "'",
      "DETACH DATABASE temp",
      "PRAGMA temp_store_directory = '" + outside.string() + "'",
      "PRAGMA TEMP_STORE_DIRECTORY('" + outside.string() + "')",
      "PRAGMA temp_store_directory",
      "PRAGMA main.temp_store_directory = '" + outside.string() + "'",
      "PRAGMA data_store_directory = '" + outside.string() + "'",
  };
  for (const auto& query : refused) {
    for (Method method : {&SqlBridge::execute, &SqlBridge::select}) {
      const auto answer =
          call(*bridge_, method,
               {{"db", "sqlite:clips.db"}, {"query", query}, {"values", json::array()}});
      ASSERT_FALSE(answer.has_value()) << query;
      EXPECT_NE(answer.error().find("ATTACH, DETACH, VACUUM INTO and the pragmas "
                                    "temp_store_directory and data_store_directory are refused"),
                std::string::npos)
          << query << " answered: " << answer.error();
    }
  }
  // None of the refused statements left a file in the folder outside.
  EXPECT_TRUE(std::filesystem::is_empty(outside));

  const auto extension = select("SELECT load_extension('libm.so.6')");
  ASSERT_FALSE(extension.has_value());
  // SQLite itself refuses extension loading through SQL on this connection, answering "not
  // authorized".
  EXPECT_NE(extension.error().find("not authorized"), std::string::npos) << extension.error();

  // A plain VACUUM rewrites the file in place and is still allowed.
  ASSERT_TRUE(execute(kInsertClip, {"kept", "u", "t", nullptr, ""}).has_value());
  const auto vacuum = execute("VACUUM");
  ASSERT_TRUE(vacuum.has_value()) << vacuum.error();
  EXPECT_EQ(select("SELECT text FROM clips")->value().dump(), R"([{"text":"kept"}])");
}

TEST_F(SqlBridgeTest, CloseEndsTheConnectionAndALaterLoadOpensTheFileAgain) {
  load_clips();
  ASSERT_TRUE(execute(kInsertClip, {"kept", "u", "t", nullptr, ""}).has_value());
  // A successful close answers with null.
  const auto closed = call(*bridge_, &SqlBridge::close, {{"db", "sqlite:clips.db"}});
  ASSERT_TRUE(closed.has_value()) << closed.error();
  EXPECT_TRUE(closed->value().is_null());

  const auto after_close = select("SELECT text FROM clips");
  ASSERT_FALSE(after_close.has_value());
  EXPECT_NE(after_close.error().find("is not loaded"), std::string::npos);

  ASSERT_TRUE(load().has_value());
  EXPECT_EQ(select("SELECT text FROM clips")->value().dump(), R"([{"text":"kept"}])");
}

TEST_F(SqlBridgeTest, AFileThatCannotBeOpenedFailsWithTheReasonAndIsTriedAgainOnTheNextLoad) {
  // A plain file where the configuration folder should be.
  { std::ofstream(config_dir()) << "not a folder"; }
  const auto failed = load();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("cannot create " + config_dir().string()), std::string::npos)
      << failed.error();
  // The failed load left nothing loaded, so execute is refused.
  EXPECT_FALSE(execute("SELECT 1").has_value());

  // With the file gone, the next load creates the folder and opens the database.
  std::filesystem::remove(config_dir());
  ASSERT_TRUE(load().has_value());
  EXPECT_TRUE(execute("SELECT 1").has_value());
}

// Keeps a file from being written for its lifetime: by its mode, or, for root, whom modes do not
// stop, by the file system's immutable flag.
class UnwritableFile {
 public:
  // Without root a read-only mode is enough; as root only the immutable flag stops writes. done_
  // records whether either step worked, and only then does release undo it.
  explicit UnwritableFile(std::filesystem::path file) : file_(std::move(file)) {
    if (geteuid() != 0) {
      done_ = ::chmod(file_.c_str(), 0444) == 0;
    } else {
      done_ = set_immutable(true);
    }
  }
  ~UnwritableFile() { release(); }
  bool done() const { return done_; }
  void release() {
    if (!done_) return;
    if (geteuid() != 0) {
      ::chmod(file_.c_str(), 0644);
    } else {
      set_immutable(false);
    }
    done_ = false;
  }

 private:
  // Reads the file's flags, sets or clears the immutable bit and writes them back; false if the
  // open or either ioctl fails.
  bool set_immutable(bool on) {
    const int fd = ::open(file_.c_str(), O_RDONLY);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }

  std::filesystem::path file_;
  bool done_ = false;
};

TEST_F(SqlBridgeTest, AFileThatCannotBeWrittenIsReadAndOpenedAfreshByTheNextLoad) {
  load_clips();
  ASSERT_TRUE(execute(kInsertClip, {"kept", "u", "t", nullptr, ""}).has_value());
  // A new bridge drops the old connection, so the next load opens the file while it is unwritable.
  bridge_ = std::make_unique<SqlBridge>(config_dir());
  UnwritableFile unwritable(config_dir() / "clips.db");
  if (!unwritable.done()) GTEST_SKIP() << "the file system cannot keep the file from being written";

  // SQLite falls back to opening the file read-only, so the load and the reads succeed.
  ASSERT_TRUE(load().has_value());
  EXPECT_EQ(select("SELECT text FROM clips")->value().dump(), R"([{"text":"kept"}])");
  const auto refused = execute(kInsertClip, {"new", "u", "t", nullptr, ""});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "attempt to write a readonly database");

  unwritable.release();
  // The read-only connection stays read-only after the file becomes writable again; only a new
  // load reopens it for writing.
  EXPECT_FALSE(execute(kInsertClip, {"new", "u", "t", nullptr, ""}).has_value());
  ASSERT_TRUE(load().has_value());
  EXPECT_TRUE(execute(kInsertClip, {"new", "u", "t", nullptr, ""}).has_value());
  // "kept" and the last "new"; the refused inserts left no rows.
  EXPECT_EQ(select("SELECT count(*) AS n FROM clips")->value().dump(), R"([{"n":2}])");
}

// What a backup restore or a sync tool does to the file while the program runs, and what the
// file at the path then holds.
struct FileChange {
  // Shown by SCOPED_TRACE so a failure names the change.
  const char* name;
  void (*change)(const std::filesystem::path& file);
  const char* rows_at_path;  // of SELECT text FROM clips, or the error
};

// Moving a copy over the file puts a different file at the path while the connection still holds
// the old one; deleting leaves no file, so the next load creates an empty database.
const FileChange kFileChanges[] = {
    {"a copy moved over it",
     [](const std::filesystem::path& file) {
       const auto copy = file.string() + ".restored";
       std::filesystem::copy_file(file, copy);
       std::filesystem::rename(copy, file);
     },
     R"([{"text":"before"}])"},
    {"deleted", [](const std::filesystem::path& file) { std::filesystem::remove(file); },
     "no such table: clips"},
};

TEST_F(SqlBridgeTest, AFileDeletedOrReplacedIsOpenedAtItsPathByTheNextLoad) {
  for (const FileChange& change : kFileChanges) {
    SCOPED_TRACE(change.name);
    // A new bridge and a removed file give each change a fresh start.
    bridge_ = std::make_unique<SqlBridge>(config_dir());
    std::filesystem::remove(config_dir() / "clips.db");
    load_clips();
    ASSERT_TRUE(execute(kInsertClip, {"before", "u", "t", nullptr, ""}).has_value());
    change.change(config_dir() / "clips.db");

    // The file the connection has open takes no write; the next load opens the one at the path.
    EXPECT_FALSE(execute(kInsertClip, {"lost", "u", "t", nullptr, ""}).has_value());
    ASSERT_TRUE(load().has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(config_dir() / "clips.db"));
    const auto rows = select("SELECT text FROM clips");
    // The expected text is either the rows' JSON or the error message, whichever the select gave.
    EXPECT_EQ(rows.has_value() ? rows->value().dump() : rows.error(), change.rows_at_path);
    // Recreates the table in the empty database left by the deleted case; in the copied case the
    // table already exists.
    load_clips();
    EXPECT_TRUE(execute(kInsertClip, {"after", "u", "t", nullptr, ""}).has_value());
    EXPECT_EQ(select("SELECT text FROM clips WHERE text = 'after'")->value().dump(),
              R"([{"text":"after"}])");
  }
}

TEST_F(SqlBridgeTest, AFileThatIsNotADatabaseFailsToLoad) {
  std::filesystem::create_directories(config_dir());
  { std::ofstream(config_dir() / "clips.db") << std::string(4096, 'x'); }
  const auto failed = load();
  ASSERT_FALSE(failed.has_value());
  EXPECT_NE(failed.error().find("file is not a database"), std::string::npos) << failed.error();
}

TEST_F(SqlBridgeTest, DestroyingTheBridgeAnswersAndRunsEveryQueuedStatement) {
  load_clips();
  constexpr int kCount = 100;
  Answers answers;
  queue_inserts(kCount, answers);
  bridge_.reset();
  // The destructor has waited for every answer.
  const auto entries = answers.entries();
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kCount));
  for (const auto& entry : entries) EXPECT_TRUE(entry.result.has_value()) << entry.result.error();

  // A new bridge over the same file must see every insert the destroyed bridge ran.
  bridge_ = std::make_unique<SqlBridge>(config_dir());
  ASSERT_TRUE(load().has_value());
  EXPECT_EQ(select("SELECT COUNT(*) AS count FROM clips")->value()[0]["count"], kCount);
}

}  // namespace
