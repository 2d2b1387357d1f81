/*
 * Gives every copy of a responder one shared OnceState. Its atomic flag lets only the first answer
 * through to the sink, and its destructor, run when the last copy goes, rejects a call left
 * unanswered.
 */
#include "shell/core/command_answer.hpp"

#include <atomic>
#include <memory>
#include <string>

#include "shell/core/console.hpp"

namespace shell {

namespace {

class OnceState {
 public:
  OnceState(std::string command, Responder sink)
      : command_(std::move(command)), sink_(std::move(sink)) {}

  OnceState(const OnceState&) = delete;
  OnceState& operator=(const OnceState&) = delete;

  ~OnceState() {
    if (!answered_.exchange(true)) {
      sink_(Error("Command " + command_ + " was dropped without an answer"));
    }
  }

  void answer(CommandResult result) {
    // exchange marks the call answered and returns the old flag in one step, so when two threads
    // answer at once only one reaches the sink.
    if (answered_.exchange(true)) {
      write_stderr_line("command " + command_ + " answered more than once; later answer ignored");
      return;
    }
    sink_(std::move(result));
  }

 private:
  std::string command_;
  Responder sink_;
  std::atomic<bool> answered_{false};
};

}  // namespace

Responder answer_once(std::string command, Responder sink) {
  auto state = std::make_shared<OnceState>(std::move(command), std::move(sink));
  return [state](CommandResult result) { state->answer(std::move(result)); };
}

}  // namespace shell
