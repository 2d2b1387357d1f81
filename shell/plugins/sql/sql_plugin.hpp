#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "shell/core/plugin.hpp"
#include "shell/plugins/sql/sql_bridge.hpp"
#include "shell/plugins/sql/write_acknowledger.hpp"

namespace shell::sql {

// "plugin:sql|load", "…|execute", "…|select" and "…|close" over the SQL bridge, whose files
// live in the application's configuration folder. Each page has a bridge of its own, whose
// connections are reset when the page is replaced, so that nothing the page left open (a
// transaction, a pragma, a temporary trigger) reaches the page after it. Calls before the
// application has started are rejected.
class SqlPlugin : public Plugin {
 public:
  // `acknowledger`, when given, is told about the writes tagged with a delivery number.
  explicit SqlPlugin(std::shared_ptr<WriteAcknowledger> acknowledger = nullptr)
      : acknowledger_(std::move(acknowledger)) {}

  std::string name() const override { return "sql"; }
  void invoke(std::string_view command, CommandCall call) override;
  std::vector<std::string_view> command_names() const override;
  void start(App& app) override;
  void page_replaced(std::string_view webview_label) override;

 private:
  std::shared_ptr<WriteAcknowledger> acknowledger_;
  std::optional<std::filesystem::path> config_dir_;                         // set once started
  std::map<std::string, std::unique_ptr<SqlBridge>, std::less<>> bridges_;  // by webview
};

std::shared_ptr<Plugin> make_sql_plugin(std::shared_ptr<WriteAcknowledger> acknowledger = nullptr);

}  // namespace shell::sql
