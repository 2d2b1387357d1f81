#pragma once

#include <boost/asio/error.hpp>
#include <cstdint>
#include <utility>

#include "intake/intake_server.hpp"

namespace intake {

// Tells an instance's bind outcome exactly once, even when its task ends before it gets that
// far (as operation_aborted with port 0). Lives on the instance's task.
class BindOutcome {
 public:
  explicit BindOutcome(BindReport report) : report_(std::move(report)) {}
  BindOutcome(const BindOutcome&) = delete;
  BindOutcome& operator=(const BindOutcome&) = delete;
  ~BindOutcome() { tell(boost::asio::error::operation_aborted, 0); }

  void tell(const boost::system::error_code& error, std::uint16_t bound_port) {
    if (report_) std::exchange(report_, {})(error, bound_port);
  }

 private:
  BindReport report_;
};

}  // namespace intake
