#include "shell/plugins/sql/sql_plugin.hpp"

#include "shell/core/builder.hpp"

namespace shell::sql {

void SqlPlugin::start(App& app) { bridge_ = std::make_unique<SqlBridge>(app.config_dir()); }

void SqlPlugin::invoke(std::string_view command, CommandCall call) {
  if (!bridge_) return call.reject("Command " + call.name() + " is not available yet");
  // The bridge answers from its worker thread; the responder carries the answer to the page.
  if (command == "load") return bridge_->load(call.args(), call.responder());
  if (command == "execute") return bridge_->execute(call.args(), call.responder());
  if (command == "select") return bridge_->select(call.args(), call.responder());
  if (command == "close") return bridge_->close(call.args(), call.responder());
  unsupported_command(call);
}

std::shared_ptr<Plugin> make_sql_plugin() { return std::make_shared<SqlPlugin>(); }

}  // namespace shell::sql
