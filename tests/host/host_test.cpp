#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "intake/server_state.hpp"
#include "shell/core/builder.hpp"
#include "src/main/dispatch.hpp"
#include "src/main/setup.hpp"
#include "src/main/tray.hpp"
#include "tests/support/fake_app_handle.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/wait_for.hpp"

namespace {

using testing_support::FakeAppHandle;
using Requests = std::vector<std::string>;

// Makes calls the way the bridge hands them to the application's command handler.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() { states_.manage(state_); }

  struct Outcome {
    bool handled;
    std::future<shell::CommandResult> answer;
  };

  Outcome dispatch(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
    auto promise = std::make_shared<std::promise<shell::CommandResult>>();
    auto answer = promise->get_future();
    shell::CommandCall call(name, std::move(args), {}, "main", "main",
                            [promise](shell::CommandResult result) { promise->set_value(result); });
    call.bind(app_, &states_, nullptr, {});
    return {host::dispatch_command(call), std::move(answer)};
  }

  std::shared_ptr<intake::ServerState> state_ = std::make_shared<intake::ServerState>();
  shell::StateRegistry states_;
  std::shared_ptr<FakeAppHandle> app_ = std::make_shared<FakeAppHandle>();
};

TEST_F(DispatchTest, GetCurrentPortAnswersTheStoredPortAsANumber) {
  auto first = dispatch("get_current_port", {{"ignored", true}});
  ASSERT_TRUE(first.handled);
  EXPECT_EQ(first.answer.get().value().dump(), "1234");
  {
    std::lock_guard lock(state_->port_mutex);
    state_->port = 8080;
  }
  EXPECT_EQ(dispatch("get_current_port").answer.get().value().dump(), "8080");
}

TEST_F(DispatchTest, OtherNamesAreNotTheDispatchers) {
  for (const char* name : {"Get_current_port", "get_current_port ", "change_ports", "", "open"}) {
    auto outcome = dispatch(name);
    EXPECT_FALSE(outcome.handled) << name;
  }
}

TEST_F(DispatchTest, ChangePortToTheSamePortAnswersUnchanged) {
  auto outcome = dispatch("change_port", {{"newPort", 1234}});
  ASSERT_TRUE(outcome.handled);
  const auto result = outcome.answer.get();
  ASSERT_TRUE(result.is_ok()) << result.error();
  EXPECT_EQ(result.value(), "ポート番号は変更されていません");
}

TEST_F(DispatchTest, ChangePortRefusesUndecodablePortsAndChangesNothing) {
  for (const nlohmann::json& args :
       {nlohmann::json{{"newPort", "1234"}}, nlohmann::json{{"newPort", 1234.5}},
        nlohmann::json{{"newPort", -1}}, nlohmann::json{{"newPort", 70000}},
        nlohmann::json::object()}) {
    auto outcome = dispatch("change_port", args);
    ASSERT_TRUE(outcome.handled);
    const auto result = outcome.answer.get();
    ASSERT_FALSE(result.is_ok()) << args.dump();
    EXPECT_NE(result.error().find("newPort"), std::string::npos) << result.error();
    EXPECT_NE(result.error().find("change_port"), std::string::npos) << result.error();
  }
  std::lock_guard lock(state_->shutdown_sender_mutex);
  EXPECT_FALSE(state_->shutdown_sender.has_value());
  EXPECT_EQ(state_->port, 1234);
}

TEST(TrayMenu, ToggleShowsAHiddenWindowAndHidesAShownOne) {
  auto app = std::make_shared<FakeAppHandle>();
  host::handle_tray_menu_event(*app, "toggle");
  EXPECT_EQ(app->window_requests(), (Requests{"show main", "set_focus main"}));
  host::handle_tray_menu_event(*app, "toggle");
  EXPECT_EQ(app->window_requests(), (Requests{"show main", "set_focus main", "hide main"}));
}

TEST(TrayMenu, AFailedVisibilityQuestionCountsAsHidden) {
  auto app = std::make_shared<FakeAppHandle>();
  app->set_visible(std::nullopt);
  host::handle_tray_menu_event(*app, "toggle");
  EXPECT_EQ(app->window_requests(), (Requests{"show main", "set_focus main"}));
}

TEST(TrayMenu, QuitExitsWithZeroAndOtherItemsDoNothing) {
  auto app = std::make_shared<FakeAppHandle>();
  for (const char* id : {"Toggle", "quit ", "", "show"}) host::handle_tray_menu_event(*app, id);
  EXPECT_TRUE(app->window_requests().empty());
  EXPECT_FALSE(app->exit_code().has_value());
  host::handle_tray_menu_event(*app, "quit");
  EXPECT_EQ(app->exit_code(), 0);

  auto windowless = std::make_shared<FakeAppHandle>();
  windowless->remove_main_window();
  host::handle_tray_menu_event(*windowless, "toggle");
  EXPECT_TRUE(windowless->window_requests().empty());
}

TEST(TrayIcon, OnlyALeftButtonReleaseShowsTheWindow) {
  using Event = shell::TrayIconEvent;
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

TEST(WindowEvents, ACloseRequestHidesInsteadOfClosing) {
  auto app = std::make_shared<FakeAppHandle>();
  auto window = app->get_window("main");
  shell::WindowEvent focused(shell::WindowEvent::Kind::kFocused);
  host::handle_window_event(*window, focused);
  EXPECT_TRUE(app->window_requests().empty());

  shell::WindowEvent close(shell::WindowEvent::Kind::kCloseRequested);
  host::handle_window_event(*window, close);
  EXPECT_TRUE(close.close_prevented());
  EXPECT_EQ(app->window_requests(), (Requests{"hide main"}));
}

// An application as the setup hook sees it, with an icon and a tray that is only recorded.
class FakeApp : public shell::App {
 public:
  explicit FakeApp(std::vector<std::uint8_t> icon) : icon_(std::move(icon)) {
    context_.default_window_icon = {icon_, 16, 16};
  }
  shell::AppHandlePtr handle() override { return handle_; }
  const shell::AppContext& context() const override { return context_; }
  shell::Status create_tray(shell::TrayIcon tray) override {
    tray_ = std::move(tray);
    return shell::Status::success();
  }

  std::shared_ptr<FakeAppHandle> handle_ = std::make_shared<FakeAppHandle>();
  std::optional<shell::TrayIcon> tray_;

 private:
  std::vector<std::uint8_t> icon_;
  shell::AppContext context_;
};

TEST(Setup, StartsTheIntakeServerOnTheStoredPortAndBuildsTheTray) {
  std::vector<std::uint8_t> icon(16 * 16 * 4);
  for (std::size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<std::uint8_t>(i);
  FakeApp app(icon);
  auto state = std::make_shared<intake::ServerState>();
  state->port = testing_support::free_port();

  ASSERT_TRUE(host::setup_app(app, state).ok());
  EXPECT_TRUE(testing_support::wait_for([&] { return testing_support::can_connect(state->port); }));
  {
    std::lock_guard lock(state->shutdown_sender_mutex);
    EXPECT_TRUE(state->shutdown_sender.has_value());
  }

  ASSERT_TRUE(app.tray_.has_value());
  EXPECT_EQ(app.tray_->rgba, icon);
  EXPECT_EQ(app.tray_->width, 16u);
  EXPECT_TRUE(app.tray_->menu_on_left_click);
  ASSERT_EQ(app.tray_->menu.size(), 2u);
  EXPECT_EQ(app.tray_->menu[0].id, "toggle");
  EXPECT_EQ(app.tray_->menu[0].text, "表示 / 非表示 ウィンドウ");
  EXPECT_EQ(app.tray_->menu[1].id, "quit");
  EXPECT_EQ(app.tray_->menu[1].text, "終了");
  EXPECT_TRUE(app.tray_->menu[0].enabled && app.tray_->menu[1].enabled);

  // Dropping the stored sender stops the instance the setup started.
  std::lock_guard lock(state->shutdown_sender_mutex);
  state->shutdown_sender.reset();
}

TEST(Setup, FailsWithoutADefaultWindowIcon) {
  FakeApp app({});
  auto state = std::make_shared<intake::ServerState>();
  state->port = testing_support::free_port();
  EXPECT_FALSE(host::setup_app(app, state).ok());
}

}  // namespace
