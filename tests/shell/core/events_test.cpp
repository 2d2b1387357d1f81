/*
 * Tests EventHub, which routes JSON payloads emitted under an event name to listeners registered
 * by name and webview label. Each delivery goes to a callback given at construction, which here
 * appends to deliveries_ for inspection. An emit reaches every current listener of its name, in
 * order. With hold_until_listened, events emitted before any listener are queued, bounded by count
 * and by bytes with the oldest dropped, and are handed only to the first listener. Names are
 * limited to a character set and payloads must parse as JSON. EventPlugin exposes listen and
 * unlisten as page commands.
 */
#include "shell/core/events.hpp"

#include <gtest/gtest.h>

#include <map>
#include <thread>
#include <vector>

#include "shell/core/core_plugins.hpp"

namespace shell {
namespace {

class Events : public ::testing::Test {
 protected:
  // The tests read deliveries_ right after emit returns, so they expect the callback to run within
  // emit.
  EventHub hub_{[this](EventDelivery delivery) { deliveries_.push_back(std::move(delivery)); }};
  std::vector<EventDelivery> deliveries_;

  // Collects the payloads delivered to one handler number, in delivery order.
  std::vector<std::string> payloads_for(std::uint64_t handler) const {
    std::vector<std::string> payloads;
    for (const auto& d : deliveries_) {
      if (d.handler == handler) payloads.push_back(d.payload_json);
    }
    return payloads;
  }
};

TEST_F(Events, EveryListenerOfTheNameGetsEveryEventInOrder) {
  // listen returns a listener id; two listeners with the same name and webview still get distinct
  // ids. The third argument is the caller's handler number, which each delivery echoes.
  auto first = hub_.listen("new-clip", "main", 1);
  auto second = hub_.listen("new-clip", "main", 2);
  auto other = hub_.listen("other", "main", 3);
  ASSERT_TRUE(first && second && other);
  EXPECT_NE(*first, *second);

  for (int i = 0; i < 3; ++i) ASSERT_TRUE(hub_.emit("new-clip", std::to_string(i)).has_value());
  EXPECT_EQ(payloads_for(1), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(payloads_for(2), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_TRUE(payloads_for(3).empty());
  EXPECT_EQ(deliveries_.front().event, "new-clip");
  EXPECT_EQ(deliveries_.front().listener_id, *first);
  EXPECT_EQ(deliveries_.front().webview_label, "main");
}

TEST_F(Events, UnlistenAndAGonePageStopDelivery) {
  auto kept = hub_.listen("e", "main", 1);
  auto dropped = hub_.listen("e", "main", 2);
  auto reloaded = hub_.listen("e", "side", 3);
  ASSERT_TRUE(hub_.unlisten("e", *dropped).has_value());
  // Unlistening an id that was never registered is expected to succeed without effect; only a bad
  // event name makes unlisten fail.
  ASSERT_TRUE(hub_.unlisten("e", 999).has_value());  // not registered: nothing happens
  // forget_webview drops every listener registered under that webview label.
  hub_.forget_webview("side");
  ASSERT_TRUE(hub_.emit("e", "1").has_value());
  EXPECT_EQ(payloads_for(1).size(), 1u);
  EXPECT_TRUE(payloads_for(2).empty());
  EXPECT_TRUE(payloads_for(3).empty());
  (void)kept;
  (void)reloaded;
}

TEST_F(Events, EventNamesAreLimited) {
  for (const char* good : {"new-clip", "a/b:c_d-1", "X"}) {
    EXPECT_TRUE(hub_.emit(good, "null").has_value()) << good;
    EXPECT_TRUE(hub_.listen(good, "main", 1).has_value()) << good;
  }
  // The empty name is refused, and so are blanks, dots, quotes, semicolons and non-ASCII letters,
  // for emit, listen and unlisten alike.
  for (const char* bad : {"", "new clip", "new.clip", "ë", "a\"b", "x;y"}) {
    EXPECT_FALSE(hub_.emit(bad, "null").has_value()) << bad;
    EXPECT_FALSE(hub_.listen(bad, "main", 1).has_value()) << bad;
    EXPECT_FALSE(hub_.unlisten(bad, 1).has_value()) << bad;
  }
}

TEST_F(Events, PayloadMustBeJson) {
  ASSERT_TRUE(hub_.listen("e", "main", 1).has_value());
  // A truncated object and an empty payload both fail, and neither reaches the registered
  // listener.
  EXPECT_FALSE(hub_.emit("e", "{\"text\":").has_value());
  EXPECT_FALSE(hub_.emit("e", "").has_value());
  EXPECT_TRUE(deliveries_.empty());
}

// Without the hold option, an event emitted while nobody listens is lost.
TEST_F(Events, WithoutHoldingAnEventBeforeTheFirstListenerReachesNobody) {
  ASSERT_TRUE(hub_.emit("new-clip", "1").has_value());
  ASSERT_TRUE(hub_.listen("new-clip", "main", 1).has_value());
  EXPECT_TRUE(deliveries_.empty());
}

// The held "1" and "2" go to listener 1 when it registers. Listener 2 registers later and sees
// only the fresh "3". The held "other" event stays queued because no one listens to that name.
TEST_F(Events, HeldEventsGoInOrderToTheFirstListenerOnly) {
  const EmitOptions hold{.hold_until_listened = true, .limits = {}};
  ASSERT_TRUE(hub_.emit("new-clip", "1", hold).has_value());
  ASSERT_TRUE(hub_.emit("new-clip", "2", hold).has_value());
  ASSERT_TRUE(hub_.emit("other", "9", hold).has_value());
  ASSERT_TRUE(hub_.listen("new-clip", "main", 1).has_value());
  ASSERT_TRUE(hub_.listen("new-clip", "main", 2).has_value());
  ASSERT_TRUE(hub_.emit("new-clip", "3", hold).has_value());

  EXPECT_EQ(payloads_for(1), (std::vector<std::string>{"1", "2", "3"}));
  EXPECT_EQ(payloads_for(2), (std::vector<std::string>{"3"}));
}

TEST_F(Events, DiscardingDropsOnlyTheHeldEventsOfItsName) {
  const EmitOptions hold{.hold_until_listened = true, .limits = {}};
  ASSERT_TRUE(hub_.emit("new-clip", "1", hold).has_value());
  ASSERT_TRUE(hub_.emit("other", "9", hold).has_value());
  hub_.discard_held("new-clip");
  // Discarding a name with nothing held is expected to be a no-op.
  hub_.discard_held("never-held");
  ASSERT_TRUE(hub_.emit("new-clip", "2", hold).has_value());
  ASSERT_TRUE(hub_.listen("new-clip", "main", 1).has_value());
  ASSERT_TRUE(hub_.listen("other", "main", 2).has_value());
  EXPECT_EQ(payloads_for(1), (std::vector<std::string>{"2"}));
  EXPECT_EQ(payloads_for(2), (std::vector<std::string>{"9"}));
}

// By count, with max_events 2, "1" is dropped when "3" arrives. By bytes, each quoted payload is 4
// bytes, so 8 bytes hold two of them and "aa" is dropped when "cc" arrives.
TEST_F(Events, HoldingDropsTheOldestPastTheBounds) {
  EmitOptions by_count{.hold_until_listened = true, .limits = {.max_events = 2, .max_bytes = 100}};
  for (const char* p : {"1", "2", "3"}) ASSERT_TRUE(hub_.emit("count", p, by_count).has_value());
  EmitOptions by_bytes{.hold_until_listened = true, .limits = {.max_events = 100, .max_bytes = 8}};
  for (const char* p : {"aa", "bb", "cc"})
    ASSERT_TRUE(hub_.emit("bytes", std::string("\"") + p + "\"", by_bytes).has_value());

  ASSERT_TRUE(hub_.listen("count", "main", 1).has_value());
  ASSERT_TRUE(hub_.listen("bytes", "main", 2).has_value());
  EXPECT_EQ(payloads_for(1), (std::vector<std::string>{"2", "3"}));
  EXPECT_EQ(payloads_for(2), (std::vector<std::string>{"\"bb\"", "\"cc\""}));
}

// Only each thread's own order is checked. next maps a thread number to the i value expected next,
// so each thread's payloads must arrive as 0, 1, 2 and so on.
TEST_F(Events, EmissionsFromManyThreadsKeepEachThreadsOrder) {
  ASSERT_TRUE(hub_.listen("e", "main", 1).has_value());
  constexpr int kThreads = 4;
  constexpr int kEach = 500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < kEach; ++i) {
        (void)hub_.emit("e", nlohmann::json{{"t", t}, {"i", i}}.dump());
      }
    });
  }
  for (auto& thread : threads) thread.join();

  ASSERT_EQ(deliveries_.size(), std::size_t{kThreads * kEach});
  std::map<int, int> next;
  for (const auto& d : deliveries_) {
    auto payload = nlohmann::json::parse(d.payload_json);
    EXPECT_EQ(payload["i"].get<int>(), next[payload["t"].get<int>()]++);
  }
}

// The page's subscription calls, through the event plugin.
class EventCommands : public Events {
 protected:
  // Invokes one event-plugin command as window and webview main and captures its answer through
  // the responder. If no answer came before invoke returned, the result is the error "no answer".
  CommandResult call(std::string_view command, nlohmann::json args) {
    std::optional<CommandResult> answer;
    plugin_.invoke(command,
                   CommandCall("plugin:event|" + std::string(command), std::move(args), {}, "main",
                               "main", [&](CommandResult r) { answer = std::move(r); }));
    return answer.value_or(Error("no answer"));
  }
  EventPlugin plugin_{hub_};
};

TEST_F(EventCommands, ListenAnswersTheIdThatUnlistenTakes) {
  CommandResult id =
      call("listen", {{"event", "new-clip"}, {"target", {{"kind", "Any"}}}, {"handler", 42}});
  ASSERT_TRUE(id.has_value()) << id.error();
  ASSERT_TRUE(id->value().is_number_unsigned());
  ASSERT_TRUE(hub_.emit("new-clip", R"({"text":"a","url":"b"})").has_value());
  ASSERT_EQ(payloads_for(42).size(), 1u);
  EXPECT_EQ(deliveries_.back().listener_id, id->value().get<std::uint64_t>());

  ASSERT_TRUE(call("unlisten", {{"event", "new-clip"}, {"eventId", id->value()}}).has_value());
  ASSERT_TRUE(hub_.emit("new-clip", "{}").has_value());
  EXPECT_EQ(payloads_for(42).size(), 1u);
}

TEST_F(EventCommands, MalformedSubscriptionsAreRejected) {
  // A listen without a handler, one with a bad name and one with a Window target are all refused.
  // So is an unlisten whose eventId is a string, and emit_to is expected to answer with "not
  // supported".
  EXPECT_FALSE(call("listen", {{"event", "new-clip"}, {"target", {{"kind", "Any"}}}}).has_value());
  EXPECT_FALSE(
      call("listen", {{"event", "bad name"}, {"target", {{"kind", "Any"}}}, {"handler", 1}})
          .has_value());
  EXPECT_FALSE(
      call("listen",
           {{"event", "e"}, {"target", {{"kind", "Window"}, {"label", "main"}}}, {"handler", 1}})
          .has_value());
  EXPECT_FALSE(call("unlisten", {{"event", "e"}, {"eventId", "1"}}).has_value());
  EXPECT_NE(call("emit_to", {{"event", "e"}}).error().find("not supported"), std::string::npos);
}

}  // namespace
}  // namespace shell
