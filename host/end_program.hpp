#pragma once

#include <chrono>

#include "shell/core/app_handle.hpp"

namespace host {

// How long a program that is asked to end waits for the clips it has taken to be stored.
inline constexpr std::chrono::seconds kStopWait{5};

// Ends the program with exit code 0, as the tray's quit item does: the keeper takes no clip any
// more, the clips already taken get up to kStopWait to be stored and answered (those still
// waiting then are answered as refused); then the intake closes its listener and answers or
// closes every connection it has (intake::kDrainTimeout bounds that), and the application
// exits. A second call while the first one waits exits at once. Main thread; `app` must be held
// by a shared pointer.
void end_program(shell::AppHandle& app);

// Lets SIGTERM, SIGINT and SIGHUP end the program through end_program; another one while the
// program waits for its clips ends it at once. Main thread, once, before the event loop runs.
void end_program_on_signals(shell::AppHandlePtr app);

}  // namespace host
