#pragma once

#include "intake/clip_keeper.hpp"

namespace intake {

// The keeper of the intake on its own: prints each clip on standard output as the event the
// window would receive, `new-clip {"text":…,"url":…}`, in one line write, and tells it stored
// once the line is written.
class PrintingKeeper : public ClipKeeper {
 public:
  void take(const ClipPayload& clip, Done done) override;
};

}  // namespace intake
