#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/core/app_context.hpp"

namespace shell::gtk {

// WebDriver automation, compiled in only where SNIPFOLD_AUTOMATION is defined (the test build
// of an application); the shipped build has no way to turn it on.
#ifdef SNIPFOLD_AUTOMATION
inline constexpr bool kAutomation = true;
#else
inline constexpr bool kAutomation = false;
#endif

// Lets a WebDriver session attach to `context`. The session sees the application as
// `browser_name` at `version` and drives the view that `view_for_session` answers when it asks
// for a browsing context; no view is ever created for it. Does nothing without automation.
void allow_automation(WebKitWebContext* context, std::string browser_name,
                      const SemanticVersion& version,
                      std::function<WebKitWebView*()> view_for_session);

}  // namespace shell::gtk
