#pragma once

#include <string_view>

namespace shell::gtk {

// The shell's own script of every page: window.__SNIPFOLD_IPC__ with invoke,
// transformCallback and unregisterCallback, and the delivery of events.
std::string_view page_runtime_script();

}  // namespace shell::gtk
