#include "shell/gtk/page_runtime.hpp"

namespace shell::gtk {

std::string page_script(std::string_view function_text) {
  // The line break ends a line comment that may close the text. Both names are plain
  // identifiers, so they are written as string literals as they are.
  std::string script = "(";
  script.append(function_text);
  script.append("\n)(\"").append(kPageRuntimeGlobal).append("\", \"");
  script.append(kMessageHandler).append("\");");
  return script;
}

}  // namespace shell::gtk
