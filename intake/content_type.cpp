/*
 * Checks Content-Type values in two ways. is_json_content_type accepts a value only when it has
 * nothing but visible ASCII and tabs and parses fully as type "/" subtype with parameters; only
 * then does it compare the type and subtype with application/json or application/…+json.
 * content_type_has_control_character scans the CRLF-separated lines of a raw header block for a
 * content-type field whose value holds a control character.
 */
#include "intake/content_type.hpp"

#include <algorithm>

#include "shell/core/ascii.hpp"

namespace intake {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // The remaining token characters besides letters and digits.
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// A small cursor over the header value for the media-type grammar:
// type "/" subtype *( OWS ";" OWS [ name "=" ( token / quoted-string ) ] ) OWS
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool at_end() const { return position_ == text_.size(); }
  void skip_spaces() {
    while (!at_end() && (text_[position_] == ' ' || text_[position_] == '\t')) ++position_;
  }
  bool next_is(char c) const { return !at_end() && text_[position_] == c; }
  bool take(char c) {
    if (at_end() || text_[position_] != c) return false;
    ++position_;
    return true;
  }
  std::string_view token() {
    const std::size_t start = position_;
    while (!at_end() && is_token_char(text_[position_])) ++position_;
    return text_.substr(start, position_ - start);
  }
  // A backslash skips the following character, so an escaped quote does not end the string; a
  // string with no closing quote fails.
  bool quoted_string() {
    if (!take('"')) return false;
    while (!at_end()) {
      const char c = text_[position_++];
      if (c == '"') return true;
      if (c == '\\' && !at_end()) ++position_;
    }
    return false;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
};

bool is_readable(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    // Only tab and bytes 0x20 through 0x7e pass, so any non-ASCII byte rejects the value.
    return byte == '\t' || (byte >= 0x20 && byte < 0x7f);
  });
}

bool is_control_character(char c) {
  const auto byte = static_cast<unsigned char>(c);
  // Bytes below 0x20 other than tab, and DEL.
  return (byte < 0x20 && byte != '\t') || byte == 0x7f;
}

}  // namespace

bool content_type_has_control_character(std::string_view header_lines) {
  // No request line has a colon in its first word, so it never passes for the field. The
  // block ends at its first empty line.
  for (std::size_t start = 0; start < header_lines.size();) {
    // A last line with no CRLF runs to the end of the block; `end + 2` may then pass the size,
    // which ends the loop.
    const std::size_t end = std::min(header_lines.find("\r\n", start), header_lines.size());
    const std::string_view line = header_lines.substr(start, end - start);
    if (line.empty()) return false;
    const std::size_t colon = line.find(':');
    // The field name is compared without trimming, so "Content-Type :" with a space before the
    // colon is not matched.
    if (colon != std::string_view::npos &&
        shell::equals_ignoring_ascii_case(line.substr(0, colon), "content-type")) {
      const std::string_view value = line.substr(colon + 1);
      if (std::any_of(value.begin(), value.end(), is_control_character)) return true;
    }
    start = end + 2;
  }
  return false;
}

bool is_json_content_type(std::string_view value) {
  // What nearly every request says, spared the parsing.
  if (value == "application/json") return true;
  // Anything but the exact common value must pass the byte check before it is parsed.
  if (!is_readable(value)) return false;
  Reader reader(value);
  reader.skip_spaces();
  const std::string_view type = reader.token();
  if (type.empty() || !reader.take('/')) return false;
  const std::string_view subtype = reader.token();
  if (subtype.empty()) return false;
  for (;;) {
    reader.skip_spaces();
    if (reader.at_end()) break;
    if (!reader.take(';')) return false;
    reader.skip_spaces();
    // Empty parameters are allowed: "application/json;;charset=utf-8" and a trailing ";" both
    // pass.
    if (reader.at_end() || reader.next_is(';')) continue;
    if (reader.token().empty() || !reader.take('=')) return false;
    // A parameter value is a token or a quoted string, so both charset=utf-8 and charset="utf-8"
    // pass.
    if (reader.token().empty() && !reader.quoted_string()) return false;
  }

  if (!shell::equals_ignoring_ascii_case(type, "application")) return false;
  if (shell::equals_ignoring_ascii_case(subtype, "json")) return true;
  // A subtype such as "ld+json" ends in "+json" and is accepted; a bare "+json" is also long
  // enough to match.
  return subtype.size() >= 5 &&
         shell::equals_ignoring_ascii_case(subtype.substr(subtype.size() - 5), "+json");
}

}  // namespace intake
