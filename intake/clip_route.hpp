#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <functional>
#include <memory>
#include <string>

#include "intake/clip_keeper.hpp"
#include "intake/clip_payload.hpp"

namespace intake {

using Response = boost::beast::http::response<boost::beast::http::string_body>;

// A "text/plain; charset=utf-8" answer.
Response text_response(boost::beast::http::status status, std::string body);

// An answer on its way to the peer. `keep` is held until the answer has been written out: a
// program that stops waits for it.
struct Reply {
  Response response;
  std::shared_ptr<const void> keep;
};
// Takes the answer to one request, exactly once. It may be called on any thread.
using Replier = std::function<void(Reply)>;

// The answer to a clip whose delivery ended so: 200 "OK" once stored, 500 with the storage
// error, 503 with the reason it was refused.
Response answer_for(const ClipOutcome& outcome);

// The handler of POST /add once the body has decoded: hands the clip to the instance's keeper
// and answers by what became of it, when the keeper says (possibly on another thread).
void receive_clip(ClipKeeper& keeper, const ClipPayload& payload, Replier reply);

}  // namespace intake
