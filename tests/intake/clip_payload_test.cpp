/*
 * Checks the clip decoder and encoder through tables of request bodies. Each body either decodes
 * to a text and url pair or gives a ClipDecodeError whose kind and description start are fixed. An
 * accepted body may be an object with exactly one text and one url member in any order, or a
 * two-element array. The encoder must write text before url with no white space.
 */
#include "intake/clip_payload.hpp"

#include <gtest/gtest.h>

namespace {

using intake::ClipDecodeError;
using intake::ClipPayload;
using Kind = ClipDecodeError::Kind;

// One body the decoder must accept, with the payload it must yield.
struct Accepted {
  std::string body;
  ClipPayload payload;
};

// gtest names a failing case by this, so the log shows the JSON body.
void PrintTo(const Accepted& c, std::ostream* out) { *out << c.body; }

class AcceptedPayload : public ::testing::TestWithParam<Accepted> {};

TEST_P(AcceptedPayload, Decodes) {
  // The result is a variant that holds either the payload or the error.
  const auto result = intake::decode_clip_payload(GetParam().body);
  // On failure the error's description is printed, showing why the body was refused.
  ASSERT_TRUE(std::holds_alternative<ClipPayload>(result))
      << std::get<ClipDecodeError>(result).description;
  EXPECT_EQ(std::get<ClipPayload>(result), GetParam().payload);
}

// Values holds object bodies with the members in either order, an array form, empty strings,
// surrounding white space, escapes, and members whose names only look like ours.
INSTANTIATE_TEST_SUITE_P(
    Forms, AcceptedPayload,
    ::testing::Values(
        Accepted{R"({"text":"a","url":"b"})", {"a", "b"}},
        Accepted{R"({"url":"b","text":"a"})", {"a", "b"}}, Accepted{R"(["a","b"])", {"a", "b"}},
        Accepted{R"({"text":"","url":""})", {"", ""}},
        Accepted{" \t\r\n{\"text\":\"a\",\"url\":\"b\"} \t\r\n", {"a", "b"}},
        // Other members are skipped whatever they hold, even members named like ours.
        Accepted{R"({"title":{"text":1,"url":[2]},"text":"a","x":[{"text":"y"}],"url":"b"})",
                 {"a", "b"}},
        Accepted{R"({"text":"  keep\nspaces  ","url":"not a url"})",
                 {"  keep\nspaces  ", "not a url"}},
        Accepted{R"({"text":"\u3042\ud83d\ude00\"","url":"b"})", {"あ😀\"", "b"}},
        // Names are compared exactly, so "Text" is just another member.
        Accepted{R"({"Text":5,"text":"a","url":"b"})", {"a", "b"}}));

// One body the decoder must refuse, with the kind of fault it must report.
struct Rejected {
  std::string body;
  Kind kind;
  std::string description;  // the start of it; the position follows
};

void PrintTo(const Rejected& c, std::ostream* out) { *out << c.body; }

class RejectedPayload : public ::testing::TestWithParam<Rejected> {};

TEST_P(RejectedPayload, NamesTheFault) {
  const auto result = intake::decode_clip_payload(GetParam().body);
  ASSERT_TRUE(std::holds_alternative<ClipDecodeError>(result)) << GetParam().body;
  const auto& error = std::get<ClipDecodeError>(result);
  EXPECT_EQ(error.kind, GetParam().kind) << error.description;
  // The comparison is on a prefix because the position is appended after the fault's text.
  EXPECT_TRUE(error.description.starts_with(GetParam().description)) << error.description;
  // Every refusal, of data or of syntax, must carry a position.
  EXPECT_NE(error.description.find("line "), std::string::npos) << error.description;
  EXPECT_NE(error.description.find("column "), std::string::npos) << error.description;
}

// A wrong member type or shape, or a wrong array length, is kData. Broken or extra input is
// kSyntax, including a third array element, text or a NUL after the value, a byte that is not
// valid UTF-8, a lone surrogate escape and a number too large to hold.
INSTANTIATE_TEST_SUITE_P(
    Shapes, RejectedPayload,
    ::testing::Values(
        Rejected{R"({"text":"a","text":"b","url":"c"})", Kind::kData, "duplicate field `text`"},
        Rejected{R"({"text":"a","url":"b","url":"c"})", Kind::kData, "duplicate field `url`"},
        Rejected{R"({"text":"a"})", Kind::kData, "missing field `url`"},
        Rejected{R"({})", Kind::kData, "missing field `text`"},
        Rejected{R"({"url":"b"})", Kind::kData, "missing field `text`"},
        Rejected{R"({"text":"a","url":5})", Kind::kData,
                 "invalid type: integer `5`, expected a string"},
        Rejected{R"({"text":null,"url":"b"})", Kind::kData,
                 "invalid type: null, expected a string"},
        Rejected{R"({"text":["a"],"url":"b"})", Kind::kData,
                 "invalid type: sequence, expected a string"},
        Rejected{R"("x")", Kind::kData, "invalid type: string \"x\", expected struct ClipPayload"},
        Rejected{"12", Kind::kData, "invalid type: integer `12`, expected struct ClipPayload"},
        Rejected{"true", Kind::kData, "invalid type: boolean `true`, expected struct ClipPayload"},
        Rejected{R"(["a"])", Kind::kData,
                 "invalid length 1, expected struct ClipPayload with 2 elements"},
        Rejected{R"([])", Kind::kData,
                 "invalid length 0, expected struct ClipPayload with 2 elements"},
        Rejected{R"(["a",1])", Kind::kData, "invalid type: integer `1`, expected a string"},
        Rejected{R"(["a","b","c"])", Kind::kSyntax, "trailing characters"},
        Rejected{R"(["a","b",])", Kind::kSyntax, "parse error"},
        Rejected{"", Kind::kSyntax, "parse error"}, Rejected{"  \n ", Kind::kSyntax, "parse error"},
        Rejected{R"({"text":"a","url":"b"} x)", Kind::kSyntax, "parse error"},
        Rejected{R"({"text":"a","url":"b"}{})", Kind::kSyntax, "parse error"},
        Rejected{std::string(R"({"text":"a","url":"b"})") + '\0' + "x", Kind::kSyntax,
                 "trailing characters"},
        Rejected{std::string(R"({"text":"a","url":"b"} )") + '\0', Kind::kSyntax,
                 "trailing characters"},
        Rejected{R"({"text":"a",)", Kind::kSyntax, "parse error"},
        Rejected{"{\"text\":\"\xff\",\"url\":\"b\"}", Kind::kSyntax, "parse error"},
        Rejected{R"({"text":"\ud800","url":"b"})", Kind::kSyntax, "parse error"},
        Rejected{R"({"x":1e999,"text":"a","url":"b"})", Kind::kSyntax, "number overflow"}));

TEST(DecodeClipPayload, ErrorsSayWhereOnWhichLine) {
  const auto result = intake::decode_clip_payload("{\n  \"text\": \"a\",\n  \"text\": \"b\"\n}");
  const auto& error = std::get<ClipDecodeError>(result);
  EXPECT_EQ(error.description, "duplicate field `text` at line 3, column 8");
}

TEST(EncodeClipPayload, WritesTextThenUrlWithoutWhiteSpace) {
  EXPECT_EQ(intake::encode_clip_payload({"a", "b"}), R"({"text":"a","url":"b"})");
  EXPECT_EQ(intake::encode_clip_payload({"say \"hi\"\n\t\\", "https://x.test/?q=1&r=<2>"}),
            R"({"text":"say \"hi\"\n\t\\","url":"https://x.test/?q=1&r=<2>"})");
  EXPECT_EQ(intake::encode_clip_payload({"あ", std::string("\x01", 1)}),
            "{\"text\":\"あ\",\"url\":\"\\u0001\"}");
}

}  // namespace
