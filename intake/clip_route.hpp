#pragma once

#include <boost/system/error_code.hpp>
#include <string_view>
#include <variant>

#include "intake/clip_keeper.hpp"
#include "intake/clip_payload.hpp"
#include "intake/http_answers.hpp"

namespace intake {

// The answer to a clip whose delivery ended so, with the cross-origin fields: 200 "OK" once
// stored, 500 with the storage error, 503 with the reason it was refused.
Response answer_for(const ClipOutcome& outcome);

// What the body of POST /add comes to once its read has ended (`read_error` when it failed):
// the answer when it is known without the keeper (the body could not be read, or is no clip),
// or the clip to hand to the keeper, whose outcome `answer_for` then answers.
std::variant<Response, ClipPayload> answer_from_body(const boost::system::error_code& read_error,
                                                     std::string_view body);

}  // namespace intake
