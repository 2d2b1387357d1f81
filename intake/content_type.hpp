#pragma once

#include <string_view>

namespace intake {

// True when a "content-type" header value names JSON: visible ASCII and tabs only, parsing as a
// media type application/json or application/…+json, with any parameters, in any letter case.
bool is_json_content_type(std::string_view value);

}  // namespace intake
