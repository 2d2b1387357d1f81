#pragma once

#include <optional>
#include <string_view>

#include "intake/clip_keeper.hpp"
#include "intake/clip_payload.hpp"
#include "intake/http_answers.hpp"

namespace intake {

// The answer to a clip whose delivery ended so, with the cross-origin fields: 200 "OK" once
// stored (made once, as nearly every clip gets it), 500 with the storage error, 503 with the
// reason it was refused.
Answer answer_for(const ClipOutcome& outcome);

// The handler of POST /add once the body is in: decodes it and hands the clip to the keeper,
// which gives `done` its outcome, exactly once and possibly on another thread or before this
// returns; `answer_for` makes the answer of it. A body that does not decode is not handed
// over: its answer is returned instead, and `done` is never called.
std::optional<Response> take_clip_body(ClipKeeper& keeper, std::string_view body,
                                       ClipKeeper::Done done);

}  // namespace intake
