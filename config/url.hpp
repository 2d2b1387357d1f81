#pragma once

#include <string_view>

#include "shell/core/app_context.hpp"

namespace config {

// Parses an absolute URL ("http://localhost:1420"). Throws ConfigError when the text is not
// one, has no host, or names a port outside 1 to 65535.
shell::Url parse_url(std::string_view text);

}  // namespace config
