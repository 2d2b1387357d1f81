#pragma once

#include "shell/core/command_call.hpp"

namespace host {

// The application's own command handler. Main thread. Knows `get_current_port`, answered at
// once, and `change_port`, which it moves into a task of the runtime; answers false for any
// other name, which the bridge then rejects as not found.
bool dispatch_command(shell::CommandCall& call);

}  // namespace host
