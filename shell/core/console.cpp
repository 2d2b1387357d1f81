#include "shell/core/console.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <optional>

namespace shell {
namespace {

// Set once survive_broken_pipes() has caught SIGPIPE for the whole process: a write to a pipe
// without reader then only fails, and the lines are written without holding the signal back.
std::atomic<bool> broken_pipes_survived = false;

// Writes to a pipe whose reader has gone raise SIGPIPE, which ends the process by default. The
// signal is held back in this thread for the write, and one that the write raised is taken
// before the thread lets signals through again; nothing changes for the rest of the process
// or for the programs it starts. It costs three system calls a line, which a program that
// prints a line per request (snipfold-intake) spares by catching SIGPIPE instead.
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

// Writes the parts one after the other, in one write where the system takes them all at once.
void write_parts(int fd, iovec* next, int left) {
  const int saved_errno = errno;
  std::optional<SigpipeHeldBack> held_back;
  if (!broken_pipes_survived.load(std::memory_order_acquire)) held_back.emplace();
  while (left > 0) {
    const ssize_t n = ::writev(fd, next, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EPIPE && held_back) held_back->note_broken_pipe();
    if (n <= 0) break;
    // Past what was written: whole parts, then into the one written in part.
    auto written = static_cast<std::size_t>(n);
    while (left > 0 && written >= next->iov_len) {
      written -= next->iov_len;
      ++next;
      --left;
    }
    if (left > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + written;
      next->iov_len -= written;
    }
  }
  errno = saved_errno;
}

void write_line(int fd, std::string_view text) {
  static const char kLineBreak = '\n';
  // The text and its line break in one write, without copying the text.
  iovec parts[2] = {{const_cast<char*>(text.data()), text.size()},
                    {const_cast<char*>(&kLineBreak), 1}};
  write_parts(fd, parts, 2);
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
  if (sigaction(SIGPIPE, &action, nullptr) == 0) {
    broken_pipes_survived.store(true, std::memory_order_release);
  }
}

void write_stdout_line(std::string_view text) { write_line(STDOUT_FILENO, text); }
void write_stderr_line(std::string_view text) { write_line(STDERR_FILENO, text); }

}  // namespace shell
