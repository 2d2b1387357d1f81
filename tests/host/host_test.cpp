/*
 * Tests the host layer through fakes: command dispatch against a registry holding a ServerState
 * and a ClipDelivery, tray menu and tray icon handling, window events, and the setup hook that
 * starts the intake server and builds the tray. FakeAppHandle records every window request,
 * emitted event, discard and exit code, so each test drives a handler and then compares those
 * records. FakeApp wraps such a handle, supplies an icon and records the tray it is given. Setup
 * tests use real sockets on a free port and stop the started server by dropping its shutdown
 * sender.
 */
#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "host/dispatch.hpp"
#include "host/setup.hpp"
#include "host/window_and_tray.hpp"
#include "intake/clip_delivery.hpp"
#include "intake/server_state.hpp"
#include "shell/core/app.hpp"
#include "shell/core/runtime.hpp"
#include "tests/support/fake_app_handle.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/taken_clip.hpp"
#include "tests/support/wait_for.hpp"

namespace {

using testing_support::FakeAppHandle;
using Requests = std::vector<std::string>;
using testing_support::make_delivery;
using testing_support::take;

// Makes calls the way the bridge hands them to the application's command handler.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    // The call is bound to this registry, and the dispatched commands find the server state and
    // the delivery through it.
    states_.manage(state_);
    states_.manage(delivery_);
  }

  struct Outcome {
    bool handled;
    std::future<shell::CommandResult> answer;
  };

  Outcome dispatch(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    // The promise is shared because a lambda holding a std::promise by value could not be copied.
    auto promise = std::make_shared<std::promise<shell::CommandResult>>();
    auto answer = promise->get_future();
    shell::CommandCall call(name, std::move(args), {}, "main", "main",
                            [promise](shell::CommandResult result) { promise->set_value(result); });
    call.bind(app_, &states_, nullptr, {});
    // An unhandled name may leave the answer unset, so its future is never read.
    return {host::dispatch_command(call), std::move(answer)};
  }

  // Must stay declared before state_, which receives it in its initializer; members are built in
  // declaration order.
  std::shared_ptr<intake::ClipDelivery> delivery_ = make_delivery();
  std::shared_ptr<intake::ServerState> state_ =
      std::make_shared<intake::ServerState>(shell::Runtime::shared().executor(), delivery_);
  shell::StateRegistry states_;
  std::shared_ptr<FakeAppHandle> app_ = std::make_shared<FakeAppHandle>();
};

TEST_F(DispatchTest, GetCurrentPortAnswersTheStoredPortAsANumber) {
  // The extra argument is ignored. The state built without a port holds 1234, and it comes back as
  // a JSON number.
  auto first = dispatch("get_current_port", {{"ignored", true}});
  ASSERT_TRUE(first.handled);
  EXPECT_EQ(first.answer.get()->value().dump(), "1234");
  // After install the same command reports the new port, 8080.
  state_->install(intake::make_shutdown_channel().sender, 8080);
  EXPECT_EQ(dispatch("get_current_port").answer.get()->value().dump(), "8080");
}

TEST_F(DispatchTest, ReportClipAnswersAClipThePageCouldNotStore) {
  // These become deliveries 1 and 2; claiming 2 marks its insert as running, so a later report for
  // it cannot fail it.
  auto given_up = take(*delivery_, "no database");
  auto running = take(*delivery_, "its insert runs");
  ASSERT_TRUE(delivery_->claim(2));
  auto outcome =
      dispatch("report_clip", {{"delivery", 1}, {"error", "unable to open database file"}});
  ASSERT_TRUE(outcome.handled);
  EXPECT_TRUE(outcome.answer.get().has_value());
  const auto not_stored = given_up.get();
  EXPECT_EQ(not_stored.kind, intake::ClipOutcome::Kind::kFailed);
  EXPECT_EQ(not_stored.reason, "unable to open database file");

  // The database's word counts for a clip whose insert runs, and a report after it changes
  // nothing; neither is an error of the page.
  EXPECT_TRUE(dispatch("report_clip", {{"delivery", 2}, {"error", "e"}}).answer.get().has_value());
  delivery_->committed(2);
  EXPECT_EQ(running.get().kind, intake::ClipOutcome::Kind::kStored);
  EXPECT_TRUE(dispatch("report_clip", {{"delivery", 1}, {"error", "e"}}).answer.get().has_value());
}

TEST_F(DispatchTest, ReportClipRefusesReportsThatSayNothingClear) {
  for (const nlohmann::json& args : {
           // Cases: no fields, delivery as a string, a negative delivery, no error, the error
           // under rowId, and a numeric error. Each must fail with a message naming report_clip.
           nlohmann::json::object(),
           nlohmann::json{{"delivery", "1"}, {"error", "e"}},
           nlohmann::json{{"delivery", -1}, {"error", "e"}},
           nlohmann::json{{"delivery", 1}},
           nlohmann::json{{"delivery", 1}, {"rowId", 1}},
           nlohmann::json{{"delivery", 1}, {"error", 5}},
       }) {
    const auto result = dispatch("report_clip", args).answer.get();
    ASSERT_FALSE(result.has_value()) << args.dump();
    EXPECT_NE(result.error().find("report_clip"), std::string::npos) << result.error();
  }
}

TEST_F(DispatchTest, OtherNamesAreNotTheDispatchers) {
  // Names are matched exactly and case-sensitively.
  for (const char* name : {"Get_current_port", "get_current_port ", "change_ports", "", "open"}) {
    auto outcome = dispatch(name);
    EXPECT_FALSE(outcome.handled) << name;
  }
}

TEST_F(DispatchTest, ChangePortToTheSamePortAnswersUnchanged) {
  // The fixture's state already holds 1234, so no server is moved.
  auto outcome = dispatch("change_port", {{"newPort", 1234}});
  ASSERT_TRUE(outcome.handled);
  const auto result = outcome.answer.get();
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(result->value(), "ポート番号は変更されていません");
}

TEST_F(DispatchTest, ChangePortRefusesUndecodablePortsAndChangesNothing) {
  // A string, a fraction, a negative, 70000 and a missing field each fail to decode as a port in
  // range.
  for (const nlohmann::json& args :
       {nlohmann::json{{"newPort", "1234"}}, nlohmann::json{{"newPort", 1234.5}},
        nlohmann::json{{"newPort", -1}}, nlohmann::json{{"newPort", 70000}},
        nlohmann::json::object()}) {
    auto outcome = dispatch("change_port", args);
    ASSERT_TRUE(outcome.handled);
    const auto result = outcome.answer.get();
    ASSERT_FALSE(result.has_value()) << args.dump();
    EXPECT_NE(result.error().find("newPort"), std::string::npos) << result.error();
    EXPECT_NE(result.error().find("change_port"), std::string::npos) << result.error();
  }
  // No sender was installed and the port is unchanged, so nothing reached the server.
  EXPECT_FALSE(state_->take_sender().has_value());
  EXPECT_EQ(state_->port(), 1234);
}

TEST(TrayMenu, ToggleShowsAHiddenWindowAndHidesAShownOne) {
  auto app = std::make_shared<FakeAppHandle>();
  // The fake's main window starts hidden, so the first toggle shows and focuses it and the second
  // sees it shown and hides it.
  host::handle_tray_menu_event(*app, "toggle");
  EXPECT_EQ(app->window_requests(), (Requests{"show main", "set_focus main"}));
  host::handle_tray_menu_event(*app, "toggle");
  EXPECT_EQ(app->window_requests(), (Requests{"show main", "set_focus main", "hide main"}));
}

TEST(TrayMenu, AFailedVisibilityQuestionCountsAsHidden) {
  auto app = std::make_shared<FakeAppHandle>();
  // A visibility query that fails counts as hidden, so toggle shows the window.
  app->set_visible(std::nullopt);
  host::handle_tray_menu_event(*app, "toggle");
  EXPECT_EQ(app->window_requests(), (Requests{"show main", "set_focus main"}));
}

TEST(TrayMenu, QuitExitsWithZeroAndOtherItemsDoNothing) {
  auto app = std::make_shared<FakeAppHandle>();
  // Ids must match exactly; these near misses make no window request and set no exit code.
  for (const char* id : {"Toggle", "quit ", "", "show"}) host::handle_tray_menu_event(*app, id);
  EXPECT_TRUE(app->window_requests().empty());
  EXPECT_FALSE(app->exit_code().has_value());
  // No delivery is managed and no clip is pending, so quit sets the exit code before returning.
  host::handle_tray_menu_event(*app, "quit");
  EXPECT_EQ(app->exit_code(), 0);

  auto windowless = std::make_shared<FakeAppHandle>();
  // With no main window, toggle has nothing to act on and records no request.
  windowless->remove_main_window();
  host::handle_tray_menu_event(*windowless, "toggle");
  EXPECT_TRUE(windowless->window_requests().empty());
}

TEST(TrayIcon, OnlyALeftButtonReleaseShowsTheWindow) {
  using Event = shell::TrayIconEvent;
  // Each of these differs from a left-button click release in its kind, button or state.
  const std::vector<Event> ignored = {
      {Event::Kind::kClick, Event::Button::kLeft, Event::ButtonState::kDown},
      {Event::Kind::kClick, Event::Button::kRight, Event::ButtonState::kUp},
      {Event::Kind::kClick, Event::Button::kMiddle, Event::ButtonState::kUp},
      {Event::Kind::kDoubleClick, Event::Button::kLeft, Event::ButtonState::kUp},
      {Event::Kind::kEnter, Event::Button::kLeft, Event::ButtonState::kUp},
      {Event::Kind::kMove, Event::Button::kLeft, Event::ButtonState::kUp},
      {Event::Kind::kLeave, Event::Button::kLeft, Event::ButtonState::kUp},
  };
  auto app = std::make_shared<FakeAppHandle>();
  for (const auto& event : ignored) host::handle_tray_icon_event(*app, event);
  EXPECT_TRUE(app->window_requests().empty());

  // Not a toggle: a shown window stays shown and comes forward.
  const Event release{Event::Kind::kClick, Event::Button::kLeft, Event::ButtonState::kUp};
  host::handle_tray_icon_event(*app, release);
  host::handle_tray_icon_event(*app, release);
  EXPECT_EQ(app->window_requests(),
            (Requests{"show main", "set_focus main", "show main", "set_focus main"}));
}

TEST(WindowEvents, ANewPageOfMainGetsTheClipsNotReported) {
  auto app = std::make_shared<FakeAppHandle>();
  auto delivery = make_delivery();
  app->manage(delivery);
  // Once attached, the delivery emits each taken clip to the app as an event; this take emits the
  // first.
  delivery->attach(app);
  auto taken = take(*delivery, "taken");
  ASSERT_EQ(app->event_count(), 1u);

  auto window = app->get_window("main");
  // Focus and destruction do not replace the page, so nothing is resent.
  for (auto kind : {shell::WindowEvent::Kind::kFocused, shell::WindowEvent::Kind::kDestroyed}) {
    shell::WindowEvent other(kind);
    host::redeliver_to_new_page(*delivery, *window, other);
  }
  EXPECT_EQ(app->event_count(), 1u);
  shell::WindowEvent replaced(shell::WindowEvent::Kind::kPageReplaced);
  // A replaced page is sent the pending clip again with the same payload, and the handle records
  // one discard, of new-clip.
  host::redeliver_to_new_page(*delivery, *window, replaced);
  ASSERT_EQ(app->event_count(), 2u);
  EXPECT_EQ(app->events()[1].payload, app->events()[0].payload);
  EXPECT_EQ(app->discarded(), std::vector<std::string>{"new-clip"});
}

TEST(WindowEvents, ACloseRequestHidesInsteadOfClosing) {
  auto app = std::make_shared<FakeAppHandle>();
  auto window = app->get_window("main");
  shell::WindowEvent focused(shell::WindowEvent::Kind::kFocused);
  // Focus leaves the window alone; only a close request acts.
  host::handle_window_event(*window, focused);
  EXPECT_TRUE(app->window_requests().empty());

  shell::WindowEvent close(shell::WindowEvent::Kind::kCloseRequested);
  host::handle_window_event(*window, close);
  // Instead of closing, the window is kept and only hidden.
  EXPECT_TRUE(close.close_prevented());
  EXPECT_EQ(app->window_requests(), (Requests{"hide main"}));
}

// An application as the setup hook sees it, with an icon and a tray that is only recorded.
class FakeApp : public shell::App {
 public:
  // Width and height are fixed at 16 whatever the vector holds; FailsWithoutADefaultWindowIcon
  // passes no bytes at all.
  explicit FakeApp(std::vector<std::uint8_t> icon) : icon_(std::move(icon)) {
    context_.default_window_icon = {icon_, 16, 16};
  }
  shell::AppHandlePtr handle() override { return handle_; }
  const shell::AppContext& context() const override { return context_; }
  // Always succeeds and keeps the tray for inspection, so any setup failure comes from elsewhere.
  shell::Expected<void> create_tray(shell::TrayIcon tray) override {
    tray_ = std::move(tray);
    return {};
  }

  std::shared_ptr<FakeAppHandle> handle_ = std::make_shared<FakeAppHandle>();
  std::optional<shell::TrayIcon> tray_;

 private:
  std::vector<std::uint8_t> icon_;
  shell::AppContext context_;
};

TEST(Setup, StartsTheIntakeServerOnTheStoredPortAndBuildsTheTray) {
  // 16 * 16 * 4 is 1024 RGBA bytes. Filling them with i modulo 256 runs 0 to 255 four times, so a
  // reordered or zeroed copy would not match.
  std::vector<std::uint8_t> icon(16 * 16 * 4);
  for (std::size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<std::uint8_t>(i);
  FakeApp app(icon);
  auto state = std::make_shared<intake::ServerState>(shell::Runtime::shared().executor(),
                                                     make_delivery(), testing_support::free_port());

  // The server comes up in the background, so the test polls until the stored port accepts a
  // connection.
  ASSERT_TRUE(host::setup_app(app, state).has_value());
  EXPECT_TRUE(
      testing_support::wait_for([&] { return testing_support::can_connect(state->port()); }));
  // A present sender shows that setup installed the shutdown sender of the instance it started.
  std::optional<intake::ShutdownSender> sender = state->take_sender();
  EXPECT_TRUE(sender.has_value());

  ASSERT_TRUE(app.tray_.has_value());
  EXPECT_EQ(app.tray_->rgba, icon);
  EXPECT_EQ(app.tray_->width, 16u);
  EXPECT_TRUE(app.tray_->menu_on_left_click);
  // Two enabled items, toggle then quit, carrying the texts shown.
  ASSERT_EQ(app.tray_->menu.size(), 2u);
  EXPECT_EQ(app.tray_->menu[0].id, "toggle");
  EXPECT_EQ(app.tray_->menu[0].text, "表示 / 非表示 ウィンドウ");
  EXPECT_EQ(app.tray_->menu[1].id, "quit");
  EXPECT_EQ(app.tray_->menu[1].text, "終了");
  EXPECT_TRUE(app.tray_->menu[0].enabled && app.tray_->menu[1].enabled);

  // Dropping the stored sender stops the instance the setup started.
  sender.reset();
}

TEST(Setup, HandsTheWindowToTheDeliveryOfClipsWhichBringsItForward) {
  FakeApp app(std::vector<std::uint8_t>(16 * 16 * 4));
  auto delivery = make_delivery();
  app.handle_->manage(delivery);
  auto state = std::make_shared<intake::ServerState>(shell::Runtime::shared().executor(), delivery,
                                                     testing_support::free_port());
  ASSERT_TRUE(host::setup_app(app, state).has_value());
  ASSERT_TRUE(
      testing_support::wait_for([&] { return testing_support::can_connect(state->port()); }));

  // The request does not return until the clip is settled, so it runs on its own thread while the
  // test plays the page.
  auto answer = std::async(std::launch::async, [&] {
    return testing_support::http_request(state->port(), "POST", "/add",
                                         {{"content-type", "application/json"}},
                                         R"({"text":"a","url":"b"})");
  });
  ASSERT_TRUE(testing_support::wait_for([&] { return app.handle_->event_count() == 1; }));
  // The page is handed the clip with its delivery number, 1, added.
  EXPECT_EQ(app.handle_->events()[0].payload, R"({"text":"a","url":"b","delivery":1})");
  EXPECT_TRUE(testing_support::wait_for([&] {
    return app.handle_->window_requests() == Requests{"show main", "set_focus main"};
  }));
  // Claiming and committing delivery 1 settles the clip, which releases the HTTP answer OK.
  ASSERT_TRUE(delivery->claim(1));
  delivery->committed(1);
  EXPECT_EQ(answer.get().body, "OK");
  // The returned sender is dropped at once, which stops the started server.
  state->take_sender();
}

TEST(Setup, FailsWithoutADefaultWindowIcon) {
  // With no icon bytes, setup_app returns an error instead of building the tray.
  FakeApp app({});
  auto state = std::make_shared<intake::ServerState>(shell::Runtime::shared().executor(),
                                                     make_delivery(), testing_support::free_port());
  EXPECT_FALSE(host::setup_app(app, state).has_value());
}

}  // namespace
