/*
 * Checks that ending the program waits for clips already taken. A quit refuses new clips at once,
 * holds the exit until the taken clip is stored, and then exits with code zero; a second end
 * request made during that wait exits at once.
 */
#include "host/end_program.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/window_and_tray.hpp"
#include "intake/clip_delivery.hpp"
#include "tests/support/fake_app_handle.hpp"
#include "tests/support/taken_clip.hpp"
#include "tests/support/wait_for.hpp"

namespace {

using testing_support::FakeAppHandle;
using testing_support::make_delivery;
using testing_support::take;
using namespace std::chrono_literals;

TEST(Quit, WaitsForTheClipsTakenThenExitsWithZero) {
  auto app = std::make_shared<FakeAppHandle>();
  auto delivery = make_delivery();
  app->manage(delivery);
  auto taken = take(*delivery, "taken");

  host::handle_tray_menu_event(*app, "quit");
  EXPECT_EQ(take(*delivery, "late").get().kind, intake::ClipOutcome::Kind::kRefused);
  // The pause leaves time for an exit that came too early to appear.
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(app->exit_code().has_value());

  ASSERT_TRUE(delivery->claim(1));
  delivery->committed(1);
  EXPECT_EQ(taken.get().kind, intake::ClipOutcome::Kind::kStored);
  EXPECT_TRUE(testing_support::wait_for([&] { return app->exit_code() == 0; }));
}

TEST(Quit, ASecondRequestWhileWaitingExitsAtOnce) {
  auto app = std::make_shared<FakeAppHandle>();
  auto delivery = make_delivery();
  app->manage(delivery);
  auto taken = take(*delivery, "taken");
  // The taken clip is still pending, so this first call only starts the wait.
  host::end_program(*app);
  EXPECT_FALSE(app->exit_code().has_value());
  host::end_program(*app);
  EXPECT_EQ(app->exit_code(), 0);
}

}  // namespace
