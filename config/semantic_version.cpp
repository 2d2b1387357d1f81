/*
 * Parses a Semantic Versioning string into shell::SemanticVersion by peeling parts off from the
 * right: build metadata after the first "+", then the pre-release after the first "-" of what
 * remains, then exactly three dot-separated numbers. Each helper checks one grammar rule and
 * reports through fail, which throws a ConfigError quoting the whole input and the rule broken, so
 * the first violation ends parsing.
 */
#include "config/semantic_version.hpp"

#include <charconv>
#include <string>

#include "config/config_error.hpp"

namespace config {
namespace {

[[noreturn]] void fail(std::string_view text, std::string_view why) {
  throw ConfigError("invalid semantic version \"" + std::string(text) + "\": " + std::string(why));
}

bool is_digits(std::string_view part) {
  return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
}

bool is_identifier(std::string_view part) {
  constexpr std::string_view kAllowed =
      "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-";
  return !part.empty() && part.find_first_not_of(kAllowed) == std::string_view::npos;
}

std::uint64_t parse_number(std::string_view text, std::string_view part) {
  if (!is_digits(part)) fail(text, "version numbers are decimal digits");
  // This runs after is_digits has rejected an empty part, so "0" passes and "01" fails.
  if (part.size() > 1 && part.front() == '0') fail(text, "version numbers have no leading zero");
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars reports result_out_of_range for a value above 18446744073709551615, which becomes
  // "number too large".
  if (error != std::errc() || end != part.data() + part.size()) fail(text, "number too large");
  return value;
}

std::vector<std::string> split_identifiers(std::string_view text, std::string_view part,
                                           bool pre_release) {
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = part.find('.', start);
    // When no dot is left, npos as the count takes the rest of the part. An empty identifier, as
    // in "a..b" or after a trailing ".", fails is_identifier.
    std::string_view identifier =
        part.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!is_identifier(identifier)) fail(text, "identifiers are non-empty runs of [0-9A-Za-z-]");
    // Only numeric pre-release identifiers reject a leading zero: build metadata may hold "007",
    // and "0a" passes because it is not all digits.
    if (pre_release && is_digits(identifier) && identifier.size() > 1 &&
        identifier.front() == '0') {
      fail(text, "numeric pre-release identifiers have no leading zero");
    }
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) return identifiers;
    start = dot + 1;
  }
}

}  // namespace

shell::SemanticVersion parse_semantic_version(std::string_view text) {
  std::string_view rest = text;
  std::string_view build;
  // "+" is split off first, so a "-" inside build metadata, as in "1.0.0+a-b", is not taken for a
  // pre-release.
  if (std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    if (build.empty()) fail(text, "empty build metadata");
  }
  std::string_view pre;
  // The first "-" starts the pre-release, so "1.0.0-rc-1" gives the single identifier "rc-1".
  if (std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    if (pre.empty()) fail(text, "empty pre-release");
  }

  shell::SemanticVersion version;
  std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
  std::size_t start = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t dot = rest.find('.', start);
    bool last = i == 2;
    if (last != (dot == std::string_view::npos)) fail(text, "expected MAJOR.MINOR.PATCH");
    *numbers[i] =
        parse_number(text, rest.substr(start, last ? std::string_view::npos : dot - start));
    // After the last number `dot` is npos and `start` wraps to 0, which is harmless because the
    // loop ends.
    start = dot + 1;
  }
  // `pre` and `build` are non-empty here only when their separator was present, since an empty
  // part was rejected above.
  if (!pre.empty()) version.pre_release = split_identifiers(text, pre, true);
  if (!build.empty()) version.build_metadata = split_identifiers(text, build, false);
  return version;
}

}  // namespace config
