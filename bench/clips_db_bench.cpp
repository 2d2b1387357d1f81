// The clips.db side of the page benchmarks (run_page_bench.sh). The statement texts come as
// arguments, taken by the caller from the page's own statement list, so that this program runs
// exactly what the page runs.
//
//   insert FILE N CREATE INSERT
//       Creates FILE (which must not exist) through the SQL bridge's own open, so with the same
//       journal mode and synchronous setting, runs CREATE, then times N autocommit INSERTs of
//       the clip statement, one statement per clip as the bridge runs them. Prints one JSON line,
//       with the rate and the median and 99th percentile of one INSERT's time.
//   fill FILE N INSERT LINK
//       Adds N clips to an existing FILE in one transaction, the newest last; every seventh clip
//       gets a category link through LINK. Prints one JSON line.
//   watch FILE N TIMEOUT_MS
//       Polls FILE read-only until its clips table holds N rows or the time is up, then prints
//       one JSON line: when the count was reached (milliseconds since the epoch, or null), and
//       what the table holds (rows, lowest and highest id, distinct texts, texts of clip form)
//       and whether the page's schema steps have added their column "category" (1 or 0).
//   select FILE N QUERY
//       Runs QUERY N times through the SQL bridge's select, which writes the answer as JSON, and
//       N times stepping through the same rows and reading every column (what SQLite alone
//       costs). Prints one JSON line with the medians and the answer's size.
//
// Clip i (from 1) has the text clip_text(i) and the address clip_url(i); the page benchmark
// posts the same ones.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "shell/plugins/sql/database.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// About as long as a sentence someone would clip, with some text beyond ASCII.
std::string clip_text(long i) {
  return "clip #" + std::to_string(i) +
         ": 選択したテキストの一部 — a sentence or two selected on a page, long enough to fill "
         "two lines of the list's card and a little more.";
}

std::string clip_url(long i) { return "https://example.test/articles/" + std::to_string(i); }

// The page stores the webview's default local date-and-time text.
constexpr const char* kClipTime = "12/16/2026, 9:41:07 AM";
constexpr const char* kUnorganized = "未整理";

long count_argument(const char* text) {
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0) {
    throw std::invalid_argument(std::string("not a count: ") + text);
  }
  return value;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The value below which `share` of `values` lie; null for no values.
nlohmann::json percentile(std::vector<double> values, double share) {
  if (values.empty()) return nullptr;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
}

nlohmann::json clip_values(long i) {
  return nlohmann::json::array({clip_text(i), clip_url(i), kClipTime, kUnorganized, ""});
}

std::string pragma(shell::sql::Database& database, const char* name) {
  const auto answer = nlohmann::json::parse(
      database.select(std::string("PRAGMA ") + name, nlohmann::json::array()));
  const auto& rows = answer["rows"];
  if (rows.empty() || rows.front().empty()) return "";
  const auto& value = rows.front().front();
  return value.is_string() ? value.get<std::string>() : value.dump();
}

int insert(const std::filesystem::path& file, long count, const std::string& create,
           const std::string& insert_clip) {
  if (std::filesystem::exists(file)) throw std::runtime_error(file.string() + " exists already");
  auto database = shell::sql::Database::open(file, std::chrono::seconds(5));
  const auto none = nlohmann::json::array();
  database.execute(create, none);
  std::vector<double> latencies_ms;
  latencies_ms.reserve(static_cast<std::size_t>(count));
  const auto start = Clock::now();
  for (long i = 1; i <= count; ++i) {
    const auto before = Clock::now();
    database.execute(insert_clip, clip_values(i));
    latencies_ms.push_back(seconds_since(before) * 1000);
  }
  const double seconds = seconds_since(start);
  std::cout << nlohmann::json{{"rows", count},
                              {"seconds", seconds},
                              {"rows_per_second", count / seconds},
                              {"p50_ms", percentile(latencies_ms, 0.5)},
                              {"p99_ms", percentile(latencies_ms, 0.99)},
                              {"journal_mode", pragma(database, "journal_mode")},
                              {"synchronous", pragma(database, "synchronous")}}
            << std::endl;
  return 0;
}

int fill(const std::filesystem::path& file, long count, const std::string& insert_clip,
         const std::string& insert_link) {
  if (!std::filesystem::exists(file)) throw std::runtime_error(file.string() + " does not exist");
  auto database = shell::sql::Database::open(file, std::chrono::seconds(5));
  const auto none = nlohmann::json::array();
  const auto start = Clock::now();
  database.execute("BEGIN IMMEDIATE", none);
  long links = 0;
  for (long i = 1; i <= count; ++i) {
    const auto result = database.execute(insert_clip, clip_values(i));
    if (i % 7 == 0) {
      database.execute(insert_link, nlohmann::json::array({result[1], "benchmark"}));
      ++links;
    }
  }
  database.execute("COMMIT", none);
  std::cout << nlohmann::json{{"rows", count}, {"links", links}, {"seconds", seconds_since(start)}}
            << std::endl;
  return 0;
}

// A read-only connection that answers single-row queries of whole numbers.
class Reader {
 public:
  explicit Reader(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      const std::string message = db_ != nullptr ? sqlite3_errmsg(db_) : "out of memory";
      sqlite3_close(db_);
      throw std::runtime_error("cannot open " + file.string() + ": " + message);
    }
    // The writer holds the file only for the moment of a commit.
    sqlite3_busy_timeout(db_, 2000);
  }
  ~Reader() { sqlite3_close(db_); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The columns of the query's one row, or nothing while the query fails (no table yet).
  std::optional<std::vector<long long>> row(const char* query) {
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db_, query, -1, &statement, nullptr) != SQLITE_OK) {
      sqlite3_finalize(statement);
      return std::nullopt;
    }
    std::optional<std::vector<long long>> values;
    if (sqlite3_step(statement) == SQLITE_ROW) {
      values.emplace();
      for (int column = 0; column < sqlite3_column_count(statement); ++column) {
        values->push_back(sqlite3_column_int64(statement, column));
      }
    }
    sqlite3_finalize(statement);
    return values;
  }

 private:
  sqlite3* db_ = nullptr;
};

int watch(const std::filesystem::path& file, long count, long timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  // The file appears when the program opens it.
  while (!std::filesystem::exists(file) && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Reader reader(file);
  nlohmann::json reached_at = nullptr;
  for (;;) {
    const auto rows = reader.row("SELECT count(*) FROM clips");
    if (rows && (*rows)[0] >= count) {
      reached_at = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
      break;
    }
    if (Clock::now() >= deadline) break;
    // Often enough for a fine end time, seldom enough not to keep the writer waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const auto summary = reader.row(
      "SELECT count(*), coalesce(min(id), 0), coalesce(max(id), 0), count(DISTINCT text), "
      "coalesce(sum(text GLOB 'clip #[0-9]*: *'), 0), "
      "(SELECT count(*) FROM pragma_table_info('clips') WHERE name = 'category') FROM clips");
  const auto value = [&](std::size_t column) -> nlohmann::json {
    return summary ? nlohmann::json((*summary)[column]) : nlohmann::json(nullptr);
  };
  std::cout << nlohmann::json{{"reached_at_ms", reached_at}, {"rows", value(0)},
                              {"min_id", value(1)},          {"max_id", value(2)},
                              {"distinct_texts", value(3)},  {"clip_texts", value(4)},
                              {"category_column", value(5)}}
            << std::endl;
  return 0;
}

// Reads every column of every row of `query`, the part of a select that is SQLite's own.
std::size_t step_through(sqlite3* db, const char* query) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, query, -1, &statement, nullptr) != SQLITE_OK) {
    sqlite3_finalize(statement);
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  std::size_t bytes = 0;
  while (sqlite3_step(statement) == SQLITE_ROW) {
    for (int column = 0; column < sqlite3_column_count(statement); ++column) {
      if (sqlite3_column_text(statement, column) != nullptr)
        bytes += static_cast<std::size_t>(sqlite3_column_bytes(statement, column));
    }
  }
  sqlite3_finalize(statement);
  return bytes;
}

int select(const std::filesystem::path& file, long rounds, const char* query) {
  auto database = shell::sql::Database::open(file, std::chrono::milliseconds(5000));
  sqlite3* reader = nullptr;
  if (sqlite3_open_v2(file.c_str(), &reader, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    throw std::runtime_error("cannot open " + file.string());
  }
  std::vector<double> answered;
  std::vector<double> stepped;
  std::size_t answer_bytes = 0;
  std::size_t text_bytes = 0;
  for (long round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    answer_bytes = database.select(query, nlohmann::json::array()).size();
    answered.push_back(seconds_since(start) * 1000);
    start = Clock::now();
    text_bytes = step_through(reader, query);
    stepped.push_back(seconds_since(start) * 1000);
  }
  sqlite3_close(reader);
  std::cout << nlohmann::json{{"select_ms", percentile(answered, 0.5)},
                              {"sqlite_ms", percentile(stepped, 0.5)},
                              {"answer_bytes", answer_bytes},
                              {"text_bytes", text_bytes}}
            << std::endl;
  return 0;
}

int usage() {
  std::cerr << "usage: clips_db_bench insert FILE N CREATE INSERT\n"
               "       clips_db_bench fill FILE N INSERT LINK\n"
               "       clips_db_bench watch FILE N TIMEOUT_MS\n"
               "       clips_db_bench select FILE N QUERY\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) return usage();
  const std::string command = argv[1];
  try {
    const std::filesystem::path file = argv[2];
    const long count = count_argument(argv[3]);
    if (command == "insert" && argc == 6) return insert(file, count, argv[4], argv[5]);
    if (command == "fill" && argc == 6) return fill(file, count, argv[4], argv[5]);
    if (command == "watch" && argc == 5) return watch(file, count, count_argument(argv[4]));
    if (command == "select" && argc == 5) return select(file, count, argv[4]);
    return usage();
  } catch (const std::exception& error) {
    std::cerr << "clips_db_bench " << command << ": " << error.what() << "\n";
    return 1;
  }
}
