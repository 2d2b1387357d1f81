/*
 * Routes the four SQL commands of a page to a bridge kept for that page's webview label. The
 * bridge is made on the first command the page sends after the plugin has started. page_replaced
 * only resets a page's bridge and does not remove it, so the next page under the same label reuses
 * that object with its connections dropped.
 */
#include "shell/plugins/sql/sql_plugin.hpp"

#include <functional>

#include "shell/core/app.hpp"
#include "shell/core/command_table.hpp"

namespace shell::sql {

namespace {

// Member-function pointers that find_command matches by name. They all share one signature, so a
// single std::invoke serves every command.
constexpr NamedCommand<void (SqlBridge::*)(const nlohmann::json& args, Responder respond)>
    kSqlCommands[] = {
        {"close", &SqlBridge::close},
        {"execute", &SqlBridge::execute},
        {"load", &SqlBridge::load},
        {"select", &SqlBridge::select},
};

}  // namespace

void SqlPlugin::start(App& app) { config_dir_ = app.config_dir(); }

void SqlPlugin::invoke(std::string_view command, CommandCall call) {
  // Checked first, so no bridge is ever made before start has supplied the folder.
  if (!config_dir_) return call.reject("Command " + call.name() + " is not available yet");
  const auto* handler = find_command(kSqlCommands, command);
  if (!handler) return unsupported_command(call);
  auto bridge = bridges_.find(call.webview_label());
  // The first call from a webview makes its bridge. Later calls under the same label share it and
  // its connections.
  if (bridge == bridges_.end()) {
    bridge =
        bridges_
            .emplace(call.webview_label(),
                     std::make_unique<SqlBridge>(*config_dir_, kDefaultBusyTimeout, acknowledger_))
            .first;
  }
  // The bridge answers from its worker thread; the responder carries the answer to the page.
  std::invoke(*handler, *bridge->second, call.args(), call.responder());
}

std::vector<std::string_view> SqlPlugin::command_names() const {
  return shell::command_names(kSqlCommands);
}

void SqlPlugin::page_replaced(std::string_view webview_label) {
  if (auto bridge = bridges_.find(webview_label); bridge != bridges_.end()) {
    bridge->second->reset();
  }
}

std::shared_ptr<Plugin> make_sql_plugin(std::shared_ptr<WriteAcknowledger> acknowledger) {
  return std::make_shared<SqlPlugin>(std::move(acknowledger));
}

}  // namespace shell::sql
