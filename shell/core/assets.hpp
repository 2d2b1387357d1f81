#pragma once

#include <map>
#include <string_view>

namespace shell {

// The page's files compiled into the executable: key ("/index.html", "/assets/…") to the
// file's Brotli-compressed bytes. The table and its bytes are static data.
using AssetTable = std::map<std::string_view, std::string_view>;

}  // namespace shell
