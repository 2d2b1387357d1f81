#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace shell {

// What went wrong, as a text for the person who reads it. Turns into a failed Expected of any
// type: `return Error("the window main does not exist");`.
class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}

  const std::string& message() const& { return message_; }
  std::string message() && { return std::move(message_); }

 private:
  std::string message_;
};

namespace detail {
inline const std::string& no_error() {
  static const std::string empty;
  return empty;
}
}  // namespace detail

// The one result type of the shell: a value of T, or an error text. A function that only
// succeeds or fails returns Expected<void>, whose success is `return {};`. Test it with
// has_value() (or in a condition), then read the value with `*result` or `result->`, the text
// with error().
template <class T>
class [[nodiscard]] Expected {
  static_assert(!std::is_reference_v<T>, "an Expected holds its value");

 public:
  // A value-initialised T, for code (coroutine frames) that needs a result before it has one.
  Expected() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
  Expected(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Expected(Error error) : state_(std::in_place_index<1>, std::move(error).message()) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& operator*() & { return std::get<0>(state_); }
  const T& operator*() const& { return std::get<0>(state_); }
  T&& operator*() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &std::get<0>(state_); }
  const T* operator->() const { return &std::get<0>(state_); }

  // The error text; empty when there is a value.
  const std::string& error() const {
    const std::string* message = std::get_if<1>(&state_);
    return message ? *message : detail::no_error();
  }

 private:
  std::variant<T, std::string> state_;
};

template <>
class [[nodiscard]] Expected<void> {
 public:
  Expected() = default;
  Expected(Error error) : error_(std::move(error).message()) {}

  bool has_value() const { return !error_.has_value(); }
  explicit operator bool() const { return has_value(); }

  // The error text; empty on success.
  const std::string& error() const { return error_ ? *error_ : detail::no_error(); }

 private:
  std::optional<std::string> error_;
};

}  // namespace shell
