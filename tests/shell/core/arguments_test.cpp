/*
 * Tests decode_arg, which reads one named member of a JSON argument object as a C++ type. On
 * failure it returns an error naming both the argument and the command in backticks, plus the
 * fault. For uint16_t, whole-valued floats are accepted, while fractions, negatives, out-of-range
 * numbers, strings, null and booleans are each refused with their own wording. Arguments that are
 * not an object are reported like a missing member. For std::optional targets, absence and null
 * give an empty value, but a present value is still type-checked.
 */
#include "shell/core/arguments.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace shell {
namespace {

using nlohmann::json;

// Fields of one row: error_part is a fragment the error must contain, and nullptr means the row
// must decode to value instead.
struct U16Case {
  const char* what;
  json args;
  const char* error_part;  // nullptr: decodes
  std::uint16_t value;
};

std::ostream& operator<<(std::ostream& out, const U16Case& c) { return out << c.what; }

class U16Argument : public ::testing::TestWithParam<U16Case> {};

TEST_P(U16Argument, DecodesOrNamesTheFault) {
  const U16Case& c = GetParam();
  auto decoded = decode_arg<std::uint16_t>(c.args, "newPort", "change_port");
  if (c.error_part == nullptr) {
    ASSERT_TRUE(decoded.has_value()) << c.what << ": " << decoded.error();
    EXPECT_EQ(*decoded, c.value);
    return;
  }
  ASSERT_FALSE(decoded.has_value()) << c.what;
  EXPECT_NE(decoded.error().find("`newPort`"), std::string::npos) << decoded.error();
  EXPECT_NE(decoded.error().find("`change_port`"), std::string::npos) << decoded.error();
  EXPECT_NE(decoded.error().find(c.error_part), std::string::npos) << decoded.error();
}

// The value 1e300 exceeds every integer type, yet it is expected to be reported as above 65535
// like 65536 is, not as some other fault.
INSTANTIATE_TEST_SUITE_P(
    Values, U16Argument,
    ::testing::Values(U16Case{"plain", json{{"newPort", 8080}}, nullptr, 8080},
                      U16Case{"zero", json{{"newPort", 0}}, nullptr, 0},
                      U16Case{"highest", json{{"newPort", 65535}}, nullptr, 65535},
                      U16Case{"whole float", json::parse(R"({"newPort":8080.0})"), nullptr, 8080},
                      U16Case{"other members ignored", json{{"newPort", 1}, {"x", "y"}}, nullptr,
                              1},
                      U16Case{"missing", json::object(), "missing", 0},
                      U16Case{"arguments not an object", json::array(), "missing", 0},
                      U16Case{"string", json{{"newPort", "8080"}}, "found the string \"8080\"", 0},
                      U16Case{"fraction", json{{"newPort", 80.5}}, "fraction: 80.5", 0},
                      U16Case{"negative", json{{"newPort", -1}}, "negative number: -1", 0},
                      U16Case{"negative float", json{{"newPort", -3.0}}, "negative", 0},
                      U16Case{"above", json{{"newPort", 65536}}, "above 65535: 65536", 0},
                      U16Case{"far above", json::parse(R"({"newPort":1e300})"), "above 65535", 0},
                      U16Case{"null", json{{"newPort", nullptr}}, "found null", 0},
                      U16Case{"boolean", json{{"newPort", true}}, "boolean true", 0}));

TEST(Arguments, OptionalIsEmptyWhenAbsentOrNullAndStillChecksTheType) {
  const json args = {{"with", nullptr}, {"n", "x"}};
  auto absent = decode_arg<std::optional<std::string>>(args, "missing", "c");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  auto null = decode_arg<std::optional<std::string>>(args, "with", "c");
  ASSERT_TRUE(null.has_value());
  EXPECT_FALSE(null->has_value());
  // The present string "x" for an optional<uint64_t> must still fail, and the error must name the
  // argument n.
  auto wrong = decode_arg<std::optional<std::uint64_t>>(args, "n", "c");
  ASSERT_FALSE(wrong.has_value());
  EXPECT_NE(wrong.error().find("`n`"), std::string::npos);
}

// The largest uint64_t value decodes whole but does not fit int64_t, so that decode fails. -5 is
// refused both as uint64_t and as a string.
TEST(Arguments, StringAndWideIntegers) {
  const json args = {{"s", "text"}, {"big", 18446744073709551615ull}, {"neg", -5}};
  EXPECT_EQ(*decode_arg<std::string>(args, "s", "c"), "text");
  EXPECT_EQ(*decode_arg<std::uint64_t>(args, "big", "c"), 18446744073709551615ull);
  EXPECT_EQ(*decode_arg<std::int64_t>(args, "neg", "c"), -5);
  EXPECT_FALSE(decode_arg<std::int64_t>(args, "big", "c").has_value());
  EXPECT_FALSE(decode_arg<std::uint64_t>(args, "neg", "c").has_value());
  EXPECT_FALSE(decode_arg<std::string>(args, "neg", "c").has_value());
}

}  // namespace
}  // namespace shell
