#include "intake/clip_route.hpp"

#include "intake/clip_delivery.hpp"

namespace intake {

namespace http = boost::beast::http;

namespace {

// Without a keeper of deliveries: relay, bring the window forward, "OK".
Response relay_clip(shell::AppHandle& app, const ClipPayload& payload) {
  if (auto relayed = relay_clip_to_window(app, payload); !relayed.ok()) {
    return text_response(http::status::internal_server_error,
                         "Failed to relay the clip: " + relayed.error());
  }
  if (auto shown = app.show_window(kClipWindow); !shown.ok()) {
    return text_response(http::status::internal_server_error,
                         "Failed to bring the window forward: " + shown.error());
  }
  return text_response(http::status::ok, "OK");
}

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

}  // namespace

Response text_response(http::status status, std::string body) {
  Response response(status, 11);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

shell::Status relay_clip_to_window(shell::AppHandle& app, const ClipPayload& payload) {
  // A clip that arrives before the page listens (it is still loading) is kept for it.
  shell::EmitOptions options;
  options.hold_until_listened = true;
  return app.emit_with_options("new-clip", encode_clip_payload(payload), options);
}

void receive_clip(shell::AppHandle& app, const ClipPayload& payload, Replier reply) {
  auto delivery = app.state<ClipDelivery>();
  if (!delivery) return reply(Reply{relay_clip(app, payload), nullptr});
  const bool taken = delivery->take(payload, [reply = std::move(reply)](ClipOutcome outcome) {
    reply(Reply{answer_for(outcome), std::move(outcome.answering)});
  });
  // The clip is taken, and its answer will tell what became of it, whether or not the window
  // comes forward; it fails to only once the event loop has ended, when the clip is refused.
  if (taken) (void)app.show_window(kClipWindow);
}

}  // namespace intake
