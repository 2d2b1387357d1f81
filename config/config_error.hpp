#pragma once

#include <stdexcept>

namespace config {

// A compiled-in value that does not parse. Building the application context throws it; the host
// reports it on standard error and exits with code 101, since the program cannot run without
// its configuration.
class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace config
