// The page's clip inserts through the real SQL plugin on a real SQLite file, with the program's
// keeper of clips told by the bridge what committed: what one POST's answer is worth when the
// page runs transactions, dies in the middle of a statement, or inserts after the answer.

#include "host/clip_commits.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "intake/clip_delivery.hpp"
#include "shell/core/app.hpp"
#include "shell/core/runtime.hpp"
#include "shell/plugins/sql/sql_plugin.hpp"
#include "tests/support/fake_app_handle.hpp"
#include "tests/support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing_support::wait_for;
using Kind = intake::ClipOutcome::Kind;

constexpr const char* kCreateClips =
    "CREATE TABLE IF NOT EXISTS clips (id INTEGER PRIMARY KEY AUTOINCREMENT, text TEXT NOT NULL, "
    "url TEXT NOT NULL, time TEXT NOT NULL, classification TEXT, remark TEXT)";
constexpr const char* kInsertClip =
    "INSERT INTO clips (text, url, time, classification, remark) VALUES ($1, $2, $3, $4, $5)";

// The application as the plugin sees it at start: only its configuration folder matters.
class FolderApp : public shell::App {
 public:
  explicit FolderApp(std::filesystem::path folder) : folder_(std::move(folder)) {}
  shell::AppHandlePtr handle() override { return nullptr; }
  const shell::AppContext& context() const override { return context_; }
  std::filesystem::path config_dir() const override { return folder_; }
  shell::Expected<void> create_tray(shell::TrayIcon) override { return {}; }

 private:
  std::filesystem::path folder_;
  shell::AppContext context_;
};

// The program's acknowledger, with the claims it granted recorded, so that a test can tell
// when a statement has begun.
class ObservedCommits : public shell::sql::WriteAcknowledger {
 public:
  explicit ObservedCommits(std::shared_ptr<intake::ClipDelivery> delivery)
      : commits_(std::move(delivery)) {}

  bool claim(std::uint64_t delivery) override {
    const bool claimed = commits_.claim(delivery);
    if (claimed) {
      std::lock_guard lock(mutex_);
      claimed_.insert(delivery);
    }
    return claimed;
  }
  void committed(std::uint64_t delivery, std::int64_t row_id) override {
    commits_.committed(delivery, row_id);
  }
  void failed(std::uint64_t delivery, const std::string& error) override {
    commits_.failed(delivery, error);
  }
  void not_run(std::uint64_t delivery) override { commits_.not_run(delivery); }
  bool claimed(std::uint64_t delivery) {
    std::lock_guard lock(mutex_);
    return claimed_.contains(delivery);
  }

 private:
  host::ClipCommits commits_;
  std::mutex mutex_;
  std::set<std::uint64_t> claimed_;
};

// Another program's connection to clips.db.
class Outsider {
 public:
  explicit Outsider(const std::filesystem::path& file) {
    sqlite3_open(file.c_str(), &db_);
    sqlite3_busy_timeout(db_, 5000);
  }
  ~Outsider() { sqlite3_close(db_); }
  bool run(const char* sql) {
    return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  std::vector<std::string> texts() {
    std::vector<std::string> texts;
    sqlite3_exec(
        db_, "SELECT text FROM clips ORDER BY id",
        [](void* out, int, char** values, char**) {
          static_cast<std::vector<std::string>*>(out)->emplace_back(values[0]);
          return 0;
        },
        &texts, nullptr);
    return texts;
  }

 private:
  sqlite3* db_ = nullptr;
};

class ClipCommitsTest : public ::testing::Test {
 protected:
  ClipCommitsTest() {
    std::string pattern = (std::filesystem::temp_directory_path() / "clip_commits_XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
  }
  ~ClipCommitsTest() override {
    plugin_.reset();  // its workers finish before the folder goes
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  void start(intake::DeliveryLimits limits = {}) {
    delivery_ = std::make_shared<intake::ClipDelivery>(shell::Runtime::shared().executor(), limits);
    delivery_->attach(page_);
    commits_ = std::make_shared<ObservedCommits>(delivery_);
    plugin_ = std::make_unique<shell::sql::SqlPlugin>(commits_);
    FolderApp app(folder_);
    plugin_->start(app);
  }

  // One call of the page, as the bridge hands it to the plugin; its answer comes later.
  std::future<shell::CommandResult> call(const std::string& command, json args) {
    auto promise = std::make_shared<std::promise<shell::CommandResult>>();
    auto answer = promise->get_future();
    plugin_->invoke(command,
                    shell::CommandCall("plugin:sql|" + command, std::move(args), {}, "main", "main",
                                       [promise](shell::CommandResult result) {
                                         promise->set_value(std::move(result));
                                       }));
    return answer;
  }
  std::future<shell::CommandResult> execute_later(const std::string& query) {
    return call("execute",
                {{"db", "sqlite:clips.db"}, {"query", query}, {"values", json::array()}});
  }
  shell::CommandResult execute(const std::string& query) { return execute_later(query).get(); }
  // The page's start: its database loaded, with the clips table.
  void load_page() {
    ASSERT_TRUE(call("load", {{"db", "sqlite:clips.db"}}).get().has_value());
    ASSERT_TRUE(execute(kCreateClips).has_value());
  }
  // The page's insert of the clip it was handed under `delivery`.
  std::future<shell::CommandResult> insert(std::uint64_t delivery, const std::string& text) {
    return call("execute", {{"db", "sqlite:clips.db"},
                            {"query", kInsertClip},
                            {"values", {text, "u", "t", "未整理", ""}},
                            {"delivery", delivery}});
  }
  // The page is replaced, as the shell and the host see it.
  void replace_page() {
    plugin_->page_replaced("main");
    delivery_->page_replaced();
  }

  // Takes a clip from the intake; its outcome comes once it is answered.
  std::future<intake::ClipOutcome> take(const std::string& text) {
    auto promise = std::make_shared<std::promise<intake::ClipOutcome>>();
    auto outcome = promise->get_future();
    delivery_->take({text, "u"},
                    [promise](intake::ClipOutcome o) { promise->set_value(std::move(o)); });
    return outcome;
  }
  // The delivery numbers of the "new-clip" events so far, in order.
  std::vector<std::uint64_t> handed_over() const {
    std::vector<std::uint64_t> numbers;
    for (const auto& event : page_->events()) {
      numbers.push_back(json::parse(event.payload).at("delivery").get<std::uint64_t>());
    }
    return numbers;
  }

  static std::string answer(const shell::CommandResult& result) {
    return result.has_value() ? result->value().dump() : "error: " + result.error();
  }

  std::filesystem::path clips_db() const { return folder_ / "clips.db"; }

  std::filesystem::path folder_;
  std::shared_ptr<testing_support::FakeAppHandle> page_ =
      std::make_shared<testing_support::FakeAppHandle>();
  std::shared_ptr<intake::ClipDelivery> delivery_;
  std::shared_ptr<ObservedCommits> commits_;
  std::unique_ptr<shell::sql::SqlPlugin> plugin_;
};

TEST_F(ClipCommitsTest, TheCommitIsAcknowledgedOnceAndASecondInsertDoesNotRun) {
  start();
  load_page();
  auto outcome = take("a");
  ASSERT_EQ(handed_over(), std::vector<std::uint64_t>{1});
  EXPECT_EQ(outcome.wait_for(100ms), std::future_status::timeout);

  EXPECT_EQ(answer(insert(1, "a").get()), "[1,1]");
  EXPECT_EQ(outcome.get().kind, Kind::kStored);
  // The page inserts it again (it was handed over twice): the statement does not run.
  EXPECT_EQ(answer(insert(1, "a").get()), "[0,0]");
  EXPECT_EQ(Outsider(clips_db()).texts(), std::vector<std::string>{"a"});
}

TEST_F(ClipCommitsTest, AClipAnswered503IsNotInsertedLater) {
  start({.wait = 200ms});
  load_page();
  auto outcome = take("too late");
  const auto refused = outcome.get();
  EXPECT_EQ(refused.kind, Kind::kRefused);
  EXPECT_EQ(answer(insert(1, "too late").get()), "[0,0]");
  EXPECT_TRUE(Outsider(clips_db()).texts().empty());
}

TEST_F(ClipCommitsTest, AnInsertInsideAnOpenTransactionIsNotCountedStored) {
  start();
  load_page();
  auto outcome = take("in a transaction");
  ASSERT_TRUE(execute("BEGIN IMMEDIATE").has_value());
  const auto inside = insert(1, "in a transaction").get();
  ASSERT_FALSE(inside.has_value());
  EXPECT_NE(inside.error().find("open transaction"), std::string::npos) << inside.error();
  const auto failed = outcome.get();
  EXPECT_EQ(failed.kind, Kind::kFailed);
  EXPECT_EQ(failed.reason, inside.error());
  // It was not run, so the transaction's commit brings no row.
  ASSERT_TRUE(execute("COMMIT").has_value());
  EXPECT_TRUE(Outsider(clips_db()).texts().empty());

  // A tagged statement that opens a transaction itself is rolled back, not counted stored.
  auto opener = take("opener");
  const auto opened = call("execute", {{"db", "sqlite:clips.db"},
                                       {"query", "BEGIN IMMEDIATE"},
                                       {"values", json::array()},
                                       {"delivery", 2}})
                          .get();
  ASSERT_FALSE(opened.has_value());
  EXPECT_NE(opened.error().find("left a transaction open"), std::string::npos) << opened.error();
  EXPECT_EQ(opener.get().kind, Kind::kFailed);
  EXPECT_TRUE(
      Outsider(clips_db()).run("INSERT INTO clips (text, url, time) VALUES ('x', 'u', 't')"));
}

TEST_F(ClipCommitsTest, APageReplacedMidStatementCausesNoSecondInsert) {
  start();
  load_page();
  auto running = take("running");
  auto queued = take("queued");
  ASSERT_EQ(handed_over(), (std::vector<std::uint64_t>{1, 2}));

  // Another program holds the file, so the insert of 1 waits for it inside its statement, and
  // the insert of 2 and a plain statement wait behind it in the connection's queue.
  Outsider other(clips_db());
  ASSERT_TRUE(other.run("BEGIN IMMEDIATE"));
  auto first = insert(1, "running");
  auto second = insert(2, "queued");
  auto plain = execute_later("INSERT INTO clips (text, url, time) VALUES ('plain', 'u', 't')");
  ASSERT_TRUE(wait_for([&] { return commits_->claimed(1); }));

  // The page dies. Its statement that runs is not handed to the new page; the one queued is,
  // under a new number.
  replace_page();
  EXPECT_EQ(handed_over(), (std::vector<std::uint64_t>{1, 2, 3}));
  ASSERT_TRUE(other.run("COMMIT"));
  EXPECT_EQ(answer(first.get()), "[1,1]");
  EXPECT_EQ(running.get().kind, Kind::kStored);
  EXPECT_FALSE(second.get().has_value());  // not run: its page is gone
  EXPECT_FALSE(plain.get().has_value());
  EXPECT_EQ(queued.wait_for(100ms), std::future_status::timeout);

  // The new page stores what it was handed; the old page's clips cannot be inserted again.
  load_page();
  EXPECT_EQ(answer(insert(3, "queued").get()), "[1,2]");
  EXPECT_EQ(queued.get().kind, Kind::kStored);
  EXPECT_EQ(answer(insert(1, "running").get()), "[0,0]");
  EXPECT_EQ(answer(insert(2, "queued").get()), "[0,0]");
  EXPECT_EQ(Outsider(clips_db()).texts(), (std::vector<std::string>{"running", "queued"}));
}

TEST_F(ClipCommitsTest, AReplacedPageLeavesNothingOpenOnItsConnection) {
  start();
  load_page();
  ASSERT_TRUE(execute("CREATE TEMP TRIGGER keep_out BEFORE INSERT ON clips BEGIN "
                      "SELECT RAISE(ABORT, 'kept out'); END")
                  .has_value());
  ASSERT_TRUE(execute("BEGIN IMMEDIATE").has_value());
  ASSERT_TRUE(execute("PRAGMA query_only = 1").has_value());

  replace_page();
  // The dead page's transaction is rolled back once its connection closes: others may write.
  Outsider other(clips_db());
  EXPECT_TRUE(other.run("INSERT INTO clips (text, url, time) VALUES ('outside', 'u', 't')"));

  // The new page's first load gets a connection as first loaded.
  load_page();
  const auto query_only =
      call("select",
           {{"db", "sqlite:clips.db"}, {"query", "PRAGMA query_only"}, {"values", json::array()}})
          .get();
  ASSERT_TRUE(query_only.has_value()) << query_only.error();
  EXPECT_EQ(json::parse(query_only->json_text()).at("rows"), json::parse("[[0]]"));
  auto outcome = take("after the reload");
  EXPECT_EQ(answer(insert(1, "after the reload").get()), "[1,2]");
  EXPECT_EQ(outcome.get().kind, Kind::kStored);
  EXPECT_EQ(other.texts(), (std::vector<std::string>{"outside", "after the reload"}));
}

TEST_F(ClipCommitsTest, AClipForAFileReplacedByACopyIsStoredInTheCopy) {
  start();
  load_page();
  auto before = take("before");
  ASSERT_EQ(answer(insert(1, "before").get()), "[1,1]");
  ASSERT_EQ(before.get().kind, Kind::kStored);
  // A backup restore or a sync tool moves a copy over the file.
  std::filesystem::copy_file(clips_db(), folder_ / "restored.db");
  std::filesystem::rename(folder_ / "restored.db", clips_db());

  auto after = take("after");
  EXPECT_EQ(answer(insert(2, "after").get()), "[1,2]");
  EXPECT_EQ(after.get().kind, Kind::kStored);
  EXPECT_EQ(Outsider(clips_db()).texts(), (std::vector<std::string>{"before", "after"}));
}

TEST_F(ClipCommitsTest, AClipForADeletedFileGoesToThePageAgainAndIntoTheFileMadeAnew) {
  start();
  load_page();
  auto before = take("before");
  ASSERT_EQ(answer(insert(1, "before").get()), "[1,1]");
  ASSERT_EQ(before.get().kind, Kind::kStored);
  std::filesystem::remove(clips_db());

  // The insert does not run on the file nobody can reach any more; the clip goes to the page
  // again, and the page's report of the failed insert finds it gone under its old number.
  auto after = take("after");
  ASSERT_EQ(handed_over(), (std::vector<std::uint64_t>{1, 2}));
  const auto refused = insert(2, "after").get();
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().find("deleted"), std::string::npos) << refused.error();
  ASSERT_TRUE(wait_for([&] { return handed_over() == std::vector<std::uint64_t>{1, 2, 3}; }));
  EXPECT_FALSE(delivery_->report_failure(2, refused.error()));
  EXPECT_EQ(after.wait_for(100ms), std::future_status::timeout);

  // As the page does after a failure: it loads the file again and makes its tables.
  load_page();
  EXPECT_EQ(answer(insert(3, "after").get()), "[1,1]");
  EXPECT_EQ(after.get().kind, Kind::kStored);
  EXPECT_EQ(Outsider(clips_db()).texts(), std::vector<std::string>{"after"});
}

}  // namespace
