#pragma once

#include <string_view>

namespace shell {

// Writes `text` and a line break to standard output or standard error in one write. A stream
// that is closed or missing loses the line silently; a pipe whose reader has gone raises no
// SIGPIPE. May be called from any thread.
void write_stdout_line(std::string_view text);
void write_stderr_line(std::string_view text);

// Points standard input, output and error at /dev/null where they are closed, so that no socket
// or file opened later takes their numbers and receives the log lines. Call it first thing in
// main, before any thread starts.
void ensure_standard_streams_open();

// Lets a write to a pipe or socket whose reader has gone fail (EPIPE) instead of ending the
// process, for every writer in it: GLib, GTK and WebKit write their warnings to standard error.
// SIGPIPE is caught by a handler that does nothing rather than ignored, because an ignored
// signal stays ignored across exec, in the web processes and the programs the opener starts,
// while a caught one returns to its default there. Our own sockets send with MSG_NOSIGNAL
// (Asio does for every stream socket). Call it in main, before any thread starts.
void survive_broken_pipes();

}  // namespace shell
