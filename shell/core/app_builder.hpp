#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "shell/core/app.hpp"
#include "shell/core/app_handle.hpp"
#include "shell/core/command_call.hpp"
#include "shell/core/expected.hpp"
#include "shell/core/plugin.hpp"
#include "shell/core/state.hpp"
#include "shell/core/window_event.hpp"

namespace shell {

// Given each application command call (a name without "plugin:") that the access check let
// through, on the main thread. Answers true when it owns the call (and answers it, now or
// later, possibly after moving it elsewhere); false leaves the call to the bridge, which
// rejects it as not found.
using CommandHandler = std::function<bool(CommandCall& call)>;
// Called once on the main thread after the configured windows exist; a failure is fatal.
using SetupHook = std::function<Expected<void>(App& app)>;
using WindowEventListener = std::function<void(Window& window, WindowEvent& event)>;

// Collects what an application registers before it runs. A backend's run takes it.
class AppBuilder {
 public:
  AppBuilder& plugin(std::shared_ptr<Plugin> plugin) {
    plugins_.push_back(std::move(plugin));
    return *this;
  }
  template <class T>
  AppBuilder& manage(std::shared_ptr<T> state) {
    states_.manage(std::move(state));
    return *this;
  }
  AppBuilder& invoke_handler(CommandHandler handler) {
    command_handler_ = std::move(handler);
    return *this;
  }
  AppBuilder& setup(SetupHook hook) {
    setup_ = std::move(hook);
    return *this;
  }
  AppBuilder& on_window_event(WindowEventListener listener) {
    window_listeners_.push_back(std::move(listener));
    return *this;
  }

  const std::vector<std::shared_ptr<Plugin>>& plugins() const { return plugins_; }
  const StateRegistry& states() const { return states_; }
  const CommandHandler& command_handler() const { return command_handler_; }
  const SetupHook& setup_hook() const { return setup_; }
  const std::vector<WindowEventListener>& window_listeners() const { return window_listeners_; }

 private:
  std::vector<std::shared_ptr<Plugin>> plugins_;
  StateRegistry states_;
  CommandHandler command_handler_;
  SetupHook setup_;
  std::vector<WindowEventListener> window_listeners_;
};

}  // namespace shell
