/*
 * Turns members of a command's JSON arguments into C++ values, or into a readable error text when
 * they don't fit. Each decode_value overload checks the JSON type and fills `out` only on success.
 * The integer overloads share decode_whole, which also checks the range and rejects fractions.
 * found describes the offending value, and argument_error wraps that with the key and command for
 * decode_arg in the header.
 */
#include "shell/core/arguments.hpp"

#include <cmath>
#include <limits>

namespace shell::detail {

namespace {

// Describes a value in the words that follow "expected …," in an error; strings and numbers are
// shown as JSON text, so the string 80 reads as found the string "80". Every number type falls to
// the default case.
std::string found(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "found null";
    case nlohmann::json::value_t::boolean:
      return std::string("found the boolean ") + (value.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::string:
      return "found the string " + value.dump();
    case nlohmann::json::value_t::array:
      return "found an array";
    case nlohmann::json::value_t::object:
      return "found an object";
    default:
      return "found the number " + value.dump();
  }
}

// Reads a JSON number as a whole number within [low, high]; a float counts when it has no
// fraction (page numbers are doubles, so 80 and 80.0 are the same value).
template <class T>
bool decode_whole(const nlohmann::json& value, T& out, std::string& what_is_wrong,
                  const char* expected) {
  const std::string expectation = std::string("expected ") + expected;
  if (!value.is_number()) {
    what_is_wrong = expectation + ", " + found(value);
    return false;
  }
  constexpr auto low = std::numeric_limits<T>::min();
  constexpr auto high = std::numeric_limits<T>::max();
  // A non-finite double also fails here, with the fraction message. For uint16, 80.0 equals its
  // trunc and becomes 80, while 80.5 fails.
  if (value.is_number_float()) {
    const double number = value.get<double>();
    if (!std::isfinite(number) || number != std::trunc(number)) {
      what_is_wrong = expectation + ", found a number with a fraction: " + value.dump();
      return false;
    }
    if (number < static_cast<double>(low)) {
      what_is_wrong = expectation + ", found " +
                      (number < 0 ? "a negative number: " : "a number below the range: ") +
                      value.dump();
      return false;
    }
    // high + 1 is exact as a double for every type used here.
    if (number >= static_cast<double>(high) + 1.0) {
      what_is_wrong =
          expectation + ", found a number above " + std::to_string(high) + ": " + value.dump();
      return false;
    }
    out = static_cast<T>(number);
    return true;
  }
  // JSON text gives non-negative integers an unsigned type, so 70000 sent for a uint16 arrives
  // here and fails as above 65535.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(high)) {
      what_is_wrong =
          expectation + ", found a number above " + std::to_string(high) + ": " + value.dump();
      return false;
    }
    out = static_cast<T>(number);
    return true;
  }
  // Only signed integers remain, such as -1; for an unsigned T, low is 0, so -1 fails as a
  // negative number.
  const auto number = value.get<std::int64_t>();
  if (number < static_cast<std::int64_t>(low)) {
    what_is_wrong = expectation + ", found " +
                    (number < 0 ? "a negative number: " : "a number below the range: ") +
                    value.dump();
    return false;
  }
  // The sign test comes first so a negative number is never cast to a huge unsigned value; for an
  // int64 T this check cannot fail.
  if (number >= 0 && static_cast<std::uint64_t>(number) > static_cast<std::uint64_t>(high)) {
    what_is_wrong =
        expectation + ", found a number above " + std::to_string(high) + ": " + value.dump();
    return false;
  }
  out = static_cast<T>(number);
  return true;
}

}  // namespace

bool decode_value(const nlohmann::json& value, std::string& out, std::string& what_is_wrong) {
  if (!value.is_string()) {
    what_is_wrong = "expected a string, " + found(value);
    return false;
  }
  out = value.get<std::string>();
  return true;
}

bool decode_value(const nlohmann::json& value, bool& out, std::string& what_is_wrong) {
  if (!value.is_boolean()) {
    what_is_wrong = "expected a boolean, " + found(value);
    return false;
  }
  out = value.get<bool>();
  return true;
}

bool decode_value(const nlohmann::json& value, std::uint16_t& out, std::string& what_is_wrong) {
  return decode_whole(value, out, what_is_wrong, "an unsigned 16-bit integer (0 to 65535)");
}

bool decode_value(const nlohmann::json& value, std::uint32_t& out, std::string& what_is_wrong) {
  return decode_whole(value, out, what_is_wrong, "an unsigned 32-bit integer");
}

bool decode_value(const nlohmann::json& value, std::uint64_t& out, std::string& what_is_wrong) {
  return decode_whole(value, out, what_is_wrong, "an unsigned 64-bit integer");
}

bool decode_value(const nlohmann::json& value, std::int64_t& out, std::string& what_is_wrong) {
  return decode_whole(value, out, what_is_wrong, "a signed 64-bit integer");
}

// Any JSON number counts, whole or not, with no range check.
bool decode_value(const nlohmann::json& value, double& out, std::string& what_is_wrong) {
  if (!value.is_number()) {
    what_is_wrong = "expected a number, " + found(value);
    return false;
  }
  out = value.get<double>();
  return true;
}

// Never fails and leaves `what_is_wrong` untouched, so any present value, null included, passes as
// it is.
bool decode_value(const nlohmann::json& value, nlohmann::json& out, std::string&) {
  out = value;
  return true;
}

std::string argument_error(std::string_view key, std::string_view command,
                           std::string_view what_is_wrong) {
  std::string text = "invalid argument `";
  text += key;
  text += "` of command `";
  text += command;
  text += "`: ";
  text += what_is_wrong;
  return text;
}

// Arguments that are not an object, such as an array or null, have no members, so decode_arg then
// reports the argument missing, or gives nullopt for an optional.
const nlohmann::json* find_member(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto member = args.find(key);
  return member == args.end() ? nullptr : &*member;
}

}  // namespace shell::detail
