#pragma once

#include <string_view>

#include "intake/clip_keeper.hpp"
#include "intake/clip_payload.hpp"
#include "intake/http_answers.hpp"

namespace intake {

// The answer to a clip whose delivery ended so: 200 "OK" once stored, 500 with the storage
// error, 503 with the reason it was refused.
Response answer_for(const ClipOutcome& outcome);

// The handler of POST /add once the body has decoded: hands the clip to the instance's keeper
// and answers by what became of it, when the keeper says (possibly on another thread).
void receive_clip(ClipKeeper& keeper, const ClipPayload& payload, Replier reply);

// The body is in: decode it and hand the clip to `receive_clip`. `reply` gets the answer, at
// once for a body that does not decode, otherwise when `receive_clip` gives it (possibly on
// another thread).
void answer_clip_body(ClipKeeper& keeper, std::string_view body, Replier reply);

}  // namespace intake
