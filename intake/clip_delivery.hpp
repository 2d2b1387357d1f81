#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "intake/clip_payload.hpp"
#include "shell/core/app_handle.hpp"

namespace intake {

// How many clips the page has not yet reported, and for how long one waits for its report.
struct DeliveryLimits {
  std::size_t max_clips = 1024;
  std::size_t max_bytes = 16 * 1024 * 1024;  // of their events
  // Of those, how many are in the page at once. The rest wait here, so that a burst of clips
  // grows the host's memory by its events and not the web process by its handlers.
  std::size_t max_in_page = 32;
  std::chrono::milliseconds wait{30'000};
};

// How the delivery of one clip ended.
struct ClipOutcome {
  enum class Kind {
    kStored,   // the page has committed it to its database
    kFailed,   // the page could not store it; `reason` is the storage error
    kRefused,  // no page took it in time, too many clips wait, or the program is stopping
  };
  Kind kind = Kind::kRefused;
  std::string reason;
  // Held until the answer to the peer is out: a stop waits for it.
  std::shared_ptr<const void> answering;
};

// The clips taken from the intake on their way to the page, kept until the page reports each
// one stored or failed. Each "new-clip" event carries the clip's delivery number beside its
// text and address ({"text":…,"url":…,"delivery":N}); the page reports the number back. The
// clips go to the page in the order they were taken, and when the page is replaced (its web
// process ended and it was loaded again) every clip it had not reported goes to the new page
// again, in the same order. Nothing is dropped without its outcome: every clip taken gets one.
//
// The host owns one, as managed state; the clip route reaches it through the application
// handle. Every method may be called from any thread.
class ClipDelivery : public std::enable_shared_from_this<ClipDelivery> {
 public:
  // Called exactly once per clip, on any thread; at once when the clip is refused.
  using Done = std::function<void(ClipOutcome)>;

  // The wait for each clip is timed on `executor`.
  explicit ClipDelivery(boost::asio::any_io_executor executor, DeliveryLimits limits = {});
  ~ClipDelivery();

  ClipDelivery(const ClipDelivery&) = delete;
  ClipDelivery& operator=(const ClipDelivery&) = delete;

  // The application whose page the events go to. Clips taken before wait for it.
  void attach(std::weak_ptr<shell::AppHandle> app);

  // Takes a clip for the page. Answers false when it is refused at once (too many clips wait,
  // or the program is stopping); `done` has then been called already.
  bool take(const ClipPayload& clip, Done done);

  // The page's report on delivery `number`: stored when `error` is empty, otherwise failed
  // with it. Answers false for a number that is not waiting (already answered, or never given).
  bool report(std::uint64_t number, std::optional<std::string> error);

  // The page was replaced: the clips it had and did not report go to the new one again.
  void page_replaced();

  // Stops taking clips and waits, at most `wait`, for the page to report the clips taken;
  // those still waiting then are refused. `stopped` is called once on any thread when every
  // clip has its answer out, or a second after the refusals at the latest. Answers false, and
  // does nothing, when a stop is under way already.
  bool stop(std::chrono::milliseconds wait, std::function<void()> stopped);

  // The clips taken and not yet answered.
  std::size_t waiting() const;

 private:
  using Clock = std::chrono::steady_clock;

  struct Entry {
    std::string event;  // the payload of "new-clip"
    Clock::time_point deadline;
    Done done;
  };
  struct Answer {
    Done done;
    ClipOutcome outcome;
  };
  using Answers = std::vector<Answer>;

  ClipOutcome outcome(ClipOutcome::Kind kind, std::string reason);
  // The following expect mutex_ to be held.
  void send_to_page();
  Answer remove(std::map<std::uint64_t, Entry>::iterator entry, ClipOutcome::Kind kind,
                std::string reason);
  void arm_timer();
  void on_timer();
  void on_stop_timer(bool refused_already);
  // Takes the stop's callback once everything is answered, for the caller to run unlocked.
  std::function<void()> take_stopped_if_settled();
  void answered();

  const DeliveryLimits limits_;
  mutable std::mutex mutex_;
  std::weak_ptr<shell::AppHandle> app_;
  std::map<std::uint64_t, Entry> entries_;  // by delivery number, in the order taken
  std::uint64_t next_number_ = 1;
  std::uint64_t first_not_sent_ = 0;  // entries below it are in the page
  std::size_t in_page_ = 0;
  std::size_t bytes_ = 0;
  std::size_t answering_ = 0;  // outcomes whose answer is not out yet
  boost::asio::steady_timer timer_;
  bool timer_armed_ = false;
  boost::asio::steady_timer stop_timer_;
  bool stopping_ = false;
  std::function<void()> stopped_;
};

// The payload of the event "new-clip" for delivery `number`.
std::string encode_clip_delivery(const ClipPayload& clip, std::uint64_t number);

}  // namespace intake
