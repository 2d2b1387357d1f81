#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>
#include <string_view>

#include "intake/clip_payload.hpp"
#include "shell/core/app_handle.hpp"

namespace intake {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

// A "text/plain; charset=utf-8" answer.
Response text_response(boost::beast::http::status status, std::string body);

// Relays the clip to the page as the event "new-clip". May be called from any thread.
shell::Status relay_clip_to_window(shell::AppHandle& app, const ClipPayload& payload);

// The window that a clip brings forward.
inline constexpr std::string_view kClipWindow = "main";

// An answer on its way to the peer. `keep` is held until the answer has been written out: a
// program that stops waits for it.
struct Reply {
  Response response;
  std::shared_ptr<const void> keep;
};
// Takes the answer to one request, exactly once. It may be called on any thread.
using Replier = std::function<void(Reply)>;

// The handler of POST /add once the body has decoded. With the application's ClipDelivery (the
// program's), the clip is taken for the page and the window brought forward at once; the
// answer comes when the page has reported the clip: 200 "OK" once it is stored, 500 with the
// storage error, 503 when no page stored it in time, too many clips wait or the program is
// stopping. Without one (the intake server on its own), the clip counts as delivered once it
// is emitted. A failure of the framework is answered 500, never "OK".
void receive_clip(shell::AppHandle& app, const ClipPayload& payload, Replier reply);

}  // namespace intake
