#pragma once

#include <functional>
#include <memory>
#include <string>

#include "intake/clip_payload.hpp"

namespace intake {

// How the delivery of one clip ended.
struct ClipOutcome {
  enum class Kind {
    kStored,   // committed to its database (or, for the intake on its own, printed)
    kFailed,   // could not be stored; `reason` is the storage error
    kRefused,  // not taken in time, too many clips wait, or the program is stopping
  };
  Kind kind = Kind::kRefused;
  std::string reason;
  // Held until the answer to the peer is out: a stop waits for it.
  std::shared_ptr<const void> answering;
};

// Whoever takes the clips a server instance decodes, and says what became of each. The server
// is given one where it starts, and answers every clip by its outcome: 200 "OK" once stored, 500
// with the storage error, 503 when refused.
class ClipKeeper {
 public:
  // Called exactly once per clip, on any thread; possibly before take() returns.
  using Done = std::function<void(ClipOutcome)>;

  virtual ~ClipKeeper() = default;

  // Takes a clip; `done` gets its outcome. May be called from any thread.
  virtual void take(const ClipPayload& clip, Done done) = 0;
};

}  // namespace intake
