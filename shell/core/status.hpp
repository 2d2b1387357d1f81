#pragma once

#include <string>
#include <utility>

namespace shell {

// The outcome of a request to the framework: success, or a failure with a text that says why.
class [[nodiscard]] Status {
 public:
  static Status success() { return Status(); }
  static Status failure(std::string message) { return Status(std::move(message)); }

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

 private:
  Status() = default;
  explicit Status(std::string message) : ok_(false), error_(std::move(message)) {}

  bool ok_ = true;
  std::string error_;
};

}  // namespace shell
