#pragma once

#include <string_view>
#include <vector>

#include "shell/core/command_call.hpp"

namespace host {

// The application's own command handler. Main thread. Knows `get_current_port` and
// `report_clip` (the page's report that it could not store a clip), answered at once, and
// `change_port`, which it moves into a task of the runtime; answers false for any other name,
// which the bridge then rejects as not found.
bool dispatch_command(shell::CommandCall& call);

// The names dispatch_command knows, as its command table lists them.
std::vector<std::string_view> host_command_names();

}  // namespace host
