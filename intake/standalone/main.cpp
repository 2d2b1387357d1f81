// Runs the clip intake server on its own, without a window: each clip that arrives is printed
// as the event the window would receive, and answered "OK" once it is printed. Stops on Ctrl+C
// or SIGTERM.

#include <boost/asio/signal_set.hpp>
#include <csignal>
#include <cstdlib>
#include <future>
#include <string>

#include "intake/intake_server.hpp"
#include "intake/server_state.hpp"
#include "intake/standalone/printing_keeper.hpp"
#include "shell/core/console.hpp"
#include "shell/core/runtime.hpp"

int main(int argc, char** argv) {
  shell::ensure_standard_streams_open();
  shell::survive_broken_pipes();
  std::uint16_t port = intake::kDefaultPort;
  if (argc > 1) {
    const long requested = std::strtol(argv[1], nullptr, 10);
    if (requested < 1 || requested > 65535) {
      shell::write_stderr_line("usage: snipfold-intake [port 1-65535]");
      return 2;
    }
    port = static_cast<std::uint16_t>(requested);
  }

  shell::Runtime runtime;
  intake::ShutdownSender sender = intake::start_intake_server(
      runtime.executor(), std::make_shared<intake::PrintingKeeper>(), port);

  std::promise<void> stop;
  boost::asio::signal_set signals(runtime.executor(), SIGINT, SIGTERM);
  signals.async_wait([&](boost::system::error_code, int) { stop.set_value(); });
  stop.get_future().wait();

  sender.send();
  return 0;
}
