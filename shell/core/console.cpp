#include "shell/core/console.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>
#include <string>

namespace shell {
namespace {

// Writes to a pipe whose reader has gone raise SIGPIPE, which ends the process by default. The
// signal is held back in this thread for the write, and one that the write raised is taken
// before the thread lets signals through again; nothing changes for the rest of the process
// or for the programs it starts.
class SigpipeHeldBack {
 public:
  SigpipeHeldBack() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    already_pending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &saved_);
  }
  ~SigpipeHeldBack() {
    if (raised_ && !already_pending_) {
      const timespec no_wait{};
      while (sigtimedwait(&sigpipe_, nullptr, &no_wait) == -1 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
  }
  SigpipeHeldBack(const SigpipeHeldBack&) = delete;
  SigpipeHeldBack& operator=(const SigpipeHeldBack&) = delete;

  void note_broken_pipe() { raised_ = true; }

 private:
  sigset_t sigpipe_;
  sigset_t saved_;
  bool already_pending_ = false;
  bool raised_ = false;
};

void write_line(int fd, std::string_view text) {
  std::string line(text);
  line += '\n';
  const int saved_errno = errno;
  SigpipeHeldBack held_back;
  std::size_t written = 0;
  while (written < line.size()) {
    const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE) held_back.note_broken_pipe();
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
  errno = saved_errno;
}

void do_nothing(int) {}

}  // namespace

void ensure_standard_streams_open() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

void survive_broken_pipes() {
  struct sigaction action {};
  action.sa_handler = do_nothing;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGPIPE, &action, nullptr);
}

void write_stdout_line(std::string_view text) { write_line(STDOUT_FILENO, text); }
void write_stderr_line(std::string_view text) { write_line(STDERR_FILENO, text); }

}  // namespace shell
