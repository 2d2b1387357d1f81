#pragma once

#include <string>
#include <string_view>

namespace shell::gtk {

// The global object of every page through which the page calls the host: the page runtime.
inline constexpr std::string_view kPageRuntimeGlobal = "__SHELL_IPC__";
// The script message handler that the page runtime's calls travel over.
inline constexpr std::string_view kMessageHandler = "shell_ipc";

// The shell's own script of every page, as one function expression of the two names (see
// page_script): it defines the page runtime with invoke, transformCallback and
// unregisterCallback, and the delivery of events.
std::string_view page_runtime_script();

// A script for the page from `function_text`, the text of one function expression
// `(runtimeGlobal, messageHandler) => { … }`: that function called with the two names above.
// The shell's scripts are written so, and get the names from here alone.
std::string page_script(std::string_view function_text);

}  // namespace shell::gtk
