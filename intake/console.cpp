/*
 * Writes whole log lines to standard output or error, retrying short writes, and reattaches closed
 * standard descriptors to /dev/null.
 */
#include "intake/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <string>

namespace intake {
namespace {

void write_line(int fd, std::string_view text) {
  // A closed pipe must not end the process through SIGPIPE.
  static std::once_flag ignore_sigpipe;
  // call_once sets the signal disposition once per process, even when several threads log at the
  // same time.
  std::call_once(ignore_sigpipe, [] { std::signal(SIGPIPE, SIG_IGN); });

  std::string line(text);
  line += '\n';
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    // An interrupted write is retried; an error or a zero-byte write drops the rest of the line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    written += static_cast<std::size_t>(n);
  }
}

}  // namespace

void ensure_standard_streams_open() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    // Only a descriptor that is closed, where fcntl fails with EBADF, is replaced.
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    // open takes the lowest free number, which is usually `fd` itself; otherwise dup2 moves it
    // there.
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

void write_stdout_line(std::string_view text) { write_line(STDOUT_FILENO, text); }
void write_stderr_line(std::string_view text) { write_line(STDERR_FILENO, text); }

}  // namespace intake
