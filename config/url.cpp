#include "config/url.hpp"

#include <boost/url/parse.hpp>
#include <charconv>
#include <string>
#include <utility>

#include "config/config_error.hpp"
#include "shell/core/ascii.hpp"

namespace config {

shell::Url parse_url(std::string_view text) {
  const std::string owned(text);
  const auto parsed = boost::urls::parse_uri(text);
  if (!parsed) throw ConfigError("invalid URL \"" + owned + "\": not a URL");
  const boost::urls::url_view& uri = *parsed;
  // An IPv6 host is given without its brackets, and the host and path are percent-decoded.
  std::string host = uri.host_address();
  if (host.empty()) throw ConfigError("invalid URL \"" + owned + "\": no host");
  // The port's digits (the grammar allows no other character there) are read here: the
  // library's port number wraps at 16 bits.
  const std::string_view digits = uri.port();
  unsigned long port = 0;
  if (!digits.empty()) {
    const auto read = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (read.ec != std::errc() || port == 0 || port > 65535) {
      throw ConfigError("invalid URL \"" + owned + "\": port out of range");
    }
  }

  shell::Url url;
  url.text = owned;
  url.scheme = shell::ascii_lowercase(uri.scheme());
  url.host = std::move(host);
  if (port > 0) url.port = static_cast<std::uint16_t>(port);
  url.path = uri.path();
  return url;
}

}  // namespace config
