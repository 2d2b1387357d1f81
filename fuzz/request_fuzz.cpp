// Feeds arbitrary bytes to the server's request handling as if they had arrived on one
// connection and then the peer had stopped sending: Beast's request parser with the session's
// limits reads the header, and the decisions the session makes are made by the functions it
// calls: answer_from_header on the header, and only then, when it needs the body,
// answer_from_body on what the body read came to, and answer_for on the keeper's outcome.
// Requests on a kept-alive connection follow one another until the bytes run out. No sockets.
//
// Checked on every answer, the HTTP layer's own for a header it cannot read included: the
// cross-origin headers are there, the declared length matches the body, no declared length
// above the limit slips through, and a clip was taken exactly when the answer is "OK".

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <variant>

#include "intake/chunk_metadata_limit.hpp"
#include "intake/clip_route.hpp"
#include "intake/http_answers.hpp"
#include "intake/limits.hpp"

namespace {

namespace http = boost::beast::http;
using boost::system::error_code;
using Parser = http::request_parser<http::string_body>;

constexpr std::uint16_t kPort = 1234;

// Takes every clip as stored at once, counting them.
class CountingKeeper : public intake::ClipKeeper {
 public:
  void take(const intake::ClipPayload&, Done done) override {
    ++clips;
    done(intake::ClipOutcome{intake::ClipOutcome::Kind::kStored, "", nullptr});
  }

  std::size_t clips = 0;
};

void require(bool condition) {
  if (!condition) std::abort();
}

void check_answer(const intake::Response& answer, const CountingKeeper& keeper,
                  std::size_t clips_before) {
  require(answer[http::field::access_control_allow_origin] == "*");
  require(!answer[http::field::vary].empty());
  require(answer[http::field::content_length] == std::to_string(answer.body().size()));
  const bool accepted = answer.result() == http::status::ok && answer.body() == "OK";
  require(keeper.clips == clips_before + (accepted ? 1 : 0));
  std::ostringstream wire;
  wire << answer;
}

// Offers everything left to the parser until it has finished the part it is reading (the
// header, or the whole message), has failed, or wants bytes that will never come. `used` counts
// what it took.
enum class Fed { kDone, kFailed, kStarved };
Fed feed(Parser& parser, std::string_view& rest, bool header_only, std::size_t& used,
         error_code& error) {
  for (;;) {
    if (header_only ? parser.is_header_done() : parser.is_done()) return Fed::kDone;
    if (rest.empty()) return Fed::kStarved;
    const std::size_t taken = parser.put(boost::asio::buffer(rest.data(), rest.size()), error);
    rest.remove_prefix(taken);
    used += taken;
    if (error == http::error::need_more) return Fed::kStarved;
    if (error) return Fed::kFailed;
    if (taken == 0 && !(header_only ? parser.is_header_done() : parser.is_done())) {
      return Fed::kStarved;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CountingKeeper keeper;
  std::string_view rest(reinterpret_cast<const char*>(data), size);

  while (!rest.empty()) {
    Parser parser;
    parser.header_limit(intake::kHeaderLimit);
    parser.body_limit(boost::none);
    parser.eager(false);
    error_code error;
    std::size_t header_size = 0;

    const std::size_t clips_before = keeper.clips;
    const Fed header = feed(parser, rest, true, header_size, error);
    if (header == Fed::kStarved) return 0;  // the server would wait, then close
    if (header == Fed::kFailed) {
      // What the parser left unread of the header is what the session hands over.
      check_answer(intake::answer_unreadable_request(error, rest), keeper, clips_before);
      return 0;
    }

    if (auto answer = intake::answer_from_header(parser.get(), kPort)) {
      check_answer(*answer, keeper, clips_before);
      if (intake::body_may_follow(parser.get()) || !answer->keep_alive() || !parser.keep_alive()) {
        return 0;
      }
      continue;
    }
    require(parser.content_length().value_or(0) <= intake::kBodyLimit);

    parser.body_limit(intake::kBodyLimit);
    intake::ChunkMetadataLimit chunk_metadata(intake::kHeaderLimit - header_size, parser.get());
    parser.on_chunk_header(chunk_metadata);
    parser.eager(true);
    std::size_t body_size = 0;
    const Fed body = feed(parser, rest, false, body_size, error);
    if (body == Fed::kStarved) return 0;  // the peer stopped mid-body; no one to answer
    if (!error) error = chunk_metadata.check_trailer(parser.get());

    auto judged = intake::answer_from_body(error, parser.get().body());
    if (auto* answer = std::get_if<intake::Response>(&judged)) {
      check_answer(*answer, keeper, clips_before);
      if (error) return 0;
    } else {
      // This keeper answers at once.
      std::optional<intake::Response> outcome_answer;
      keeper.take(std::get<intake::ClipPayload>(judged), [&](intake::ClipOutcome outcome) {
        outcome_answer = intake::answer_for(outcome);
      });
      require(outcome_answer.has_value());
      check_answer(*outcome_answer, keeper, clips_before);
    }
    if (!parser.keep_alive()) return 0;
  }
  return 0;
}
