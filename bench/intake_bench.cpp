// Runs the clip intake server on 127.0.0.1:PORT for load tests. Its keeper of clips only counts
// them and answers each one stored at once, so the measurement is the server's own.
//
// Commands on standard input, one per line:
//   count   prints "events N", the number of clips taken so far
//   quit    (or end of input) stops the server and exits
// Stops by itself after a time limit (default 600 s) so a forgotten run cannot linger.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "intake/clip_keeper.hpp"
#include "intake/intake_server.hpp"
#include "shell/core/runtime.hpp"

namespace {

class CountingKeeper : public intake::ClipKeeper {
 public:
  void take(const intake::ClipPayload&, Done done) override {
    count_.fetch_add(1, std::memory_order_relaxed);
    done(intake::ClipOutcome{intake::ClipOutcome::Kind::kStored, "", nullptr});
  }

  std::uint64_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::uint64_t> count_{0};
};

long argument(int argc, char** argv, int index, long fallback) {
  return argc > index ? std::strtol(argv[index], nullptr, 10) : fallback;
}

}  // namespace

int main(int argc, char** argv) {
  const long port = argument(argc, argv, 1, 0);
  const long threads = argument(argc, argv, 2, 8);
  const long time_limit = argument(argc, argv, 3, 600);
  if (port < 1 || port > 65535 || threads < 1 || time_limit < 1) {
    std::fprintf(stderr, "usage: intake_bench PORT [WORKER_THREADS=8] [TIME_LIMIT_S=600]\n");
    return 2;
  }

  auto app = std::make_shared<CountingKeeper>();
  shell::Runtime runtime(static_cast<std::size_t>(threads));
  // Dropping the sender would stop the server, so it lives until the end.
  auto sender =
      intake::start_intake_server(runtime.executor(), app, static_cast<std::uint16_t>(port));

  std::promise<void> done;
  auto finished = done.get_future();
  std::thread commands([&] {
    std::string line;
    while (std::getline(std::cin, line) && line != "quit") {
      if (line == "count") std::cout << "events " << app->count() << std::endl;
    }
    done.set_value();
  });
  commands.detach();

  if (finished.wait_for(std::chrono::seconds(time_limit)) == std::future_status::timeout) {
    std::fprintf(stderr, "intake_bench: time limit reached\n");
  }
  std::cout << "events " << app->count() << std::endl;
  // Leave without unwinding: the command reader may still be blocked on standard input.
  std::_Exit(0);
}
