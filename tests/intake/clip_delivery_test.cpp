#include "intake/clip_delivery.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "intake/intake_server.hpp"
#include "shell/core/runtime.hpp"
#include "tests/support/fake_app_handle.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/wait_for.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::can_connect;
using testing_support::FakeAppHandle;
using testing_support::http_request;
using testing_support::HttpAnswer;
using testing_support::wait_for;

std::string clip(const std::string& text) {
  return nlohmann::json{{"text", text}, {"url", "https://example.test/"}}.dump();
}

// The intake server of the program: clips go through the keeper of deliveries, as in the host.
class ClipDeliveryTest : public ::testing::Test {
 protected:
  void start(intake::DeliveryLimits limits = {}) {
    delivery_ = std::make_shared<intake::ClipDelivery>(runtime_.executor(), limits);
    delivery_->attach(app_, [this] { ++taken_; });
    sender_ = intake::start_intake_server(runtime_.executor(), delivery_, port_);
    ASSERT_TRUE(wait_for([&] { return can_connect(port_); }));
  }

  void TearDown() override {
    sender_.reset();
    EXPECT_TRUE(wait_for([&] { return !can_connect(port_); }));
  }

  // Posts on a connection of its own and waits for the answer on another thread.
  std::future<HttpAnswer> post(const std::string& text) {
    return std::async(std::launch::async, [this, body = clip(text)] {
      return http_request(port_, "POST", "/add", {{"content-type", "application/json"}}, body);
    });
  }

  // As the database does for an insert of `number` that commits.
  bool store(std::uint64_t number) {
    if (!delivery_->claim(number)) return false;
    delivery_->committed(number);
    return true;
  }

  // The "new-clip" events emitted so far, as {text, delivery}.
  std::vector<std::pair<std::string, std::uint64_t>> events() const {
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    for (const auto& event : app_->events()) {
      EXPECT_EQ(event.name, "new-clip");
      EXPECT_TRUE(event.held);  // kept for a page that does not listen yet
      const auto payload = nlohmann::json::parse(event.payload);
      seen.emplace_back(payload.at("text"), payload.at("delivery"));
    }
    return seen;
  }

  bool events_are(const std::vector<std::pair<std::string, std::uint64_t>>& expected) const {
    return wait_for([&] { return events() == expected; });
  }

  static bool still_waiting(std::future<HttpAnswer>& answer) {
    return answer.wait_for(100ms) == std::future_status::timeout;
  }

  shell::Runtime runtime_{4};
  std::shared_ptr<FakeAppHandle> app_ = std::make_shared<FakeAppHandle>();
  std::shared_ptr<intake::ClipDelivery> delivery_;
  std::atomic<int> taken_ = 0;
  std::uint16_t port_ = testing_support::free_port();
  std::optional<intake::ShutdownSender> sender_;
};

TEST_F(ClipDeliveryTest, OkOnlyOnceTheInsertOfItsNumberHasCommitted) {
  start();
  auto answer = post("a");
  ASSERT_TRUE(events_are({{"a", 1}}));
  EXPECT_EQ(app_->events()[0].payload,
            R"({"text":"a","url":"https://example.test/","delivery":1})");
  EXPECT_EQ(taken_, 1);  // the host brings its window forward at once
  EXPECT_TRUE(still_waiting(answer));

  EXPECT_FALSE(delivery_->claim(7));  // a number never given
  ASSERT_TRUE(delivery_->claim(1));
  EXPECT_FALSE(delivery_->claim(1));  // its statement runs: no second one may
  EXPECT_FALSE(delivery_->report_failure(1, "no database"));  // nor may the page give it up
  EXPECT_TRUE(still_waiting(answer));
  delivery_->committed(1);
  const HttpAnswer ok = answer.get();
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, "OK");
  EXPECT_EQ(ok.header("access-control-allow-origin"), "*");
  EXPECT_FALSE(delivery_->claim(1));  // answered already
  EXPECT_EQ(delivery_->waiting(), 0u);
}

TEST_F(ClipDeliveryTest, AnInstanceThatDrainsLetsAConnectionWaitForItsAnswer) {
  start();
  auto answer = post("a");
  ASSERT_TRUE(events_are({{"a", 1}}));
  sender_.reset();  // as a port change stops the old instance
  ASSERT_TRUE(wait_for([&] { return !can_connect(port_); }));
  EXPECT_TRUE(still_waiting(answer));
  store(1);
  EXPECT_EQ(answer.get().body, "OK");
}

TEST_F(ClipDeliveryTest, AFailedInsertOrAPageWithoutDatabaseIsAnswered500WithTheError) {
  start();
  auto failed_insert = post("a");
  ASSERT_TRUE(events_are({{"a", 1}}));
  auto without_database = post("b");
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}}));
  ASSERT_TRUE(delivery_->claim(1));
  delivery_->failed(1, "attempt to write a readonly database");
  EXPECT_TRUE(delivery_->report_failure(2, "unable to open database file"));

  const HttpAnswer failed = failed_insert.get();
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "Failed to store the clip: attempt to write a readonly database");
  EXPECT_EQ(failed.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(failed.header("access-control-allow-origin"), "*");
  EXPECT_EQ(without_database.get().body, "Failed to store the clip: unable to open database file");
  // Neither can be stored afterwards.
  EXPECT_FALSE(delivery_->claim(1));
  EXPECT_FALSE(delivery_->claim(2));
}

TEST_F(ClipDeliveryTest, WithoutAnInsertInTimeTheClipIsAnswered503AndCannotBeStoredLater) {
  start({.wait = 300ms});
  const auto posted = std::chrono::steady_clock::now();
  auto answer = post("a");
  const HttpAnswer refused = answer.get();
  EXPECT_GE(std::chrono::steady_clock::now() - posted, 300ms);
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body,
            "Failed to deliver the clip: the window did not store the clip within 300 ms");
  EXPECT_EQ(refused.header("access-control-allow-origin"), "*");
  EXPECT_EQ(delivery_->waiting(), 0u);
  // The page's insert that comes too late may not run.
  EXPECT_FALSE(delivery_->claim(1));
}

TEST_F(ClipDeliveryTest, AClipWhoseInsertRunsIsNotTimedOut) {
  start({.wait = 300ms});
  auto slow = post("slow");
  ASSERT_TRUE(events_are({{"slow", 1}}));
  auto never = post("never stored");
  ASSERT_TRUE(events_are({{"slow", 1}, {"never stored", 2}}));
  ASSERT_TRUE(delivery_->claim(1));
  // Past the wait: the unclaimed clip is refused, the claimed one waits for its statement.
  EXPECT_EQ(never.get().status, 503u);
  EXPECT_TRUE(still_waiting(slow));
  delivery_->committed(1);
  EXPECT_EQ(slow.get().status, 200u);
}

TEST_F(ClipDeliveryTest, PastTheBoundClipsAreRefusedAtOnceAndNothingIsDropped) {
  start({.max_clips = 2, .max_bytes = 200});
  auto first = post("a");
  auto second = post("b");
  ASSERT_TRUE(wait_for([&] { return delivery_->waiting() == 2; }));
  const HttpAnswer third = post("c").get();
  EXPECT_EQ(third.status, 503u);
  EXPECT_TRUE(third.body.starts_with("Failed to deliver the clip: more than 2 clips"))
      << third.body;
  EXPECT_EQ(events().size(), 2u);
  EXPECT_EQ(taken_, 2);

  // Room again once they are stored; a clip whose event alone is past the bytes is not.
  const auto numbers = events();
  for (const auto& [text, number] : numbers) store(number);
  EXPECT_EQ(first.get().status, 200u);
  EXPECT_EQ(second.get().status, 200u);
  EXPECT_EQ(post(std::string(300, 'x')).get().status, 503u);
  auto fourth = post("d");
  ASSERT_TRUE(events_are({numbers[0], numbers[1], {"d", 3}}));
  store(3);
  EXPECT_EQ(fourth.get().status, 200u);
}

TEST_F(ClipDeliveryTest, AClipWhoseEmitFailsIsKeptAndGoesOutInItsPlace) {
  app_->fail_emit("the event loop is busy");
  start();
  auto first = post("first");
  ASSERT_TRUE(wait_for([&] { return delivery_->waiting() == 1; }));
  EXPECT_TRUE(app_->events().empty());
  EXPECT_TRUE(still_waiting(first));

  app_->fail_emit("");
  auto second = post("second");
  ASSERT_TRUE(events_are({{"first", 1}, {"second", 2}}));
  store(2);
  store(1);
  EXPECT_EQ(first.get().body, "OK");
  EXPECT_EQ(second.get().body, "OK");
}

TEST_F(ClipDeliveryTest, OnlyAFewClipsAreInThePageAtOnceTheRestFollowInOrder) {
  start({.max_in_page = 2});
  std::vector<std::future<HttpAnswer>> answers;
  for (const char* text : {"a", "b", "c", "d"}) {
    answers.push_back(post(text));
    // One after the other, so that the order taken is the order posted.
    ASSERT_TRUE(wait_for([&] { return delivery_->waiting() == answers.size(); }));
  }
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}}));
  store(2);
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}, {"c", 3}}));
  delivery_->claim(1);
  delivery_->failed(1, "disk I/O error");
  store(3);
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}));
  store(4);
  EXPECT_EQ(answers[0].get().status, 500u);
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i].get().status, 200u);
}

TEST_F(ClipDeliveryTest, AReplacedPageGetsWhatTheOldOneLeftUnstoredInOrderButNotWhatRuns) {
  start({.max_in_page = 3});
  std::vector<std::future<HttpAnswer>> answers;
  for (const char* text : {"a", "b", "c", "d"}) {
    answers.push_back(post(text));
    ASSERT_TRUE(wait_for([&] { return delivery_->waiting() == answers.size(); }));
  }
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}, {"c", 3}}));
  store(2);
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}));
  // The page was replaced with the insert of c running and a and d not begun; what the hub held
  // for it is dropped, and a and d go to the new page, in order, under new numbers.
  ASSERT_TRUE(delivery_->claim(3));
  delivery_->page_replaced();
  EXPECT_EQ(app_->discarded(), std::vector<std::string>{"new-clip"});
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"a", 5}, {"d", 6}}));
  // A reloaded page still runs a moment after it was replaced: its report that the bridge did
  // not run the insert of a, and its late insert of d, reach no clip.
  EXPECT_FALSE(delivery_->report_failure(1, "the statement was not run: the page was replaced"));
  EXPECT_FALSE(delivery_->claim(4));
  // The old page's statement commits after all; the new page's insert of it would not run.
  delivery_->committed(3);
  EXPECT_FALSE(delivery_->claim(3));
  for (std::uint64_t number : {5, 6}) EXPECT_TRUE(store(number));
  for (auto& answer : answers) EXPECT_EQ(answer.get().body, "OK");
}

TEST_F(ClipDeliveryTest, AClipWhoseStatementWasNotRunGoesAgainInItsPlaceUnderANewNumber) {
  start({.max_in_page = 2});
  std::vector<std::future<HttpAnswer>> answers;
  for (const char* text : {"a", "b", "c"}) {
    answers.push_back(post(text));
    ASSERT_TRUE(wait_for([&] { return delivery_->waiting() == answers.size(); }));
  }
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}}));
  ASSERT_TRUE(delivery_->claim(2));
  EXPECT_FALSE(delivery_->hand_again(2));  // its statement runs
  EXPECT_FALSE(delivery_->hand_again(9));  // never given

  // The insert of a found its file replaced: a goes to the page again before c, which waits.
  EXPECT_TRUE(delivery_->hand_again(1));
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}, {"a", 4}}));
  // The page's report of the failed insert comes after that, for a number that is gone.
  EXPECT_FALSE(delivery_->report_failure(1, "the database file was deleted or replaced"));
  EXPECT_FALSE(delivery_->claim(1));
  EXPECT_TRUE(still_waiting(answers[0]));

  delivery_->committed(2);
  EXPECT_TRUE(store(4));
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}, {"a", 4}, {"c", 3}}));
  EXPECT_TRUE(store(3));
  for (auto& answer : answers) EXPECT_EQ(answer.get().body, "OK");
}

TEST_F(ClipDeliveryTest, StoppingRefusesNewClipsAndWaitsForTheTakenOnes) {
  start();
  auto taken = post("taken");
  ASSERT_TRUE(events_are({{"taken", 1}}));
  std::promise<void> stopped;
  auto done = stopped.get_future();
  delivery_->stop(5s, [&] { stopped.set_value(); });

  const HttpAnswer refused = post("late").get();
  EXPECT_EQ(refused.status, 503u);
  EXPECT_EQ(refused.body, "Failed to deliver the clip: the program is stopping");
  EXPECT_EQ(done.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(taken_, 1);

  store(1);
  EXPECT_EQ(taken.get().body, "OK");
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST_F(ClipDeliveryTest, AStopRefusesWhatWaitsAfterItsBoundAndWaitsForWhatRuns) {
  start();
  auto waiting = post("waiting");
  ASSERT_TRUE(events_are({{"waiting", 1}}));
  auto running = post("running");
  ASSERT_TRUE(events_are({{"waiting", 1}, {"running", 2}}));
  ASSERT_TRUE(delivery_->claim(2));
  std::promise<void> stopped;
  auto done = stopped.get_future();
  const auto began = std::chrono::steady_clock::now();
  delivery_->stop(300ms, [&] { stopped.set_value(); });
  const HttpAnswer answer = waiting.get();
  EXPECT_EQ(answer.status, 503u);
  EXPECT_EQ(answer.body, "Failed to deliver the clip: the program is stopping");
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
  EXPECT_FALSE(delivery_->claim(1));

  // The statement that runs may still commit: the program does not end before it has.
  EXPECT_EQ(done.wait_for(1500ms), std::future_status::timeout);
  delivery_->committed(2);
  EXPECT_EQ(running.get().body, "OK");
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

// An application whose emit calls back into the keeper, as a listener on the host's side could.
class ReenteringApp : public FakeAppHandle {
 public:
  std::function<void()> on_emit;
  shell::Expected<void> emit_with_options(std::string_view event, std::string payload_json,
                                          shell::EmitOptions options) override {
    if (on_emit) on_emit();
    return FakeAppHandle::emit_with_options(event, std::move(payload_json), options);
  }
};

TEST(ClipDeliveryLocks, TheKeeperCallsTheAppWithoutHoldingItsOwnLock) {
  shell::Runtime runtime{1};
  auto app = std::make_shared<ReenteringApp>();
  auto delivery = std::make_shared<intake::ClipDelivery>(runtime.executor());
  app->on_emit = [delivery] { (void)delivery->waiting(); };  // takes the keeper's lock
  delivery->attach(app);
  auto outcome = std::make_shared<std::promise<intake::ClipOutcome>>();
  auto finished = std::make_shared<std::promise<void>>();
  // On a thread of its own, so that a keeper that deadlocks fails the test instead of hanging it.
  std::thread([delivery, outcome, finished] {
    delivery->take({"a", "u"}, [outcome](intake::ClipOutcome o) { outcome->set_value(o); });
    delivery->page_replaced();
    finished->set_value();
  }).detach();
  ASSERT_EQ(finished->get_future().wait_for(5s), std::future_status::ready);
  EXPECT_EQ(app->event_count(), 2u);
  ASSERT_TRUE(delivery->claim(2));
  delivery->committed(2);
  EXPECT_EQ(outcome->get_future().get().kind, intake::ClipOutcome::Kind::kStored);
}

}  // namespace
