#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace shell::gtk {

// Whether this build of the backend lets a WebDriver client drive a webview: test builds only,
// never the shipped program (shell_gtk_library's AUTOMATION names the browser it asks for).
bool automation_built();

// Lets WebDriver sessions start on `context`; each drives the view that `view_for_session`
// answers then (none when it answers null). That view must have been created as controlled by
// automation before its first page loaded. Does nothing unless automation_built(). Main thread.
void allow_automation(WebKitWebContext* context, std::function<WebKitWebView*()> view_for_session);

}  // namespace shell::gtk
