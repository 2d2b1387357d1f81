#include "intake/clip_route.hpp"

namespace intake {

namespace http = boost::beast::http;

Response text_response(http::status status, std::string body) {
  Response response(status, 11);
  response.set(http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::move(body);
  response.prepare_payload();
  return response;
}

shell::Status relay_clip_to_window(shell::AppHandle& app, const ClipPayload& payload) {
  // A clip that arrives before the page listens (it is still loading) is kept for it rather
  // than lost, though its sender has been told "OK".
  shell::EmitOptions options;
  options.hold_until_listened = true;
  return app.emit_with_options("new-clip", encode_clip_payload(payload), options);
}

shell::Status show_main_window(shell::AppHandle& app) {
  auto window = app.get_window("main");
  if (!window) return shell::Status::success();
  if (auto shown = window->show(); !shown.ok()) return shown;
  return window->set_focus();
}

Response receive_clip(shell::AppHandle& app, const ClipPayload& payload) {
  if (auto relayed = relay_clip_to_window(app, payload); !relayed.ok()) {
    return text_response(http::status::internal_server_error,
                         "Failed to relay the clip: " + relayed.error());
  }
  if (auto shown = show_main_window(app); !shown.ok()) {
    return text_response(http::status::internal_server_error,
                         "Failed to bring the window forward: " + shown.error());
  }
  return text_response(http::status::ok, "OK");
}

}  // namespace intake
