#include "host/end_program.hpp"

#include <glib-unix.h>

#include <atomic>
#include <csignal>
#include <memory>

#include "intake/clip_delivery.hpp"
#include "intake/server_state.hpp"

namespace host {
namespace {

// Exits once each of the waits it was given has ended.
class ExitAfterWaits {
 public:
  explicit ExitAfterWaits(std::weak_ptr<shell::AppHandle> app) : app_(std::move(app)) {}

  void add() { ++left_; }
  void done() {
    if (left_.fetch_sub(1) != 1) return;
    if (auto app = app_.lock()) app->exit(0);
  }

 private:
  std::weak_ptr<shell::AppHandle> app_;
  std::atomic<int> left_ = 1;  // end_program's own, until it has started every wait
};

}  // namespace

void end_program(shell::AppHandle& app) {
  auto waits = std::make_shared<ExitAfterWaits>(app.weak_from_this());
  if (auto delivery = app.state<intake::ClipDelivery>()) {
    waits->add();
    // A stop under way already: this is the second request.
    if (!delivery->stop(kStopWait, [waits] { waits->done(); })) return app.exit(0);
  }
  // The intake answers every connection it has, and those still in its listener's queue.
  if (auto state = app.state<intake::ServerState>()) {
    if (auto sender = state->take_sender()) {
      waits->add();
      if (!sender->send_for_exit([waits] { waits->done(); })) waits->done();
    }
  }
  waits->done();
}

void end_program_on_signals(shell::AppHandlePtr app) {
  // The handle lives as long as the program; the sources are never removed.
  auto* handle = new shell::AppHandlePtr(std::move(app));
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    g_unix_signal_add(
        signal,
        [](gpointer data) -> gboolean {
          end_program(**static_cast<shell::AppHandlePtr*>(data));
          return G_SOURCE_CONTINUE;
        },
        handle);
  }
}

}  // namespace host
