/*
 * Runs launch_with_default_handler against a fake desktop built under a temporary folder and
 * selected through the XDG variables, where one shell script handles both https and mailto. The
 * script appends each address it is given to a file, and the test polls that file until the
 * expected number of lines has arrived.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/plugins/opener/opener.hpp"

namespace shell::opener {
namespace {

namespace fs = std::filesystem;

// A desktop whose default handler for https and mailto is a script that writes down the
// address it was given. GIO reads the folders once, so they are set before its first use.
class FakeDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep each test's folder apart from other runs and other
    // tests.
    root_ = fs::temp_directory_path() /
            ("opener-test-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(root_ / "data/applications");
    fs::create_directories(root_ / "config");
    received_ = root_ / "received";

    const fs::path handler = root_ / "handler.sh";
    // Single quotes around the path keep the shell from splitting it, and "$1" passes the address
    // on unchanged.
    std::ofstream(handler) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << received_.string()
                           << "'\n";
    // Without the execute bit the desktop entry's Exec could not start the script.
    fs::permissions(handler, fs::perms::owner_all);
    std::ofstream(root_ / "data/applications/fake-handler.desktop")
        << "[Desktop Entry]\nType=Application\nName=Fake handler\nNoDisplay=true\n"
        << "Exec=" << handler.string() << " %u\n"
        << "MimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n";
    std::ofstream(root_ / "config/mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=fake-handler.desktop\n"
        << "x-scheme-handler/mailto=fake-handler.desktop\n";
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    // Pointing the system data folders at a folder that does not exist keeps real installed
    // handlers out of the lookup.
    setenv("XDG_DATA_DIRS", (root_ / "none").c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Rereads the whole file every 20 ms until it holds at least `lines` newlines or 20 seconds
  // pass, and returns whatever it read last. Before the script first writes, the file does not
  // exist and the text read is empty.
  std::string wait_for_received(std::size_t lines) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream in(received_);
      std::stringstream content;
      content << in.rdbuf();
      text = content.str();
      if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return text;
  }

  fs::path root_;
  fs::path received_;
};

TEST_F(FakeDesktop, AddressesReachTheDefaultHandlerOfTheirScheme) {
  // The quotes and ampersand check that the address reaches the handler as a single unchanged
  // argument.
  ASSERT_TRUE(launch_with_default_handler("https://example.com/a?b=c&d='e'").has_value());
  ASSERT_TRUE(launch_with_default_handler("mailto:someone@example.com").has_value());
  // The two handlers run as processes of their own, so their lines may come in either order.
  const std::string received = wait_for_received(2);
  EXPECT_NE(received.find("https://example.com/a?b=c&d='e'\n"), std::string::npos) << received;
  EXPECT_NE(received.find("mailto:someone@example.com\n"), std::string::npos) << received;
}

TEST_F(FakeDesktop, SchemeWithoutAHandlerFailsWithAReason) {
  // tel has no entry in mimeapps.list, so no handler is found and the error is expected to name
  // the address.
  Expected<void> status = launch_with_default_handler("tel:+81-3-0000");
  EXPECT_FALSE(status.has_value());
  EXPECT_NE(status.error().find("tel:+81-3-0000"), std::string::npos) << status.error();
}

}  // namespace
}  // namespace shell::opener
