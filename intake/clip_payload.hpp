#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace intake {

// One clip on its way from the browser extension to the page.
struct ClipPayload {
  std::string text;
  std::string url;

  bool operator==(const ClipPayload&) const = default;
};

// Why a request body is not a ClipPayload.
struct ClipDecodeError {
  enum class Kind {
    kSyntax,  // not well-formed JSON, or something after the value
    kData,    // well-formed JSON of the wrong shape
  };
  Kind kind;
  // What went wrong and where ("missing field `text` at line 1, column 2").
  std::string description;
};

using ClipDecodeResult = std::variant<ClipPayload, ClipDecodeError>;

// The member names of a ClipPayload object, compared exactly.
enum class ClipPayloadField { kText, kUrl, kOther };
ClipPayloadField clip_payload_field(std::string_view name);

// Accepts an object with the string members "text" and "url" (each once; other members are
// skipped) or an array of exactly two strings [text, url], followed only by white space.
ClipDecodeResult decode_clip_payload(std::string_view body);

// The compact JSON object {"text":…,"url":…}, in that order.
std::string encode_clip_payload(const ClipPayload& payload);

}  // namespace intake
