/*
 * Checks that, with link-click handling on, only some clicks on the test page's links reach the
 * launcher callback given to the opener plugin, and that asking the plugin's `open_url` command
 * for a file URL is refused with a message.
 */
#include "shell/plugins/opener/opener.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "gtk_shell_fixture.hpp"

namespace shell {
namespace {

using testing::GtkShell;

TEST_F(GtkShell, LinkClicksForANewWindowGoToTheDefaultHandler) {
  std::vector<std::string> launched;
  AppBuilder builder;
  builder.plugin(std::make_shared<opener::OpenerPlugin>(
      opener::OpenerOptions{.handle_link_clicks = true}, [&](const std::string& url) {
        launched.push_back(url);
        // An empty `Expected<void>` tells the plugin that the launch succeeded.
        return Expected<void>{};
      }));
  start(std::move(builder));
  script(R"(
    const click = (id, init) => document.getElementById(id).dispatchEvent(
        new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, ...init }));
    click('blank', {});
    click('plain', { ctrlKey: true });
    click('plain', { button: 1 });
    click('blank', { altKey: true });
    click('file', {});
    ipc.invoke('plugin:opener|open_url', { url: 'file:///etc/hostname' })
        .catch((error) => report({ openerRefusal: error }));
  )");
  // Waiting on the refusal runs the main loop, so the clicks dispatched earlier in the same script
  // have been handled by the check below.
  EXPECT_EQ(reports_.wait_for_key("openerRefusal"), "Not allowed to open url file:///etc/hostname");
  // Of the five clicks, only two reach the launcher, and the file link is not among them.
  EXPECT_EQ(launched, (std::vector<std::string>{"https://example.invalid/blank",
                                                "https://example.invalid/plain"}));
}

}  // namespace
}  // namespace shell
