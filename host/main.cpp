// The Snipfold program: the window with the page, the tray icon and the clip intake server.

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "config/assets/embedded_assets.hpp"
#include "config/build_app_context.hpp"
#include "host/clip_commits.hpp"
#include "host/dispatch.hpp"
#include "host/end_program.hpp"
#include "host/setup.hpp"
#include "host/window_and_tray.hpp"
#include "intake/clip_delivery.hpp"
#include "intake/server_state.hpp"
#include "shell/core/app_builder.hpp"
#include "shell/core/console.hpp"
#include "shell/core/runtime.hpp"
#include "shell/gtk/app_runner.hpp"
#include "shell/plugins/opener/opener.hpp"
#include "shell/plugins/sql/sql_plugin.hpp"

namespace {

// The stack size of the thread that builds the context; the error message below names this size.
constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fail(const std::string& message) {
  shell::write_stderr_line(message);
  // _Exit ends the process at once with status 101, without running destructors or atexit
  // handlers.
  std::_Exit(101);
}

// Builds the application context on a thread of its own with an 8 MiB stack and waits for it.
shell::AppContext build_context_on_own_thread() {
  // Shared between this thread and the worker. The worker fills one of the two fields, and this
  // thread reads them only after pthread_join.
  struct Work {
    std::optional<shell::AppContext> context;
    std::string error;
  } work;

  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  pthread_t thread;
  // A captureless lambda converts to the plain function pointer that pthread_create takes.
  // Exceptions are caught inside it, so a failure reaches this thread as text in work.error.
  const int started = pthread_create(
      &thread, &attributes,
      [](void* argument) -> void* {
        auto* work = static_cast<Work*>(argument);
        try {
          work->context = config::build_app_context(config::embedded_assets());
        } catch (const std::exception& error) {
          work->error = error.what();
        }
        return nullptr;
      },
      &work);
  // The attributes are needed only by pthread_create and are destroyed whether it succeeded or
  // not.
  pthread_attr_destroy(&attributes);
  if (started != 0) {
    // pthread_create returns its error number instead of setting errno, so strerror is applied to
    // `started`.
    fail(std::string(
             "failed to spawn the context thread: unable to create thread with 8MiB stack: ") +
         std::strerror(started));
  }
  pthread_join(thread, nullptr);
  // An empty context means the worker caught an exception, and its message is appended.
  if (!work.context) fail("creating the generated application context failed: " + work.error);
  return std::move(*work.context);
}

}  // namespace

int main() {
  shell::ensure_standard_streams_open();
  shell::survive_broken_pipes();

  // The clips taken from the intake until the statement that stores each one has committed;
  // the SQL bridge tells it so.
  auto delivery = std::make_shared<intake::ClipDelivery>(shell::Runtime::shared().executor());
  // The server state and the SQL plugin's ClipCommits share one ClipDelivery, and both it and the
  // state use the shared runtime's executor.
  auto state = std::make_shared<intake::ServerState>(shell::Runtime::shared().executor(), delivery);
  // A second handle that is moved into the setup callback, which resets it after setup_app so the
  // callback does not keep the state alive.
  std::shared_ptr<intake::ServerState> setup_state = state;

  shell::AppBuilder builder;
  builder
      .plugin(std::make_shared<shell::opener::OpenerPlugin>(
          shell::opener::OpenerOptions{.handle_link_clicks = true}))
      .plugin(shell::sql::make_sql_plugin(std::make_shared<host::ClipCommits>(delivery)))
      .manage(state)
      .manage(delivery)
      .invoke_handler(host::dispatch_command)
      .setup([setup_state = std::move(setup_state)](shell::App& app) mutable {
        shell::Expected<void> status = host::setup_app(app, setup_state);
        setup_state.reset();
        // Signal handlers are installed only when setup succeeds; a failed setup returns its error
        // without them.
        if (status.has_value()) host::end_program_on_signals(app.handle());
        return status;
      })
      .on_window_event(host::handle_window_event)
      .on_window_event([delivery](shell::Window& window, shell::WindowEvent& event) {
        // The lambda's copy of `delivery` keeps it alive for as long as this handler is kept.
        host::redeliver_to_new_page(*delivery, window, event);
      });
  // main keeps no reference of its own to the state while the application runs.
  state.reset();

  // The context is built while the arguments are evaluated, before run starts, so a failure exits
  // through fail first.
  shell::gtk::run(std::move(builder), build_context_on_own_thread());
}
