#pragma once

#include <string_view>

namespace shell {

// Whether `text` matches `pattern`, in which "*" stands for any run of characters (the empty
// one too) and every other character for itself, compared byte for byte.
bool wildcard_match(std::string_view pattern, std::string_view text);

}  // namespace shell
