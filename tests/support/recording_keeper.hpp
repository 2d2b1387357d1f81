#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "intake/clip_keeper.hpp"

namespace testing_support {

// A keeper of clips that records every clip it takes and answers each one at once with the
// outcome it is set to give (stored, unless told otherwise). Any thread may use it.
class RecordingKeeper : public intake::ClipKeeper {
 public:
  void take(const intake::ClipPayload& clip, Done done) override {
    intake::ClipOutcome outcome;
    {
      std::lock_guard lock(mutex_);
      clips_.push_back(clip);
      outcome.kind = kind_;
      outcome.reason = reason_;
    }
    done(std::move(outcome));
  }

  void answer_with(intake::ClipOutcome::Kind kind, std::string reason = "") {
    std::lock_guard lock(mutex_);
    kind_ = kind;
    reason_ = std::move(reason);
  }

  std::vector<intake::ClipPayload> clips() const {
    std::lock_guard lock(mutex_);
    return clips_;
  }
  std::size_t clip_count() const {
    std::lock_guard lock(mutex_);
    return clips_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<intake::ClipPayload> clips_;
  intake::ClipOutcome::Kind kind_ = intake::ClipOutcome::Kind::kStored;
  std::string reason_;
};

}  // namespace testing_support
