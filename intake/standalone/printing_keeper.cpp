#include "intake/standalone/printing_keeper.hpp"

#include <boost/asio/post.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/core/console.hpp"
#include "shell/core/runtime.hpp"

namespace intake {
namespace {

// The lines a worker has taken in this turn of its event loop, and who waits for each.
struct Batch {
  std::string lines;
  std::vector<ClipKeeper::Done> printed;
};
thread_local Batch batch;

// A batch of long clips does not keep its memory past its write.
constexpr std::size_t kKeptLines = 64 * 1024;

ClipOutcome stored() { return ClipOutcome{ClipOutcome::Kind::kStored, "", nullptr}; }

void print_batch() {
  // A clip taken while this batch is being answered starts the next one.
  Batch taken;
  std::swap(taken, batch);
  shell::write_stdout(taken.lines);
  for (auto& done : taken.printed) done(stored());
  if (batch.printed.empty() && taken.lines.capacity() <= kKeptLines) {
    taken.lines.clear();
    taken.printed.clear();
    std::swap(taken, batch);
  }
}

}  // namespace

void PrintingKeeper::take(const ClipPayload& clip, Done done) {
  constexpr std::string_view kEvent = "new-clip ";
  const auto worker = shell::Runtime::current_worker();
  if (!worker) {
    shell::write_stdout_line(std::string(kEvent) + encode_clip_payload(clip));
    return done(stored());
  }
  if (batch.printed.empty()) boost::asio::post(*worker, print_batch);
  batch.lines += kEvent;
  batch.lines += encode_clip_payload(clip);
  batch.lines += '\n';
  batch.printed.push_back(std::move(done));
}

}  // namespace intake
