/*
 * Writes each clip as one new-clip line on standard output, then reports it stored.
 */
#include "intake/standalone/printing_keeper.hpp"

#include <string>

#include "shell/core/console.hpp"

namespace intake {

void PrintingKeeper::take(const ClipPayload& clip, Done done) {
  shell::write_stdout_line("new-clip " + encode_clip_payload(clip));
  done(ClipOutcome{ClipOutcome::Kind::kStored, "", nullptr});
}

}  // namespace intake
