#pragma once

#include <boost/system/result.hpp>
#include <string>
#include <utility>

namespace shell {

// A value or an error text. Read the value with `*result` after checking `has_value()`.
template <class T>
using Expected = boost::system::result<T, std::string>;

template <class T>
Expected<T> unexpected(std::string message) {
  return Expected<T>(boost::system::in_place_error, std::move(message));
}

// A success; needed where T itself could be taken for the error text.
template <class T>
Expected<T> expected_value(T value) {
  return Expected<T>(boost::system::in_place_value, std::move(value));
}

}  // namespace shell
