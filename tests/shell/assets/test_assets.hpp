#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/core/assets.hpp"

namespace shell::testing {

// An asset table of test files, compressed with Brotli as the build does it.
class TestAssets {
 public:
  void add(std::string key, std::string_view plain);
  const AssetTable& table() const { return table_; }

 private:
  std::vector<std::unique_ptr<std::string>> storage_;
  AssetTable table_;
};

}  // namespace shell::testing
