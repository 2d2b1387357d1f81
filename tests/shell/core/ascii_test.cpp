#include "shell/core/ascii.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace shell {
namespace {

TEST(Ascii, OnlyLettersFoldAndOtherBytesStayAsTheyAre) {
  EXPECT_TRUE(equals_ignoring_ascii_case("Content-TYPE", "content-type"));
  EXPECT_TRUE(equals_ignoring_ascii_case("", ""));
  // Pairs one bit apart, as the letters of either case are, that are no letters.
  for (const auto& [a, b] : {std::pair{"@", "`"}, {"[", "{"}, {"^", "~"}, {"\xC4", "\xE4"}}) {
    EXPECT_FALSE(equals_ignoring_ascii_case(a, b)) << a << " " << b;
  }
  EXPECT_FALSE(equals_ignoring_ascii_case("json", "json "));
  EXPECT_EQ(ascii_lowercase("Snip-Fold_1.\xC4Z"), "snip-fold_1.\xC4z");
}

}  // namespace
}  // namespace shell
