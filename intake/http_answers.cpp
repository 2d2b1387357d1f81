#include "intake/http_answers.hpp"

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/rfc7230.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/locale/utf.hpp>
#include <boost/url/parse.hpp>
#include <charconv>
#include <string>
#include <string_view>

#include "intake/content_type.hpp"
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

// One Host header (which an HTTP/1.1 request must have, and an HTTP/1.0 one may leave out), and
// no transfer coding but chunked, applied once: the only framing this server can read. Any other
// coding is not implemented (501); neither answer reads on.
std::optional<Response> refuse_framing(const RequestHead& head) {
  if (head.hosts > 1 || (head.hosts == 0 && head.version >= 11)) {
    return closing(reason_response(http::status::bad_request));
  }
  if (head.other_coding) return closing(reason_response(http::status::not_implemented));
  if (head.transfer_encoding && (head.chunked != 1 || head.version < 11)) {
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

std::string serialize(const Response& response) {
  std::string bytes;
  http::response_serializer<http::string_body> serializer(response);
  boost::system::error_code error;
  while (!error && !serializer.is_done()) {
    serializer.next(error, [&](boost::system::error_code&, const auto& buffers) {
      for (const boost::asio::const_buffer buffer : boost::beast::buffers_range_ref(buffers)) {
        bytes.append(static_cast<const char*>(buffer.data()), buffer.size());
      }
      serializer.consume(boost::beast::buffer_bytes(buffers));
    });
  }
  return bytes;
}

CannedAnswer::CannedAnswer(const Response& response) : allows_keep_alive_(response.keep_alive()) {
  for (const unsigned version : {10U, 11U}) {
    for (const bool keep_alive : {false, true}) {
      Response variant = response;
      variant.version(version);
      variant.keep_alive(keep_alive);
      bytes_[index(version, keep_alive)] = serialize(variant);
    }
  }
}

const std::string& CannedAnswer::bytes(unsigned version, bool keep_alive) const {
  return bytes_[index(version, keep_alive)];
}

bool allows_keep_alive(const Answer& answer) {
  if (const auto* canned = std::get_if<const CannedAnswer*>(&answer)) {
    return (*canned)->allows_keep_alive();
  }
  return std::get<Response>(answer).keep_alive();
}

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

std::optional<Response> answer_from_header(const RequestHead& head, std::uint16_t port) {
  if (auto refused = refuse_framing(head)) return refused;
  Target target;
  switch (read_target(head.target, target)) {
    case TargetFault::kNone:
      break;
    case TargetFault::kMalformed:
      return closing(reason_response(http::status::bad_request));
    case TargetFault::kNotHttp:
      return misdirected();
  }
  if (target.authority) {
    if (!is_loopback_host(*target.authority, port)) return misdirected();
  } else if (head.hosts > 0) {
    if (!is_loopback_host(head.host, port)) return misdirected();
  }
  if (head.method == http::verb::options) {
    return with_cors(empty_response(http::status::ok), CorsKind::kPreflight);
  }
  if (target.path != "/add") {
    return with_cors(empty_response(http::status::not_found), CorsKind::kActual);
  }
  if (head.method != http::verb::post) {
    Response response = empty_response(http::status::method_not_allowed);
    response.set(http::field::allow, "POST");
    return with_cors(std::move(response), CorsKind::kActual);
  }
  if (!head.json_content_type) return unsupported_media_type();
  if (head.content_length.value_or(0) > kBodyLimit) {
    return answer_body_failure(http::error::body_limit);
  }
  return std::nullopt;
}

namespace {

Response server_busy(std::string text) {
  Response response = closing(with_cors(
      text_response(http::status::service_unavailable, std::move(text)), CorsKind::kActual));
  response.set(http::field::retry_after, std::to_string(kBusyRetryAfter));
  return response;
}

}  // namespace

const CannedAnswer& answer_server_busy(BusyReason reason) {
  static const CannedAnswer kAllBusy(
      server_busy("Too many requests are waiting for their answer; try again in a moment"));
  static const CannedAnswer kMadeRoom(
      server_busy("Too many connections are open, and this one was closed before its request "
                  "was complete; try again in a moment"));
  // The same words as a clip refused by a keeper that stops.
  static const CannedAnswer kServerStopping(
      server_busy("Failed to deliver the clip: the server is stopping"));
  static const CannedAnswer kProgramEnding(
      server_busy("Failed to deliver the clip: the program is stopping"));
  switch (reason) {
    case BusyReason::kAllBusy:
      return kAllBusy;
    case BusyReason::kMadeRoom:
      return kMadeRoom;
    case BusyReason::kServerStopping:
      return kServerStopping;
    case BusyReason::kProgramEnding:
      break;
  }
  return kProgramEnding;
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
