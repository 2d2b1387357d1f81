#pragma once

#include <algorithm>
#include <cctype>
#include <string_view>

namespace intake {

// Compares two texts with ASCII letters in either case counting as equal.
inline bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace intake
