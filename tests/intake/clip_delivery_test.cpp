#include "intake/clip_delivery.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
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
    app_->manage(delivery_);
    delivery_->attach(app_);
    sender_ = intake::start_intake_server(runtime_.executor(), app_, port_);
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

  // The "new-clip" events emitted so far, as {text, delivery}.
  std::vector<std::pair<std::string, std::uint64_t>> events() const {
    std::vector<std::pair<std::string, std::uint64_t>> seen;
    for (const auto& event : app_->events()) {
      EXPECT_EQ(event.name, "new-clip");
      EXPECT_TRUE(event.held);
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
  std::uint16_t port_ = testing_support::free_port();
  std::optional<intake::ShutdownSender> sender_;
};

TEST_F(ClipDeliveryTest, OkOnlyOnceThePageReportsTheClipStored) {
  start();
  auto answer = post("a");
  ASSERT_TRUE(events_are({{"a", 1}}));
  EXPECT_EQ(app_->events()[0].payload,
            R"({"text":"a","url":"https://example.test/","delivery":1})");
  // The window comes forward at once; the answer waits for the page.
  EXPECT_TRUE(wait_for([&] { return app_->window_requests().size() == 2; }));
  EXPECT_TRUE(still_waiting(answer));

  EXPECT_FALSE(delivery_->report(7, std::nullopt));  // a number never given
  EXPECT_TRUE(delivery_->report(1, std::nullopt));
  const HttpAnswer ok = answer.get();
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, "OK");
  EXPECT_EQ(ok.header("access-control-allow-origin"), "*");
  EXPECT_FALSE(delivery_->report(1, std::nullopt));  // answered already
  EXPECT_EQ(delivery_->waiting(), 0u);
}

TEST_F(ClipDeliveryTest, AnInstanceThatDrainsLetsAConnectionWaitForItsAnswer) {
  start();
  auto answer = post("a");
  ASSERT_TRUE(events_are({{"a", 1}}));
  sender_.reset();  // as a port change stops the old instance
  ASSERT_TRUE(wait_for([&] { return !can_connect(port_); }));
  EXPECT_TRUE(still_waiting(answer));
  delivery_->report(1, std::nullopt);
  EXPECT_EQ(answer.get().body, "OK");
}

TEST_F(ClipDeliveryTest, AFailedInsertIsAnswered500WithTheStorageError) {
  start();
  auto answer = post("a");
  ASSERT_TRUE(events_are({{"a", 1}}));
  delivery_->report(1, "attempt to write a readonly database");
  const HttpAnswer failed = answer.get();
  EXPECT_EQ(failed.status, 500u);
  EXPECT_EQ(failed.body, "Failed to store the clip: attempt to write a readonly database");
  EXPECT_EQ(failed.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(failed.header("access-control-allow-origin"), "*");
}

TEST_F(ClipDeliveryTest, WithoutAPageThatStoresItTheClipIsAnswered503AfterTheWait) {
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
  // A report that comes too late changes nothing.
  EXPECT_FALSE(delivery_->report(1, std::nullopt));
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

  // Room again once the page has reported; a clip whose event alone is past the bytes is not.
  const auto numbers = events();
  for (const auto& [text, number] : numbers) delivery_->report(number, std::nullopt);
  EXPECT_EQ(first.get().status, 200u);
  EXPECT_EQ(second.get().status, 200u);
  EXPECT_EQ(post(std::string(300, 'x')).get().status, 503u);
  auto fourth = post("d");
  ASSERT_TRUE(events_are({numbers[0], numbers[1], {"d", 3}}));
  delivery_->report(3, std::nullopt);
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
  delivery_->report(2, std::nullopt);
  delivery_->report(1, std::nullopt);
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
  delivery_->report(2, std::nullopt);
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}, {"c", 3}}));
  delivery_->report(1, "disk I/O error");
  delivery_->report(3, std::nullopt);
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}));
  delivery_->report(4, std::nullopt);
  EXPECT_EQ(answers[0].get().status, 500u);
  for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i].get().status, 200u);
}

TEST_F(ClipDeliveryTest, AReplacedPageGetsWhatTheOldOneDidNotReportInOrder) {
  start({.max_in_page = 3});
  std::vector<std::future<HttpAnswer>> answers;
  for (const char* text : {"a", "b", "c", "d"}) {
    answers.push_back(post(text));
    ASSERT_TRUE(wait_for([&] { return delivery_->waiting() == answers.size(); }));
  }
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}, {"c", 3}}));
  delivery_->report(2, std::nullopt);
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}}));

  // The page died with a, c and d unreported; what the hub held for it goes first.
  delivery_->page_replaced();
  EXPECT_EQ(app_->discarded(), std::vector<std::string>{"new-clip"});
  ASSERT_TRUE(events_are({{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"a", 1}, {"c", 3}, {"d", 4}}));
  for (std::uint64_t number : {1, 3, 4}) delivery_->report(number, std::nullopt);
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

  delivery_->report(1, std::nullopt);
  EXPECT_EQ(taken.get().body, "OK");
  EXPECT_EQ(done.wait_for(5s), std::future_status::ready);
}

TEST_F(ClipDeliveryTest, AStopRefusesWhatIsStillWaitingAfterItsBound) {
  start();
  auto taken = post("taken");
  ASSERT_TRUE(events_are({{"taken", 1}}));
  std::promise<void> stopped;
  const auto began = std::chrono::steady_clock::now();
  delivery_->stop(300ms, [&] { stopped.set_value(); });
  const HttpAnswer answer = taken.get();
  EXPECT_EQ(answer.status, 503u);
  EXPECT_EQ(answer.body, "Failed to deliver the clip: the program is stopping");
  EXPECT_EQ(stopped.get_future().wait_for(5s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 300ms);
}

}  // namespace
