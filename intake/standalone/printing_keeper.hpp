#pragma once

#include "intake/clip_keeper.hpp"

namespace intake {

// The keeper of the intake on its own: prints each clip on standard output as the event the
// window would receive, `new-clip {"text":…,"url":…}`, and tells it stored once its line is
// written.
//
// A measured fast path (bench/README.md "Intake server against nginx"): a write per line costs
// more than the rest of a request, so the clips that a worker of the runtime takes in one turn
// of its event loop are printed together, in one write once the turn's other work is done, and
// then answered. A clip taken on any other thread is printed at once.
class PrintingKeeper : public ClipKeeper {
 public:
  void take(const ClipPayload& clip, Done done) override;
};

}  // namespace intake
