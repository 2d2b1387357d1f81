#include "intake/standalone/printing_keeper.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "intake/intake_server.hpp"
#include "shell/core/runtime.hpp"
#include "tests/support/captured_output.hpp"
#include "tests/support/http_client.hpp"
#include "tests/support/wait_for.hpp"

namespace {

using testing_support::CapturedOutput;
using testing_support::HttpConnection;

// Clips from many connections at once, each printed in a line write of its own: every clip answered
// "OK" has been printed by the time of its answer, exactly once and as a whole line.
TEST(PrintingKeeper, EveryClipAnsweredOkIsOneWholeLine) {
  CapturedOutput output(1);
  std::map<std::string, std::size_t> answered;
  {
    shell::Runtime runtime(2);
    const std::uint16_t port = testing_support::free_port();
    auto sender = intake::start_intake_server(runtime.executor(),
                                              std::make_shared<intake::PrintingKeeper>(), port);
    ASSERT_TRUE(testing_support::wait_for([&] { return testing_support::can_connect(port); }));

    constexpr int kSenders = 16;
    constexpr int kClipsEach = 40;
    std::vector<std::vector<std::string>> seen(kSenders);
    std::vector<std::thread> senders;
    for (int sender_index = 0; sender_index < kSenders; ++sender_index) {
      senders.emplace_back([&, sender_index] {
        HttpConnection connection(port);
        for (int i = 0; i < kClipsEach; ++i) {
          // Clips of several sizes, one of them past what a batch keeps.
          const std::string text = std::to_string(sender_index) + "-" + std::to_string(i) +
                                   std::string(i % 7 == 0 ? 70'000 : i, 'x');
          const auto answer =
              connection.request("POST", "/add", {{"content-type", "application/json"}},
                                 R"({"text":")" + text + R"(","url":"u"})");
          if (answer.status != 200 || answer.body != "OK") continue;
          seen[sender_index].push_back(text);
          // Its line is out by the time the answer is.
          if (sender_index == 0) {
            EXPECT_NE(output.text().find(text + R"(","url":"u"})"), std::string::npos) << i;
          }
        }
      });
    }
    for (auto& sender : senders) sender.join();
    for (const auto& texts : seen) {
      for (const auto& text : texts) ++answered[text];
    }
    EXPECT_EQ(answered.size(), std::size_t{kSenders * kClipsEach});
  }

  std::map<std::string, std::size_t> printed;
  std::istringstream lines(output.text());
  for (std::string line; std::getline(lines, line);) {
    const std::string prefix = R"(new-clip {"text":")";
    if (!line.starts_with(prefix)) continue;
    ASSERT_TRUE(line.ends_with(R"(","url":"u"})")) << line.substr(0, 80);
    ++printed[line.substr(prefix.size(), line.size() - prefix.size() - 12)];
  }
  EXPECT_EQ(printed, answered);
}

}  // namespace
