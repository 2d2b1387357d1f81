#include "intake/clip_route.hpp"

namespace intake {

namespace http = boost::beast::http;

Response answer_for(const ClipOutcome& outcome) {
  switch (outcome.kind) {
    case ClipOutcome::Kind::kStored:
      return text_response(http::status::ok, "OK");
    case ClipOutcome::Kind::kFailed:
      return text_response(http::status::internal_server_error,
                           "Failed to store the clip: " + outcome.reason);
    case ClipOutcome::Kind::kRefused:
      break;
  }
  return text_response(http::status::service_unavailable,
                       "Failed to deliver the clip: " + outcome.reason);
}

void receive_clip(ClipKeeper& keeper, const ClipPayload& payload, Replier reply) {
  keeper.take(payload, [reply = std::move(reply)](ClipOutcome outcome) {
    reply(Reply{answer_for(outcome), std::move(outcome.answering)});
  });
}

}  // namespace intake
