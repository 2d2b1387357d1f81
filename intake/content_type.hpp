#pragma once

#include <string_view>

namespace intake {

// True when a "content-type" header value names JSON: visible ASCII and tabs only, parsing as a
// media type application/json or application/…+json, with any parameters, in any letter case.
bool is_json_content_type(std::string_view value);

// True when the lines of a raw header block (all of it, or the part the parser left when it
// stopped at a faulty line), up to the empty line that ends it, have a "content-type" field
// whose value holds a control character other than the tab.
bool content_type_has_control_character(std::string_view header_lines);

}  // namespace intake
