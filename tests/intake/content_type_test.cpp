/*
 * Runs is_json_content_type over a table of Content-Type values, each with the verdict it must
 * get. A JSON type, or any type ending in +json, counts in any letter case, with white space
 * around it and with well-formed parameters. A longer subtype, another top-level type, stray text,
 * or a broken or non-ASCII parameter is refused.
 */
#include "intake/content_type.hpp"

#include <gtest/gtest.h>

namespace {

struct Case {
  const char* value;
  bool json;
};

// The value is quoted so that white space at either end shows in the test name.
void PrintTo(const Case& c, std::ostream* out) { *out << '"' << c.value << '"'; }

class ContentType : public ::testing::TestWithParam<Case> {};

TEST_P(ContentType, IsJudged) {
  EXPECT_EQ(intake::is_json_content_type(GetParam().value), GetParam().json) << GetParam().value;
}

// Both a parameter name with no value and a quote left open make the whole value fail.
INSTANTIATE_TEST_SUITE_P(
    Values, ContentType,
    ::testing::Values(
        Case{"application/json", true}, Case{"application/json; charset=utf-8", true},
        Case{"Application/JSON;Charset=UTF-8", true}, Case{"application/ld+json", true},
        Case{"application/vnd.api+JSON", true}, Case{"application/json;charset=\"utf-8\"", true},
        Case{"  application/json  ", true}, Case{"application/json;", true},
        Case{"application/json;\tq=1", true}, Case{"text/plain", false}, Case{"text/json", false},
        Case{"application/jsonx", false}, Case{"application/+json", true},
        Case{"application/json5", false}, Case{"application/xjson", false},
        Case{"application", false}, Case{"application/", false}, Case{"/json", false},
        Case{"", false}, Case{"application/json garbage", false},
        Case{"application/json; charset", false}, Case{"application/json; charset=\"utf-8", false},
        Case{"application/json\x7f", false}, Case{"application/json; a=\xc3\xa9", false}));

}  // namespace
