#include "shell/plugins/sql/sql_plugin.hpp"

#include <functional>

#include "shell/core/app.hpp"
#include "shell/core/command_table.hpp"

namespace shell::sql {

namespace {

constexpr NamedCommand<void (SqlBridge::*)(const nlohmann::json& args, Responder respond)>
    kSqlCommands[] = {
        {"close", &SqlBridge::close},
        {"execute", &SqlBridge::execute},
        {"load", &SqlBridge::load},
        {"select", &SqlBridge::select},
};

}  // namespace

void SqlPlugin::start(App& app) { bridge_ = std::make_unique<SqlBridge>(app.config_dir()); }

void SqlPlugin::invoke(std::string_view command, CommandCall call) {
  if (!bridge_) return call.reject("Command " + call.name() + " is not available yet");
  const auto* handler = find_command(kSqlCommands, command);
  if (!handler) return unsupported_command(call);
  // The bridge answers from its worker thread; the responder carries the answer to the page.
  std::invoke(*handler, *bridge_, call.args(), call.responder());
}

std::vector<std::string_view> SqlPlugin::command_names() const {
  return shell::command_names(kSqlCommands);
}

std::shared_ptr<Plugin> make_sql_plugin() { return std::make_shared<SqlPlugin>(); }

}  // namespace shell::sql
