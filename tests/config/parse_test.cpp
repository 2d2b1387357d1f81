/*
 * Checks the semantic version and URL parsers: the parts they extract from valid text, and that
 * any text outside their grammar throws ConfigError.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "config/config_error.hpp"
#include "config/semantic_version.hpp"
#include "config/url.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(SemanticVersion, ParsesTheParts) {
  const shell::SemanticVersion plain = config::parse_semantic_version("0.1.0");
  EXPECT_EQ(plain.major, 0u);
  EXPECT_EQ(plain.minor, 1u);
  EXPECT_EQ(plain.patch, 0u);
  EXPECT_THAT(plain.pre_release, IsEmpty());
  EXPECT_THAT(plain.build_metadata, IsEmpty());

  const shell::SemanticVersion full =
      config::parse_semantic_version("10.20.30-rc.1.x-y+build.007.sha-5");
  EXPECT_EQ(full.major, 10u);
  EXPECT_EQ(full.minor, 20u);
  EXPECT_EQ(full.patch, 30u);
  EXPECT_THAT(full.pre_release, ElementsAre("rc", "1", "x-y"));
  // Build metadata may have leading zeros; pre-release numbers may not.
  EXPECT_THAT(full.build_metadata, ElementsAre("build", "007", "sha-5"));

  // The largest 64-bit value parses as the major number. One more overflows and is rejected in the
  // next test.
  EXPECT_EQ(config::parse_semantic_version("18446744073709551615.0.0").major,
            std::numeric_limits<std::uint64_t>::max());
  // A pre-release identifier may start with zero when it is not purely numeric, whereas "1.0.0-01"
  // is rejected below.
  EXPECT_THAT(config::parse_semantic_version("1.0.0-0a").pre_release, ElementsAre("0a"));
}

TEST(SemanticVersion, RejectsWhatTheGrammarDoesNot) {
  // The cases cover missing and extra parts, leading zeros, a prefix, surrounding spaces, signs,
  // empty identifiers, disallowed characters, a second plus sign and a non-ASCII letter.
  for (const char* text :
       {"",           "1",        "1.0",       "1.0.0.0",   "01.0.0",
        "1.00.0",     "1.0.01",   "v1.0.0",    " 1.0.0",    "1.0.0 ",
        "1.-1.0",     "1.+1.0",   "1..0",      "1.0.0-",    "1.0.0+",
        "1.0.0-a..b", "1.0.0-01", "1.0.0-a_b", "1.0.0+a+b", "18446744073709551616.0.0",
        "1.0.0-é"}) {
    EXPECT_THROW(config::parse_semantic_version(text), config::ConfigError) << text;
  }
}

TEST(Url, ParsesAnAbsoluteAddress) {
  const shell::Url url = config::parse_url("http://localhost:1420");
  EXPECT_EQ(url.text, "http://localhost:1420");
  EXPECT_EQ(url.scheme, "http");
  EXPECT_EQ(url.host, "localhost");
  EXPECT_EQ(url.port, 1420);
  // With nothing after the port, the path is empty rather than "/".
  EXPECT_EQ(url.path, "");

  const shell::Url bare = config::parse_url("https://example.org/a/b");
  // When the text has no port, port stays unset rather than being filled in from the scheme.
  EXPECT_EQ(bare.port, std::nullopt);
  EXPECT_EQ(bare.path, "/a/b");
}

TEST(Url, RejectsTextThatIsNotAnAbsoluteAddressWithAHost) {
  // Ports 0 and 99999 are both refused, as are addresses with no host after the scheme.
  for (const char* text : {"", "localhost:1420x", "/relative", "http://", "http://host:99999",
                           "http://host:0", "mailto:someone@example.org"}) {
    EXPECT_THROW(config::parse_url(text), config::ConfigError) << text;
  }
}

}  // namespace
