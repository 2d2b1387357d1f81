#pragma once

#include <array>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/system/error_code.hpp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "intake/request_parser.hpp"

namespace intake {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

// A "text/plain; charset=utf-8" answer. Bytes of `body` that are not valid UTF-8 are written as
// escapes ("\xFF"), so that the answer is what it says it is.
Response text_response(boost::beast::http::status status, std::string body);

// The bytes of an answer as they are sent: the status line, the fields and the body.
std::string serialize(const Response& response);

// An answer made once and sent many times, such as the 200 "OK" of every stored clip: its bytes
// for each way a connection may send it (HTTP/1.1 or 1.0, kept alive or not) are made with it,
// so that sending it costs no message to build, serialize and drop. A measured fast path
// (bench/README.md "Intake server against nginx"). May be used from any thread.
class CannedAnswer {
 public:
  explicit CannedAnswer(const Response& response);

  // Whether the connection may be kept alive after it: false for an answer that leaves it
  // unusable.
  bool allows_keep_alive() const { return allows_keep_alive_; }
  // Its bytes for a request of HTTP `version` (10 or 11), with the connection kept alive or not.
  const std::string& bytes(unsigned version, bool keep_alive) const;

 private:
  static std::size_t index(unsigned version, bool keep_alive) {
    return (version >= 11 ? 2 : 0) + (keep_alive ? 1 : 0);
  }

  bool allows_keep_alive_;
  std::array<std::string, 4> bytes_;
};

// The answer to one request: made for it, or one made once for many.
using Answer = std::variant<Response, const CannedAnswer*>;
// False for an answer that leaves the connection unusable.
bool allows_keep_alive(const Answer& answer);

// The permissive cross-origin layer: any origin, method and header, everything exposed, no
// credentials, no max age, no private-network grant.
enum class CorsKind { kPreflight, kActual };
Response with_cors(Response response, CorsKind kind);

// The largest request body the clip route reads.
inline constexpr std::uint64_t kBodyLimit = 2'097'152;

// The request handling of one server instance, in the order the checks run. Every answer has
// passed through the cross-origin layer.
//
// The header could not be read: over the header cap (which trailers and chunk extensions count
// toward too) 431, a content type with a control character 415, anything else 400. `raw_header`
// is what the parser left unread of the header block, or empty when the failure came later.
Response answer_unreadable_request(const boost::system::error_code& error,
                                   std::string_view raw_header);

// First the header alone: its framing (one Host, which HTTP/1.1 requires; no transfer coding but
// chunked), the host check,
// the preflight, the route table, the content type and a declared length above the limit.
// Returns nothing when the body is needed. An answer that leaves the connection unusable (the
// length of what follows is unknown) says so by `keep_alive()` false.
std::optional<Response> answer_from_header(const RequestHead& head, std::uint16_t port);

// Why a connection is answered that the server is busy, 503 with a Retry-After, before its
// request is read (or read in full): every other connection of the instance is busy answering
// a request (kAllBusy), this one was closed to make room for others before its request was
// complete (kMadeRoom), or the instance stops (kServerStopping) or the whole program ends
// (kProgramEnding) before it.
enum class BusyReason { kAllBusy, kMadeRoom, kServerStopping, kProgramEnding };
const CannedAnswer& answer_server_busy(BusyReason reason);
// The Retry-After of that answer, in seconds.
inline constexpr int kBusyRetryAfter = 1;

// The body could not be read (too long, or another reading error).
Response answer_body_failure(const boost::system::error_code& error);

// True when the Host header (if any) names this machine's loopback by 127.0.0.1 or localhost,
// with no port or with `port`. Anything else may be a page that rebound a foreign name to us.
bool is_loopback_host(std::string_view host, std::uint16_t port);

}  // namespace intake
