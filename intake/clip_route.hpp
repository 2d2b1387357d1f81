#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

#include "intake/clip_payload.hpp"
#include "shell/core/app_handle.hpp"

namespace intake {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

// A "text/plain; charset=utf-8" answer.
Response text_response(boost::beast::http::status status, std::string body);

// Relays the clip to the page as the event "new-clip". May be called from any thread.
shell::Status relay_clip_to_window(shell::AppHandle& app, const ClipPayload& payload);

// Shows the window `main`, if there is one, and gives it the focus. Returns at once; the
// requests are carried out on the main thread. May be called from any thread.
shell::Status show_main_window(shell::AppHandle& app);

// The handler of POST /add once the body has decoded: relay, bring the window forward, "OK".
// Any failure of the framework stops the handling there and is answered 500, never "OK".
Response receive_clip(shell::AppHandle& app, const ClipPayload& payload);

}  // namespace intake
