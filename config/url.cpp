#include "config/url.hpp"

#include <glib.h>

#include <memory>
#include <string>

#include "config/config_error.hpp"

namespace config {

shell::Url parse_url(std::string_view text) {
  const std::string owned(text);
  GError* raw_error = nullptr;
  std::unique_ptr<GUri, decltype(&g_uri_unref)> uri(
      g_uri_parse(owned.c_str(), G_URI_FLAGS_NONE, &raw_error), &g_uri_unref);
  if (!uri) {
    std::string why = raw_error ? raw_error->message : "not a URL";
    g_clear_error(&raw_error);
    throw ConfigError("invalid URL \"" + owned + "\": " + why);
  }
  const char* host = g_uri_get_host(uri.get());
  if (!host || !*host) throw ConfigError("invalid URL \"" + owned + "\": no host");
  const int port = g_uri_get_port(uri.get());
  if (port == 0 || port > 65535) {
    throw ConfigError("invalid URL \"" + owned + "\": port out of range");
  }

  shell::Url url;
  url.text = owned;
  url.scheme = g_uri_get_scheme(uri.get());
  url.host = host;
  if (port > 0) url.port = static_cast<std::uint16_t>(port);
  url.path = g_uri_get_path(uri.get());
  return url;
}

}  // namespace config
