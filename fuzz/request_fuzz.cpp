// Feeds arbitrary bytes to the server's request handling as if they had arrived on one
// connection and then the peer had stopped sending: the server's request parser with its
// limits reads the header, the HTTP answers judge it, and only then is the body read and answered.
// Requests on a kept-alive connection follow one another until the bytes run out. No sockets.
//
// Checked on every answer, the HTTP layer's own for a header it cannot read included: the
// cross-origin headers are there, the declared length matches the body, no declared length
// above the limit slips through, and an event was emitted exactly when the answer is "OK".

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "intake/clip_route.hpp"
#include "intake/http_answers.hpp"
#include "intake/intake_server.hpp"
#include "intake/request_parser.hpp"

namespace {

namespace http = boost::beast::http;
using boost::system::error_code;
using Parser = intake::RequestParser;

constexpr std::uint16_t kPort = 1234;

// Takes every clip as stored at once, counting them.
class CountingKeeper : public intake::ClipKeeper {
 public:
  void take(const intake::ClipPayload&, Done done) override {
    ++events;
    done(intake::ClipOutcome{intake::ClipOutcome::Kind::kStored, "", nullptr});
  }

  std::size_t events = 0;
};

void require(bool condition) {
  if (!condition) std::abort();
}

// An answer as a message, parsed back from its bytes when it is one made once.
intake::Response as_response(intake::Answer answer) {
  const auto* canned = std::get_if<const intake::CannedAnswer*>(&answer);
  if (!canned) return std::get<intake::Response>(std::move(answer));
  http::response_parser<http::string_body> parser;
  parser.eager(true);
  error_code error;
  const std::string& bytes = (*canned)->bytes(11, true);
  parser.put(boost::asio::buffer(bytes), error);
  require(!error && parser.is_done());
  return parser.release();
}

void check_answer(const intake::Response& answer, const CountingKeeper& app,
                  std::size_t events_before) {
  require(answer[http::field::access_control_allow_origin] == "*");
  require(!answer[http::field::vary].empty());
  require(answer[http::field::content_length] == std::to_string(answer.body().size()));
  const bool accepted = answer.result() == http::status::ok && answer.body() == "OK";
  require(app.events == events_before + (accepted ? 1 : 0));
  std::ostringstream wire;
  wire << answer;
}

// Offers everything left to the parser until it has finished the part it is reading (the
// header, or the whole message), has failed, or wants bytes that will never come.
enum class Fed { kDone, kFailed, kStarved };
Fed feed(Parser& parser, std::string_view& rest, bool header_only, error_code& error) {
  for (;;) {
    if (header_only ? parser.is_header_done() : parser.is_done()) return Fed::kDone;
    if (rest.empty()) return Fed::kStarved;
    const std::size_t used = parser.put(boost::asio::buffer(rest.data(), rest.size()), error);
    rest.remove_prefix(used);
    if (error == http::error::need_more) return Fed::kStarved;
    if (error) return Fed::kFailed;
    if (used == 0 && !(header_only ? parser.is_header_done() : parser.is_done())) {
      return Fed::kStarved;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CountingKeeper app;
  std::string_view rest(reinterpret_cast<const char*>(data), size);

  while (!rest.empty()) {
    Parser parser;
    parser.header_limit(intake::kHeaderLimit);
    parser.body_limit(boost::none);
    parser.eager(false);
    error_code error;

    const std::size_t events_before = app.events;
    const Fed header = feed(parser, rest, true, error);
    if (header == Fed::kStarved) return 0;  // the server would wait, then close
    if (header == Fed::kFailed) {
      // What the parser left unread of the header is what the session hands over.
      check_answer(intake::answer_unreadable_request(error, rest), app, events_before);
      return 0;
    }

    if (auto answer = intake::answer_from_header(parser.head(), kPort)) {
      check_answer(*answer, app, events_before);
      const bool body_follows = parser.chunked() || parser.content_length().value_or(0) > 0 ||
                                parser.head().transfer_encoding;
      if (body_follows || !answer->keep_alive() || !parser.keep_alive()) return 0;
      continue;
    }
    require(parser.content_length().value_or(0) <= intake::kBodyLimit);

    parser.body_limit(intake::kBodyLimit);
    parser.eager(true);
    const Fed body = feed(parser, rest, false, error);
    if (body == Fed::kStarved) return 0;  // the peer stopped mid-body; no one to answer
    if (body == Fed::kFailed) {
      check_answer(intake::answer_body_failure(error), app, events_before);
      return 0;
    }
    // This keeper answers at once.
    std::optional<intake::Response> answer;
    if (auto refused = intake::take_clip_body(app, parser.body(), [&](intake::ClipOutcome outcome) {
          answer = as_response(intake::answer_for(outcome));
        })) {
      answer = std::move(*refused);
    }
    require(answer.has_value());
    check_answer(*answer, app, events_before);
    if (!parser.keep_alive()) return 0;
  }
  return 0;
}
