/*
 * Tests the handlers for tray menu items, tray icon clicks and window events through
 * FakeAppHandle, which records window requests, emitted events, discards and the exit code. Menu
 * ids and icon events must match exactly, a failed visibility query counts as hidden, a replaced
 * page is sent the clips still pending, and a close request hides the window instead of closing
 * it.
 */
#include "host/window_and_tray.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "intake/clip_delivery.hpp"
#include "tests/support/fake_app_handle.hpp"
#include "tests/support/taken_clip.hpp"

namespace {

using testing_support::FakeAppHandle;
using Requests = std::vector<std::string>;
using testing_support::make_delivery;
using testing_support::take;

TEST(TrayMenu, ToggleShowsAHiddenWindowAndHidesAShownOne) {
  auto app = std::make_shared<FakeAppHandle>();
  // The fake's window starts hidden, so toggle shows and focuses it; the next toggle sees it shown
  // and hides it.
  host::handle_tray_menu_event(*app, "toggle");
  EXPECT_EQ(app->window_requests(), (Requests{"show main", "set_focus main"}));
  host::handle_tray_menu_event(*app, "toggle");
  EXPECT_EQ(app->window_requests(), (Requests{"show main", "set_focus main", "hide main"}));
}

TEST(TrayMenu, AFailedVisibilityQuestionCountsAsHidden) {
  auto app = std::make_shared<FakeAppHandle>();
  // With visibility unknown, toggle shows rather than hides.
  app->set_visible(std::nullopt);
  host::handle_tray_menu_event(*app, "toggle");
  EXPECT_EQ(app->window_requests(), (Requests{"show main", "set_focus main"}));
}

TEST(TrayMenu, QuitExitsWithZeroAndOtherItemsDoNothing) {
  auto app = std::make_shared<FakeAppHandle>();
  // Near misses of the two ids, differing in case, a trailing space or the word itself, do
  // nothing.
  for (const char* id : {"Toggle", "quit ", "", "show"}) host::handle_tray_menu_event(*app, id);
  EXPECT_TRUE(app->window_requests().empty());
  EXPECT_FALSE(app->exit_code().has_value());
  // Nothing is pending, so quit sets exit code 0 before returning.
  host::handle_tray_menu_event(*app, "quit");
  EXPECT_EQ(app->exit_code(), 0);

  auto windowless = std::make_shared<FakeAppHandle>();
  // With no main window, toggle makes no request.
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
  // Once attached, the delivery emits each taken clip to the app as an event.
  delivery->attach(app);
  auto taken = take(*delivery, "taken");
  ASSERT_EQ(app->event_count(), 1u);

  auto window = app->get_window("main");
  // Neither focus nor destruction replaces the page, so nothing is resent.
  for (auto kind : {shell::WindowEvent::Kind::kFocused, shell::WindowEvent::Kind::kDestroyed}) {
    shell::WindowEvent other(kind);
    host::redeliver_to_new_page(*delivery, *window, other);
  }
  EXPECT_EQ(app->event_count(), 1u);
  shell::WindowEvent replaced(shell::WindowEvent::Kind::kPageReplaced);
  host::redeliver_to_new_page(*delivery, *window, replaced);
  ASSERT_EQ(app->event_count(), 2u);
  // The resent clip keeps its text and url but carries a new delivery number, 2 instead of 1.
  EXPECT_EQ(app->events()[0].payload, R"({"text":"taken","url":"u","delivery":1})");
  EXPECT_EQ(app->events()[1].payload, R"({"text":"taken","url":"u","delivery":2})");
  // The handle records a single discard, of new-clip.
  EXPECT_EQ(app->discarded(), std::vector<std::string>{"new-clip"});
}

TEST(WindowEvents, ACloseRequestHidesInsteadOfClosing) {
  auto app = std::make_shared<FakeAppHandle>();
  auto window = app->get_window("main");
  shell::WindowEvent focused(shell::WindowEvent::Kind::kFocused);
  host::handle_window_event(*window, focused);
  EXPECT_TRUE(app->window_requests().empty());

  shell::WindowEvent close(shell::WindowEvent::Kind::kCloseRequested);
  host::handle_window_event(*window, close);
  // The close is stopped and the window is hidden instead.
  EXPECT_TRUE(close.close_prevented());
  EXPECT_EQ(app->window_requests(), (Requests{"hide main"}));
}

}  // namespace
