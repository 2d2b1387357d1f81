/*
 * Turns the two ends of a POST /add into HTTP answers, each with the cross-origin fields.
 * answer_from_body runs first, once the body read has ended: it either answers at once (an
 * unreadable body, or one that is no clip) or yields the decoded clip for the keeper. answer_for
 * then answers the outcome the keeper reports for that clip.
 */
#include "intake/clip_route.hpp"

#include <boost/beast/http/error.hpp>
#include <utility>

namespace intake {

namespace http = boost::beast::http;

Response answer_for(const ClipOutcome& outcome) {
  switch (outcome.kind) {
    case ClipOutcome::Kind::kStored:
      return with_cors(text_response(http::status::ok, "OK"), CorsKind::kActual);
    case ClipOutcome::Kind::kFailed:
      return with_cors(text_response(http::status::internal_server_error,
                                     "Failed to store the clip: " + outcome.reason),
                       CorsKind::kActual);
    case ClipOutcome::Kind::kRefused:
      // A refused clip leaves the switch and gets the 503 below, as does any kind the switch does
      // not name.
      break;
  }
  return with_cors(text_response(http::status::service_unavailable,
                                 "Failed to deliver the clip: " + outcome.reason),
                   CorsKind::kActual);
}

std::variant<Response, ClipPayload> answer_from_body(const boost::system::error_code& read_error,
                                                     std::string_view body) {
  // Trailers or chunk extensions past the header cap.
  if (read_error == http::error::header_limit || read_error == http::error::buffer_overflow) {
    return answer_unreadable_request(read_error, {});
  }
  // Any other read failure is answered by answer_body_failure; the two limits above are tested
  // first so they get the unreadable-request answer instead.
  if (read_error) return answer_body_failure(read_error);
  ClipDecodeResult decoded = decode_clip_payload(body);
  if (auto* failure = std::get_if<ClipDecodeError>(&decoded)) {
    // Malformed JSON such as `{"text":` gets 400, while well-formed JSON of the wrong shape such
    // as `{"text":1,"url":"x"}` gets 422.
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
  return std::get<ClipPayload>(std::move(decoded));
}

}  // namespace intake
