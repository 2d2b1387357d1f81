#pragma once

#include <string>
#include <string_view>

#include "shell/core/assets.hpp"
#include "shell/core/expected.hpp"

namespace shell::assets {

struct AssetResponse {
  int status = 200;
  std::string mime_type;
  std::string body;
};

// The MIME type served for a path, by its extension; unknown ones are served as bytes.
std::string_view mime_type_for(std::string_view path);

// Decodes a whole Brotli stream.
Expected<std::string> brotli_decompress(std::string_view compressed);

// The answer to a request of the page's origin for `path` (already percent-decoded): the
// entry of the table, decompressed, or 404 when the table has no such key. "/" stands for
// "/index.html".
AssetResponse serve_asset(const AssetTable& table, std::string_view path);

}  // namespace shell::assets
