#pragma once

#include <memory>

#include "shell/core/plugin.hpp"
#include "shell/plugins/sql/sql_bridge.hpp"

namespace shell::sql {

// "plugin:sql|load", "…|execute", "…|select" and "…|close" over the SQL bridge, whose files
// live in the application's configuration folder. The bridge is made when the application
// starts; calls before that are rejected.
class SqlPlugin : public Plugin {
 public:
  std::string name() const override { return "sql"; }
  void invoke(std::string_view command, CommandCall call) override;
  std::vector<std::string_view> command_names() const override;
  void start(App& app) override;

 private:
  std::unique_ptr<SqlBridge> bridge_;
};

std::shared_ptr<Plugin> make_sql_plugin();

}  // namespace shell::sql
