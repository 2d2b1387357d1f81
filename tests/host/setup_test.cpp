/*
 * Tests the setup hook against FakeApp, an App whose handle is a FakeAppHandle and whose tray is
 * only recorded. Setup must start the intake server on the ServerState's port, store its shutdown
 * sender, build a two-item tray from the default window icon, and hand the window to clip delivery
 * so that a new clip brings it forward. Each server runs on a free port and is stopped by dropping
 * the sender taken from the state.
 */
#include "host/setup.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <span>
#include <vector>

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

// An application as the setup hook sees it, with an icon and a tray that is only recorded.
class FakeApp : public shell::App {
 public:
  explicit FakeApp(std::vector<std::uint8_t> icon) : icon_(std::move(icon)) {
    // Width and height are fixed at 16 whatever the vector holds; the failing test gives no bytes
    // at all.
    context_.default_window_icon = {icon_, 16, 16};
  }
  shell::AppHandlePtr handle() override { return handle_; }
  const shell::AppContext& context() const override { return context_; }
  // Always succeeds and keeps the tray for inspection.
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
  // 1024 bytes, 16 * 16 pixels of four channels, filled with i modulo 256, so any reordering or
  // zeroing of the pixels fails the comparison.
  std::vector<std::uint8_t> icon(16 * 16 * 4);
  for (std::size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<std::uint8_t>(i);
  FakeApp app(icon);
  auto state = std::make_shared<intake::ServerState>(shell::Runtime::shared().executor(),
                                                     make_delivery(), testing_support::free_port());

  ASSERT_TRUE(host::setup_app(app, state).has_value());
  EXPECT_TRUE(
      testing_support::wait_for([&] { return testing_support::can_connect(state->port()); }));
  std::optional<intake::ShutdownSender> sender = state->take_sender();
  EXPECT_TRUE(sender.has_value());

  ASSERT_TRUE(app.tray_.has_value());
  // The tray's pixels are seen through a span and copied into a vector so they can be compared
  // with the icon.
  const std::span<const std::uint8_t> pixels = app.tray_->picture.rgba;
  EXPECT_EQ(std::vector<std::uint8_t>(pixels.begin(), pixels.end()), icon);
  EXPECT_EQ(app.tray_->picture.width, 16u);
  EXPECT_TRUE(app.tray_->menu_on_left_click);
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

  // The request waits until the clip is settled, so it runs on another thread while the test
  // answers for the page.
  auto answer = std::async(std::launch::async, [&] {
    return testing_support::http_request(state->port(), "POST", "/add",
                                         {{"content-type", "application/json"}},
                                         R"({"text":"a","url":"b"})");
  });
  ASSERT_TRUE(testing_support::wait_for([&] { return app.handle_->event_count() == 1; }));
  // The page gets the clip with its delivery number added.
  EXPECT_EQ(app.handle_->events()[0].payload, R"({"text":"a","url":"b","delivery":1})");
  EXPECT_TRUE(testing_support::wait_for([&] {
    return app.handle_->window_requests() == Requests{"show main", "set_focus main"};
  }));
  // Committing delivery 1 settles the clip and releases the HTTP answer.
  ASSERT_TRUE(delivery->claim(1));
  delivery->committed(1);
  EXPECT_EQ(answer.get().body, "OK");
  // The returned sender is dropped at once, which stops the server.
  state->take_sender();
}

TEST(Setup, FailsWithoutADefaultWindowIcon) {
  FakeApp app({});
  auto state = std::make_shared<intake::ServerState>(shell::Runtime::shared().executor(),
                                                     make_delivery(), testing_support::free_port());
  // An empty icon makes setup_app fail.
  EXPECT_FALSE(host::setup_app(app, state).has_value());
}

}  // namespace
