#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace shell {

// One row of a command table: a command's name (the part of its key after "|", or an
// application command's bare name) and what carries it out. A plugin or the application keeps
// its commands in one constant array of these, looked up by name.
template <class Handler>
struct NamedCommand {
  std::string_view name;
  Handler handler;
};

// The handler of `name` in `table`, or null when the table has no such command. Names are
// compared exactly, byte for byte.
template <class Handler, std::size_t N>
constexpr const Handler* find_command(const NamedCommand<Handler> (&table)[N],
                                      std::string_view name) {
  for (const NamedCommand<Handler>& row : table) {
    if (row.name == name) return &row.handler;
  }
  return nullptr;
}

// The names of `table`, in its order.
template <class Handler, std::size_t N>
std::vector<std::string_view> command_names(const NamedCommand<Handler> (&table)[N]) {
  std::vector<std::string_view> names;
  names.reserve(N);
  for (const NamedCommand<Handler>& row : table) names.push_back(row.name);
  return names;
}

}  // namespace shell
