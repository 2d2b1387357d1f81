#include "shell/assets/origin.hpp"

#include <algorithm>

#include "shell/core/ascii.hpp"

namespace shell::assets {

namespace {

constexpr std::string_view kHost = "localhost";

}  // namespace

std::string asset_scheme_for(std::string_view product_name) {
  std::string scheme = ascii_lowercase(product_name);
  // A scheme must start with a lowercase letter, followed only by letters, digits, '+', '-' or
  // '.'. For example, "My App" fails on the space and becomes "app".
  const bool valid =
      !scheme.empty() && scheme[0] >= 'a' && scheme[0] <= 'z' &&
      std::all_of(scheme.begin(), scheme.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
      });
  // Schemes the webview already gives a meaning would not reach our handler.
  for (std::string_view taken : {"http", "https", "file", "data", "about", "blob", "javascript"}) {
    if (scheme == taken) return "app";
  }
  return valid ? scheme : "app";
}

std::string local_url(std::string_view scheme, std::string_view path) {
  std::string url(scheme);
  url += "://";
  url += kHost;
  if (!path.starts_with('/')) url += '/';
  url += path;
  return url;
}

bool is_local_uri(std::string_view uri, std::string_view scheme) {
  if (uri.size() < scheme.size() + 3 + kHost.size()) return false;
  if (!equals_ignoring_ascii_case(uri.substr(0, scheme.size()), scheme)) return false;
  std::string_view rest = uri.substr(scheme.size());
  if (!rest.starts_with("://")) return false;
  rest.remove_prefix(3);
  if (!equals_ignoring_ascii_case(rest.substr(0, kHost.size()), kHost)) return false;
  rest.remove_prefix(kHost.size());
  return rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#';
}

}  // namespace shell::assets
