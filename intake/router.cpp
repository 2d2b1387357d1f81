/*
 * Chooses the answer to a request for the loopback clip server. answer_from_header judges the
 * header alone, in a fixed order: Host, OPTIONS preflight, path, method, content type and declared
 * length. It returns nothing when the body should be read next. answer_body_failure turns a body
 * read error into an answer, and answer_clip_body decodes the body and passes the clip to
 * receive_clip, replying through the callback it was given. Every answer made here goes through
 * with_cors, so refusals carry the cross-origin headers too.
 */
#include "intake/router.hpp"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <cctype>
#include <string>

#include "intake/ascii.hpp"
#include "intake/content_type.hpp"

namespace intake {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kVary =
    "origin, access-control-request-method, access-control-request-headers";

enum class CorsKind { kPreflight, kActual };

// The permissive cross-origin layer: any origin, method and header, everything exposed, no
// credentials, no max age, no private-network grant.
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

Response empty_response(http::status status) {
  Response response(status, 11);
  response.prepare_payload();
  return response;
}

// The query is cut off, so "/add?x=1" gives "/add"; with no '?', find gives npos and the whole
// target is kept.
std::string_view path_of(std::string_view target) { return target.substr(0, target.find('?')); }

}  // namespace

bool is_loopback_host(std::string_view host, std::uint16_t port) {
  std::string_view name = host;
  // The last colon splits off a port, which must equal the listening port as text: with port 1234,
  // "localhost:1234" passes and "localhost:80" fails. A Host without a colon is judged by name
  // alone.
  const std::size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) {
    if (host.substr(colon + 1) != std::to_string(port)) return false;
    name = host.substr(0, colon);
  }
  return name == "127.0.0.1" || equals_ignoring_ascii_case(name, "localhost");
}

std::optional<Response> answer_from_header(const RequestHeader& header, std::uint16_t port) {
  // A request with no Host field skips this check; only a Host that is present and not loopback
  // gets 421.
  if (auto host = header.find(http::field::host); host != header.end()) {
    if (!is_loopback_host(host->value(), port)) {
      return with_cors(text_response(http::status::misdirected_request,
                                     "Requests must be addressed to 127.0.0.1 or localhost"),
                       CorsKind::kActual);
    }
  }
  // Any OPTIONS request is answered as a preflight, whatever its path, before the path is checked.
  if (header.method() == http::verb::options) {
    return with_cors(empty_response(http::status::ok), CorsKind::kPreflight);
  }
  if (path_of(header.target()) != "/add") {
    return with_cors(empty_response(http::status::not_found), CorsKind::kActual);
  }
  if (header.method() != http::verb::post) {
    Response response = empty_response(http::status::method_not_allowed);
    response.set(http::field::allow, "POST");
    return with_cors(std::move(response), CorsKind::kActual);
  }
  const auto content_type = header.find(http::field::content_type);
  if (content_type == header.end() || !is_json_content_type(content_type->value())) {
    return with_cors(text_response(http::status::unsupported_media_type,
                                   "Expected request with `Content-Type: application/json`"),
                     CorsKind::kActual);
  }
  // A body without Content-Length, such as a chunked one, is not bounded here.
  if (auto length = header.find(http::field::content_length); length != header.end()) {
    // The parser has already checked that the value is a well-formed number.
    if (std::stoull(std::string(length->value())) > kBodyLimit) {
      return answer_body_failure(http::error::body_limit);
    }
  }
  return std::nullopt;
}

Response answer_body_failure(const boost::system::error_code& error) {
  // Only body_limit gives 413; every other read error gives 400 with the error's message.
  if (error == http::error::body_limit) {
    return with_cors(text_response(http::status::payload_too_large,
                                   "Failed to buffer the request body: length limit exceeded"),
                     CorsKind::kActual);
  }
  return with_cors(text_response(http::status::bad_request,
                                 "Failed to buffer the request body: " + error.message()),
                   CorsKind::kActual);
}

void answer_clip_body(shell::AppHandle& app, std::string_view body, Replier reply) {
  ClipDecodeResult decoded = decode_clip_payload(body);
  if (auto* failure = std::get_if<ClipDecodeError>(&decoded)) {
    // A syntax error gives 400; any other decode failure, such as JSON that does not fit the
    // clip's shape, gives 422.
    if (failure->kind == ClipDecodeError::Kind::kSyntax) {
      return reply({with_cors(text_response(http::status::bad_request,
                                            "Failed to parse the request body as JSON: " +
                                                failure->description),
                              CorsKind::kActual),
                    nullptr});
    }
    return reply(
        {with_cors(text_response(http::status::unprocessable_entity,
                                 "Failed to deserialize the JSON body into the target type: " +
                                     failure->description),
                   CorsKind::kActual),
         nullptr});
  }
  // The reply is moved into the callback, which adds the CORS headers to the answer from
  // receive_clip before passing it on.
  receive_clip(app, std::get<ClipPayload>(decoded), [reply = std::move(reply)](Reply answer) {
    answer.response = with_cors(std::move(answer.response), CorsKind::kActual);
    reply(std::move(answer));
  });
}

}  // namespace intake
