#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace intake {

using Response = boost::beast::http::response<boost::beast::http::string_body>;
using RequestHeader = boost::beast::http::request_header<>;

// A "text/plain; charset=utf-8" answer. Bytes of `body` that are not valid UTF-8 are written as
// escapes ("\xFF"), so that the answer is what it says it is.
Response text_response(boost::beast::http::status status, std::string body);

// The permissive cross-origin layer: any origin, method and header, everything exposed, no
// credentials, no max age, no private-network grant.
enum class CorsKind { kPreflight, kActual };
Response with_cors(Response response, CorsKind kind);

// The request handling of one server instance, in the order the checks run. Every answer has
// passed through the cross-origin layer.
//
// The header could not be read: over the header cap (which trailers and chunk extensions count
// toward too) 431, a content type with a control character 415, anything else 400. `raw_header`
// is what the parser left unread of the header block, or empty when the failure came later.
Response answer_unreadable_request(const boost::system::error_code& error,
                                   std::string_view raw_header);

// First the header alone: its framing (one Host, which HTTP/1.1 requires; no transfer coding but
// chunked), the host check, the preflight, the route table, the content type and a declared
// length above the limit. Returns nothing when the body is needed. An answer that leaves the
// connection unusable (the length of what follows is unknown) says so by `keep_alive()` false.
std::optional<Response> answer_from_header(const RequestHeader& header, std::uint16_t port);

// More may come after the header than was read: a body of a length not yet read, or one that
// cannot be told.
bool body_may_follow(const RequestHeader& header);
// The client asks to hear that its body is wanted before it sends it.
bool expects_continue(const RequestHeader& header);

// Why a connection is answered that the server is busy, 503 with a Retry-After, before its
// request is read (or read in full): every other connection of the instance is busy answering
// a request (kAllBusy), this one was closed to make room for others before its request was
// complete (kMadeRoom), or the instance stops (kServerStopping) or the whole program ends
// (kProgramEnding) before it.
enum class BusyReason { kAllBusy, kMadeRoom, kServerStopping, kProgramEnding };
Response answer_server_busy(BusyReason reason);
// The Retry-After of that answer, in seconds.
inline constexpr int kBusyRetryAfter = 1;

// The body could not be read (too long, or another reading error).
Response answer_body_failure(const boost::system::error_code& error);

// True when the Host header (if any) names this machine's loopback by 127.0.0.1 or localhost,
// with no port or with `port`. Anything else may be a page that rebound a foreign name to us.
bool is_loopback_host(std::string_view host, std::uint16_t port);

}  // namespace intake
