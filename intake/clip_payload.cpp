#include "intake/clip_payload.hpp"

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

namespace intake {
namespace {

// A character iterator that records how far the JSON reader has read, so that errors found by
// the decoder (rather than by the reader) can still say where they are.
class CountingIterator {
 public:
  using iterator_category = std::forward_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator() = default;
  CountingIterator(const char* position, std::size_t* furthest)
      : position_(position), furthest_(furthest) {}

  reference operator*() const { return *position_; }
  CountingIterator& operator++() {
    ++position_;
    if (furthest_) ++*furthest_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator before = *this;
    ++*this;
    return before;
  }
  bool operator==(const CountingIterator& other) const { return position_ == other.position_; }

 private:
  const char* position_ = nullptr;
  std::size_t* furthest_ = nullptr;
};

std::string position_text(std::string_view text, std::size_t consumed) {
  consumed = std::min(consumed, text.size());
  const std::string_view read = text.substr(0, consumed);
  const std::size_t line = 1 + std::count(read.begin(), read.end(), '\n');
  const std::size_t line_start = read.rfind('\n');
  const std::size_t column =
      line_start == std::string_view::npos ? consumed : consumed - line_start - 1;
  return " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

// The reader's messages begin with an exception tag ("[json.exception.parse_error.101] ");
// the rest is the description.
std::string without_exception_tag(const std::string& message) {
  if (!message.starts_with("[json.exception.")) return message;
  const std::size_t end = message.find("] ");
  return end == std::string::npos ? message : message.substr(end + 2);
}

// Walks the reader's events and builds the payload, stopping at the first value of the wrong
// shape, the way a streaming decoder would.
class PayloadBuilder final : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return scalar("null"); }
  bool boolean(bool value) override { return scalar(value ? "boolean `true`" : "boolean `false`"); }
  bool number_integer(number_integer_t value) override {
    return scalar("integer `" + std::to_string(value) + "`");
  }
  bool number_unsigned(number_unsigned_t value) override {
    return scalar("integer `" + std::to_string(value) + "`");
  }
  bool number_float(number_float_t, const string_t& raw) override {
    return scalar("floating point `" + raw + "`");
  }
  bool binary(binary_t&) override { return scalar("bytes"); }
  bool string(string_t& value) override;
  bool start_object(std::size_t) override { return open("map"); }
  bool key(string_t& name) override;
  bool end_object() override;
  bool start_array(std::size_t) override { return open("sequence"); }
  bool end_array() override;
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& error) override {
    syntax_error_ = without_exception_tag(error.what());
    return false;
  }

  std::optional<std::string> syntax_error_;
  std::optional<std::string> data_error_;
  ClipPayload payload_;

 private:
  enum class Shape { kUnknown, kObject, kArray };

  // A value at the level of the payload's members or elements; `found` says what it is, for the
  // error message, and is only called when there is one (a clip's text is not copied for it).
  template <class Found>
  bool member_value(const Found& found, std::string* text);
  bool scalar(const std::string& found) {
    return depth_ > 1 || member_value([&] { return found; }, nullptr);
  }
  bool open(const std::string& found);
  bool fail(std::string description) {
    data_error_ = std::move(description);
    return false;
  }

  Shape shape_ = Shape::kUnknown;
  int depth_ = 0;
  ClipPayloadField pending_ = ClipPayloadField::kOther;
  bool has_text_ = false;
  bool has_url_ = false;
  std::size_t elements_ = 0;
};

bool PayloadBuilder::string(string_t& value) {
  if (depth_ > 1) return true;
  return member_value([&] { return "string \"" + value + "\""; }, &value);
}

bool PayloadBuilder::open(const std::string& found) {
  if (depth_ == 0) {
    shape_ = found == "map" ? Shape::kObject : Shape::kArray;
    depth_ = 1;
    return true;
  }
  if (depth_ == 1 && !member_value([&] { return found; }, nullptr)) return false;
  ++depth_;
  return true;
}

template <class Found>
bool PayloadBuilder::member_value(const Found& found, std::string* text) {
  if (depth_ == 0) return fail("invalid type: " + found() + ", expected struct ClipPayload");
  std::string* target = nullptr;
  if (shape_ == Shape::kObject) {
    if (pending_ == ClipPayloadField::kOther) return true;
    target = pending_ == ClipPayloadField::kText ? &payload_.text : &payload_.url;
    pending_ = ClipPayloadField::kOther;
  } else {
    if (elements_ == 2) {
      syntax_error_ = "trailing characters after the second element";
      return false;
    }
    target = elements_ == 0 ? &payload_.text : &payload_.url;
    ++elements_;
  }
  if (!text) return fail("invalid type: " + found() + ", expected a string");
  // The reader's own copy is not needed again: it starts a new one for the next string.
  *target = std::move(*text);
  return true;
}

bool PayloadBuilder::key(string_t& name) {
  if (depth_ > 1) return true;
  pending_ = clip_payload_field(name);
  if (pending_ == ClipPayloadField::kOther) return true;
  bool& seen = pending_ == ClipPayloadField::kText ? has_text_ : has_url_;
  if (seen) return fail("duplicate field `" + name + "`");
  seen = true;
  return true;
}

bool PayloadBuilder::end_object() {
  if (--depth_ > 0) return true;
  if (!has_text_) return fail("missing field `text`");
  if (!has_url_) return fail("missing field `url`");
  return true;
}

bool PayloadBuilder::end_array() {
  if (--depth_ > 0) return true;
  if (elements_ < 2) {
    return fail("invalid length " + std::to_string(elements_) +
                ", expected struct ClipPayload with 2 elements");
  }
  return true;
}

}  // namespace

ClipPayloadField clip_payload_field(std::string_view name) {
  if (name == "text") return ClipPayloadField::kText;
  if (name == "url") return ClipPayloadField::kUrl;
  return ClipPayloadField::kOther;
}

ClipDecodeResult decode_clip_payload(std::string_view body) {
  PayloadBuilder builder;
  std::size_t consumed = 0;
  const CountingIterator first(body.data(), &consumed);
  const CountingIterator last(body.data() + body.size(), nullptr);
  const bool complete = nlohmann::json::sax_parse(first, last, &builder);
  if (builder.syntax_error_) {
    // The reader's own messages already say where; ours get the position added.
    std::string description = *builder.syntax_error_;
    if (!description.starts_with("parse error at")) description += position_text(body, consumed);
    return ClipDecodeError{ClipDecodeError::Kind::kSyntax, std::move(description)};
  }
  if (builder.data_error_) {
    return ClipDecodeError{ClipDecodeError::Kind::kData,
                           *builder.data_error_ + position_text(body, consumed)};
  }
  if (!complete) {
    return ClipDecodeError{ClipDecodeError::Kind::kSyntax, "malformed JSON"};
  }
  // The reader takes a NUL byte for the end of its input, so a value followed by a NUL and more
  // bytes passes it. No NUL can stand anywhere in JSON text (inside a string it must be escaped).
  if (const std::size_t nul = body.find('\0'); nul != std::string_view::npos) {
    return ClipDecodeError{ClipDecodeError::Kind::kSyntax,
                           "trailing characters after the value" + position_text(body, nul)};
  }
  return std::move(builder.payload_);
}

std::string encode_clip_payload(const ClipPayload& payload) {
  nlohmann::ordered_json object;
  object["text"] = payload.text;
  object["url"] = payload.url;
  return object.dump();
}

}  // namespace intake
