#pragma once

#include "shell/core/app_handle.hpp"

namespace host {

// Lets SIGTERM, SIGINT and SIGHUP end the program through end_program; another one while the
// program waits for its clips ends it at once. Main thread, once, before the event loop runs.
void end_program_on_signals(shell::AppHandlePtr app);

}  // namespace host
