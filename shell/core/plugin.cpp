/*
 * Gives every plugin one rejection text for a command it lacks.
 */
#include "shell/core/plugin.hpp"

namespace shell {

void unsupported_command(const CommandCall& call) {
  call.reject("Command " + call.name() + " is not supported by this application shell");
}

}  // namespace shell
