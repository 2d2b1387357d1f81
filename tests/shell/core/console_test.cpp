/*
 * Tests two POSIX console helpers. write_stderr_line must lose a line sent to a pipe with no
 * reader, without raising SIGPIPE and without leaving it pending, blocked or ignored.
 * survive_broken_pipes must make such writes fail with EPIPE, while children spawned afterwards
 * still start with SIGPIPE not ignored. A child's signal state is read from the SigIgn line of
 * /proc/self/status, printed by a spawned cat.
 */
#include "shell/core/console.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <sstream>
#include <string>

extern char** environ;

namespace {

// Checks both the process's pending set and this thread's mask. A SIGPIPE raised while blocked
// would sit pending, and either state left behind fails the test.
bool sigpipe_pending_or_blocked() {
  sigset_t pending;
  sigset_t blocked;
  sigpending(&pending);
  pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
  return sigismember(&pending, SIGPIPE) == 1 || sigismember(&blocked, SIGPIPE) == 1;
}

bool sigpipe_is_default() {
  struct sigaction current {};
  sigaction(SIGPIPE, nullptr, &current);
  return current.sa_handler == SIG_DFL;
}

// Runs `cat /proc/self/status` and answers whether SIGPIPE is ignored in that child.
bool child_ignores_sigpipe() {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  char cat[] = "/bin/cat";
  char status[] = "/proc/self/status";
  char* argv[] = {cat, status, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, cat, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string text;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fds[0], chunk, sizeof chunk)) > 0;) text.append(chunk, n);
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);

  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("SigIgn:")) continue;
    // SigIgn is a hexadecimal mask in which bit n-1 stands for signal n. For example, with SIGPIPE
    // as 13 the code shifts right by 12 and tests the lowest bit.
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    return (ignored >> (SIGPIPE - 1)) & 1;
  }
  ADD_FAILURE() << "no SigIgn line in " << text;
  return false;
}

TEST(Console, ALineToAPipeWithoutReaderIsLostWithoutASignal) {
  ASSERT_TRUE(sigpipe_is_default());  // a SIGPIPE would end this test program
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(fds[1], STDERR_FILENO);
  ::close(fds[1]);
  shell::write_stderr_line("nobody reads this");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);

  // Nothing of it is left behind for the thread or the process.
  EXPECT_FALSE(sigpipe_pending_or_blocked());
  EXPECT_TRUE(sigpipe_is_default());
  EXPECT_FALSE(child_ignores_sigpipe());
}

TEST(Console, BrokenPipesEndNoWriterAndNoChildInheritsAnIgnoredSigpipe) {
  shell::survive_broken_pipes();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  // With survive_broken_pipes in effect, writing to a pipe whose read end is closed fails with
  // EPIPE instead of ending the process.
  EXPECT_EQ(::write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(fds[1]);
  EXPECT_FALSE(child_ignores_sigpipe());
}

}  // namespace
