#include "intake/clip_route.hpp"

#include <utility>
#include <variant>

namespace intake {

namespace http = boost::beast::http;

Answer answer_for(const ClipOutcome& outcome) {
  switch (outcome.kind) {
    case ClipOutcome::Kind::kStored: {
      static const CannedAnswer kStored(
          with_cors(text_response(http::status::ok, "OK"), CorsKind::kActual));
      return &kStored;
    }
    case ClipOutcome::Kind::kFailed:
      return with_cors(text_response(http::status::internal_server_error,
                                     "Failed to store the clip: " + outcome.reason),
                       CorsKind::kActual);
    case ClipOutcome::Kind::kRefused:
      break;
  }
  return with_cors(text_response(http::status::service_unavailable,
                                 "Failed to deliver the clip: " + outcome.reason),
                   CorsKind::kActual);
}

std::optional<Response> take_clip_body(ClipKeeper& keeper, std::string_view body,
                                       ClipKeeper::Done done) {
  ClipDecodeResult decoded = decode_clip_payload(body);
  if (auto* failure = std::get_if<ClipDecodeError>(&decoded)) {
    if (failure->kind == ClipDecodeError::Kind::kSyntax) {
      return with_cors(
          text_response(http::status::bad_request,
                        "Failed to parse the request body as JSON: " + failure->description),
          CorsKind::kActual);
    }
    return with_cors(text_response(http::status::unprocessable_entity,
                                   "Failed to deserialize the JSON body into the target type: " +
                                       failure->description),
                     CorsKind::kActual);
  }
  keeper.take(std::get<ClipPayload>(decoded), std::move(done));
  return std::nullopt;
}

}  // namespace intake
