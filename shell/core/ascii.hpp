#pragma once

#include <algorithm>
#include <string>
#include <string_view>

namespace shell {

// Case folding of ASCII letters alone, whatever the locale: protocol names, header values and
// host names are compared this way, and GTK sets the user's locale at start-up, under which
// std::tolower may fold other bytes too.
constexpr char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string ascii_lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), ascii_lower);
  return lower;
}

// Compares two texts with ASCII letters in either case counting as equal.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return ascii_lower(x) == ascii_lower(y);
         });
}

}  // namespace shell
