#include "intake/http_answers.hpp"

#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/locale/utf.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

#include "intake/content_type.hpp"
#include "intake/limits.hpp"
#include "shell/core/ascii.hpp"

namespace intake {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kVary =
    "origin, access-control-request-method, access-control-request-headers";

// `text` with every byte that does not belong to a valid UTF-8 sequence written as "\xNN".
std::string escape_invalid_utf8(std::string_view text) {
  namespace utf = boost::locale::utf;
  std::string escaped;
  escaped.reserve(text.size());
  const char* next = text.data();
  const char* const end = text.data() + text.size();
  while (next != end) {
    const char* const start = next;
    const utf::code_point decoded = utf::utf_traits<char>::decode(next, end);
    if (decoded != utf::illegal && decoded != utf::incomplete) {
      escaped.append(start, next);
      continue;
    }
    constexpr std::string_view kHex = "0123456789ABCDEF";
    const auto byte = static_cast<unsigned char>(*start);
    escaped += "\\x";
    escaped += kHex[byte >> 4];
    escaped += kHex[byte & 0xF];
    next = start + 1;
  }
  return escaped;
}

Response empty_response(http::status status) {
  Response response(status, 11);
  response.prepare_payload();
  return response;
}

// An answer of the HTTP layer itself: the status and its reason phrase.
Response reason_response(http::status status) {
  return with_cors(text_response(status, std::string(http::obsolete_reason(status))),
                   CorsKind::kActual);
}

// Refused after which the connection cannot go on: what follows the header cannot be told apart
// from the next request.
Response closing(Response response) {
  response.keep_alive(false);
  return response;
}

// The first value of the field `name`, or nothing when the header has none.
std::optional<std::string_view> first_value(const RequestHeader& header, http::field name) {
  const auto [first, last] = header.equal_range(name);
  if (first == last) return std::nullopt;
  return std::string_view(first->value().data(), first->value().size());
}

// The declared length of the body, when the header declares one (the parser has checked it).
std::optional<std::uint64_t> content_length(const RequestHeader& header) {
  const auto text = first_value(header, http::field::content_length);
  if (!text) return std::nullopt;
  std::uint64_t length = 0;
  std::from_chars(text->data(), text->data() + text->size(), length);
  return length;
}

// One Host header (which an HTTP/1.1 request must have, and an HTTP/1.0 one may leave out), and
// no transfer coding but chunked, applied once: the only framing this server can read. Any other
// coding is not implemented (501); neither answer reads on.
std::optional<Response> refuse_framing(const RequestHeader& header) {
  const std::size_t hosts = header.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && header.version() >= 11)) {
    return closing(reason_response(http::status::bad_request));
  }
  int chunked = 0;
  bool other_coding = false;
  const auto [first, last] = header.equal_range(http::field::transfer_encoding);
  for (auto field = first; field != last; ++field) {
    for (const auto coding : http::token_list(field->value())) {
      if (shell::equals_ignoring_ascii_case(coding, "chunked")) {
        ++chunked;
      } else {
        other_coding = true;
      }
    }
  }
  if (other_coding) return closing(reason_response(http::status::not_implemented));
  if (first != last && (chunked != 1 || header.version() < 11)) {
    return closing(reason_response(http::status::bad_request));
  }
  return std::nullopt;
}

// Where a request is addressed: the path its route is found by, and the authority it names
// when its target is in absolute form ("http://127.0.0.1:1234/add"), which then takes the place
// of the Host header.
struct Target {
  std::string_view path;
  std::optional<std::string_view> authority;
};

enum class TargetFault { kNone, kMalformed, kNotHttp };

TargetFault read_target(std::string_view text, Target& target) {
  if (text.starts_with('/')) {
    target.path = text.substr(0, text.find('?'));
    return TargetFault::kNone;
  }
  const auto url = boost::urls::parse_absolute_uri(text);
  if (!url) {
    // The asterisk form, or something no route is named like.
    target.path = text;
    return TargetFault::kNone;
  }
  if (url->scheme_id() != boost::urls::scheme::http || !url->has_authority()) {
    return TargetFault::kNotHttp;
  }
  // Credentials in a request target are a fault of the sender.
  if (url->has_userinfo()) return TargetFault::kMalformed;
  target.path = url->encoded_path();
  target.authority = url->encoded_host_and_port();
  return TargetFault::kNone;
}

Response unsupported_media_type() {
  return with_cors(text_response(http::status::unsupported_media_type,
                                 "Expected request with `Content-Type: application/json`"),
                   CorsKind::kActual);
}

Response misdirected() {
  return with_cors(text_response(http::status::misdirected_request,
                                 "Requests must be addressed to 127.0.0.1 or localhost"),
                   CorsKind::kActual);
}

}  // namespace

Response with_cors(Response response, CorsKind kind) {
  response.set(http::field::access_control_allow_origin, "*");
  if (kind == CorsKind::kPreflight) {
    response.set(http::field::access_control_allow_methods, "*");
    response.set(http::field::access_control_allow_headers, "*");
  } else {
    response.set(http::field::access_control_expose_headers, "*");
  }
  response.set(http::field::vary, kVary);
  return response;
}

Response text_response(http::status status, std::string body) {
  Response response(status, 11);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = escape_invalid_utf8(body);
  response.prepare_payload();
  return response;
}

bool is_loopback_host(std::string_view host, std::uint16_t port) {
  std::string_view name = host;
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    char digits[8];
    const char* end = std::to_chars(digits, digits + sizeof digits, port).ptr;
    if (host.substr(colon + 1) != std::string_view(digits, end - digits)) return false;
    name = host.substr(0, colon);
  }
  return name == "127.0.0.1" || shell::equals_ignoring_ascii_case(name, "localhost");
}

Response answer_unreadable_request(const boost::system::error_code& error,
                                   std::string_view raw_header) {
  if (error == http::error::header_limit || error == http::error::buffer_overflow) {
    return closing(reason_response(http::status::request_header_fields_too_large));
  }
  // The parser refuses a control character in any header value, before any route could judge the
  // request; in the content type it is the route's own refusal.
  if (error == http::error::bad_value && content_type_has_control_character(raw_header)) {
    return closing(unsupported_media_type());
  }
  return closing(reason_response(http::status::bad_request));
}

std::optional<Response> answer_from_header(const RequestHeader& header, std::uint16_t port) {
  if (auto refused = refuse_framing(header)) return refused;
  Target target;
  switch (read_target(std::string_view(header.target().data(), header.target().size()), target)) {
    case TargetFault::kNone:
      break;
    case TargetFault::kMalformed:
      return closing(reason_response(http::status::bad_request));
    case TargetFault::kNotHttp:
      return misdirected();
  }
  if (target.authority) {
    if (!is_loopback_host(*target.authority, port)) return misdirected();
  } else if (const auto host = first_value(header, http::field::host)) {
    if (!is_loopback_host(*host, port)) return misdirected();
  }
  if (header.method() == http::verb::options) {
    return with_cors(empty_response(http::status::ok), CorsKind::kPreflight);
  }
  if (target.path != "/add") {
    return with_cors(empty_response(http::status::not_found), CorsKind::kActual);
  }
  if (header.method() != http::verb::post) {
    Response response = empty_response(http::status::method_not_allowed);
    response.set(http::field::allow, "POST");
    return with_cors(std::move(response), CorsKind::kActual);
  }
  const auto type = first_value(header, http::field::content_type);
  if (!type || !is_json_content_type(*type)) return unsupported_media_type();
  if (content_length(header).value_or(0) > kBodyLimit) {
    return answer_body_failure(http::error::body_limit);
  }
  return std::nullopt;
}

bool body_may_follow(const RequestHeader& header) {
  return header.count(http::field::transfer_encoding) > 0 || content_length(header).value_or(0) > 0;
}

bool expects_continue(const RequestHeader& header) {
  const auto expect = first_value(header, http::field::expect);
  return header.version() >= 11 && expect &&
         shell::equals_ignoring_ascii_case(*expect, "100-continue");
}

namespace {

Response server_busy(std::string text) {
  Response response = closing(with_cors(
      text_response(http::status::service_unavailable, std::move(text)), CorsKind::kActual));
  response.set(http::field::retry_after, std::to_string(kBusyRetryAfter));
  return response;
}

}  // namespace

Response answer_server_busy(BusyReason reason) {
  switch (reason) {
    case BusyReason::kAllBusy:
      return server_busy("Too many requests are waiting for their answer; try again in a moment");
    case BusyReason::kMadeRoom:
      return server_busy(
          "Too many connections are open, and this one was closed before its request was "
          "complete; try again in a moment");
    // The same words as a clip refused by a keeper that stops.
    case BusyReason::kServerStopping:
      return server_busy("Failed to deliver the clip: the server is stopping");
    case BusyReason::kProgramEnding:
      break;
  }
  return server_busy("Failed to deliver the clip: the program is stopping");
}

Response answer_body_failure(const boost::system::error_code& error) {
  if (error == http::error::body_limit) {
    return with_cors(text_response(http::status::payload_too_large,
                                   "Failed to buffer the request body: length limit exceeded"),
                     CorsKind::kActual);
  }
  return with_cors(text_response(http::status::bad_request,
                                 "Failed to buffer the request body: " + error.message()),
                   CorsKind::kActual);
}

}  // namespace intake
