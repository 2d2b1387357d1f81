#include "intake/clip_route.hpp"

#include <variant>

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

void answer_clip_body(ClipKeeper& keeper, std::string_view body, Replier reply) {
  ClipDecodeResult decoded = decode_clip_payload(body);
  if (auto* failure = std::get_if<ClipDecodeError>(&decoded)) {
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
  receive_clip(keeper, std::get<ClipPayload>(decoded), [reply = std::move(reply)](Reply answer) {
    answer.response = with_cors(std::move(answer.response), CorsKind::kActual);
    reply(std::move(answer));
  });
}

}  // namespace intake
