#pragma once

#include <string_view>

#include "shell/core/app_context.hpp"

namespace config {

// Parses "MAJOR.MINOR.PATCH[-PRE.RELEASE][+BUILD.META]" by the Semantic Versioning 2.0.0 grammar:
// numeric parts without leading zeros, non-empty identifiers of [0-9A-Za-z-], and numeric
// pre-release identifiers without leading zeros. Throws ConfigError on anything else, including
// numbers that do not fit 64 bits.
shell::SemanticVersion parse_semantic_version(std::string_view text);

}  // namespace config
