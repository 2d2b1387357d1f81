/*
 * Opens addresses for the page with the desktop's default handler once the plugin's access scope
 * admits them. invoke decodes `url` and the optional `with` and refuses any handler choice. It
 * then checks the scope and hands the address to the launcher, resolving the call or rejecting it
 * with the launcher's error. page_scripts adds the link-click script only while handle_link_clicks
 * is set.
 */
#include "shell/plugins/opener/opener.hpp"

#include <gio/gio.h>

#include <algorithm>

#include "shell/core/arguments.hpp"
#include "shell/core/pattern.hpp"

namespace shell::opener {

namespace {

bool value_matches(const nlohmann::json& value, std::string_view url) {
  const nlohmann::json* pattern = &value;
  // An object gives its pattern in member "url"; one without it, or any pattern that is not a
  // string, matches nothing.
  if (value.is_object()) {
    auto member = value.find("url");
    if (member == value.end()) return false;
    pattern = &*member;
  }
  return pattern->is_string() && wildcard_match(pattern->get_ref<const std::string&>(), url);
}

bool any_matches(const std::vector<nlohmann::json>& values, std::string_view url) {
  return std::any_of(values.begin(), values.end(),
                     [&](const nlohmann::json& value) { return value_matches(value, url); });
}

}  // namespace

Status launch_with_default_handler(const std::string& url) {
  g_autoptr(GError) error = nullptr;
  if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
    return Status::failure("cannot open " + url + ": " +
                           (error ? error->message : "unknown error"));
  }
  return Status::success();
}

bool url_in_scope(const AccessScope* scope, std::string_view url) {
  if (scope == nullptr) return false;
  return any_matches(scope->allow, url) && !any_matches(scope->deny, url);
}

void OpenerPlugin::invoke(std::string_view command, CommandCall call) {
  if (command != "open_url") return unsupported_command(call);
  auto url = decode_arg<std::string>(call, "url");
  if (!url) return call.reject(url.error());
  auto with = decode_arg<std::optional<std::string>>(call, "with");
  if (!with) return call.reject(with.error());
  // A present `with`, even an empty string, is rejected before the scope is checked.
  if (*with) {
    return call.reject("invalid argument `with` of command `" + call.name() +
                       "`: only the default handler can open addresses");
  }
  if (!url_in_scope(call.plugin_scope(), *url)) {
    return call.reject("Not allowed to open url " + *url);
  }
  Status status = launcher_(*url);
  if (!status.ok()) return call.reject(status.error());
  call.resolve();
}

std::vector<std::string> OpenerPlugin::page_scripts() const {
  if (!options_.handle_link_clicks) return {};
  return {std::string(link_click_script())};
}

}  // namespace shell::opener
