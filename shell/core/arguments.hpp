#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shell/core/command_call.hpp"
#include "shell/core/expected.hpp"

namespace shell {

// Decoding of one named member of a call's arguments object into a declared type. The error
// text names the key, the command and what was wrong, e.g.
//   invalid argument `newPort` of command `change_port`: expected an unsigned 16-bit integer
//   (0 to 65535), found the string "80"
// Supported: std::string, bool, std::uint16_t, std::uint32_t, std::uint64_t, std::int64_t,
// double, nlohmann::json (any value that is present), and std::optional of one of these
// (absent or null gives std::nullopt).
template <class T>
Expected<T> decode_arg(const nlohmann::json& args, std::string_view key, std::string_view command);

template <class T>
Expected<T> decode_arg(const CommandCall& call, std::string_view key) {
  return decode_arg<T>(call.args(), key, call.name());
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {
  using Inner = T;
};

// Decodes one present value; `what_is_wrong` is filled on failure.
bool decode_value(const nlohmann::json& value, std::string& out, std::string& what_is_wrong);
bool decode_value(const nlohmann::json& value, bool& out, std::string& what_is_wrong);
bool decode_value(const nlohmann::json& value, std::uint16_t& out, std::string& what_is_wrong);
bool decode_value(const nlohmann::json& value, std::uint32_t& out, std::string& what_is_wrong);
bool decode_value(const nlohmann::json& value, std::uint64_t& out, std::string& what_is_wrong);
bool decode_value(const nlohmann::json& value, std::int64_t& out, std::string& what_is_wrong);
bool decode_value(const nlohmann::json& value, double& out, std::string& what_is_wrong);
bool decode_value(const nlohmann::json& value, nlohmann::json& out, std::string& what_is_wrong);

std::string argument_error(std::string_view key, std::string_view command,
                           std::string_view what_is_wrong);
const nlohmann::json* find_member(const nlohmann::json& args, std::string_view key);

}  // namespace detail

template <class T>
Expected<T> decode_arg(const nlohmann::json& args, std::string_view key, std::string_view command) {
  const nlohmann::json* member = detail::find_member(args, key);
  std::string what_is_wrong;
  if constexpr (detail::IsOptional<T>::value) {
    if (member == nullptr || member->is_null()) return T{};
    typename detail::IsOptional<T>::Inner value{};
    if (detail::decode_value(*member, value, what_is_wrong)) return T{std::move(value)};
  } else {
    if (member == nullptr) {
      return Error(detail::argument_error(key, command, "the argument is missing"));
    }
    T value{};
    if (detail::decode_value(*member, value, what_is_wrong)) return value;
  }
  return Error(detail::argument_error(key, command, what_is_wrong));
}

}  // namespace shell
