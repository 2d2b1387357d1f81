#pragma once

#include <string_view>

namespace intake {

// Writes `text` and a line break to standard output or standard error in one write. A stream
// that is closed or missing loses the line silently. May be called from any thread.
void write_stdout_line(std::string_view text);
void write_stderr_line(std::string_view text);

// Points standard input, output and error at /dev/null where they are closed, so that no socket
// or file opened later takes their numbers and receives the log lines. Call it first thing in
// main, before any thread starts.
void ensure_standard_streams_open();

}  // namespace intake
