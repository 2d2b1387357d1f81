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
#include <string>

#include "intake/clip_keeper.hpp"
#include "intake/clip_payload.hpp"
#include "shell/core/app_handle.hpp"

namespace intake {

// How many clips wait to be stored, and for how long one waits.
struct DeliveryLimits {
  std::size_t max_clips = 1024;
  std::size_t max_bytes = 16 * 1024 * 1024;  // of their events
  // Of those, how many are in the page at once. The rest wait here, so that a burst of clips
  // grows the host's memory by its events and not the web process by its handlers.
  std::size_t max_in_page = 32;
  std::chrono::milliseconds wait{30'000};
};

// The program's keeper of clips: it hands each clip to the page and answers it once the
// statement that stores it has ended. Each "new-clip" event carries the clip's delivery number
// beside its text and address ({"text":…,"url":…,"delivery":N}); the page runs its insert with
// that number, and the database side claims the number right before the statement runs and
// says how it ended (committed or failed). So the answer is given where the commit happens:
// a page that dies between its commit and anything it would say stores nothing twice, and a
// clip answered 503 can no longer be stored, since its number can no longer be claimed.
//
// The clips go to the page in the order they were taken, and when the page is replaced (its
// web process ended and it was loaded again) every clip it had not stored, and whose statement
// is not running, goes to the new page again, in the same order. Nothing is dropped without its
// outcome: every clip taken gets one.
//
// Every method may be called from any thread.
class ClipDelivery : public ClipKeeper, public std::enable_shared_from_this<ClipDelivery> {
 public:
  // The wait for each clip is timed on `executor`.
  explicit ClipDelivery(boost::asio::any_io_executor executor, DeliveryLimits limits = {});
  ~ClipDelivery() override;

  ClipDelivery(const ClipDelivery&) = delete;
  ClipDelivery& operator=(const ClipDelivery&) = delete;

  // The application whose page the events go to; clips taken before wait for it. `on_taken`
  // runs after each clip taken (not refused), on the thread that took it and outside the
  // keeper's lock: the host brings its window forward with it.
  void attach(std::weak_ptr<shell::AppHandle> app, std::function<void()> on_taken = {});

  // Takes a clip for the page; `done` is called at once when it is refused (too many clips
  // wait, or the program is stopping).
  void take(const ClipPayload& clip, Done done) override;

  // The statement that stores delivery `number` is about to run: answers whether it may. A
  // claimed clip is neither timed out, nor refused by a stop, nor sent to a page again, until
  // committed() or failed() tells how its statement ended. False for a number that is not
  // waiting (answered already, or never given) or that is claimed already: the statement must
  // then not run.
  bool claim(std::uint64_t number);
  // The claimed statement has committed: the clip is answered 200.
  void committed(std::uint64_t number);
  // The claimed statement failed, or was not run: the clip is answered 500 with `error`.
  void failed(std::uint64_t number, std::string error);

  // The page's report that it could not get delivery `number` to its database (it has none
  // open): answered 500 with `error`. False, and nothing changes, for a number that is not
  // waiting or whose statement is running.
  bool report_failure(std::uint64_t number, std::string error);

  // The page was replaced: the clips it had, not stored and not claimed, go to the new one.
  void page_replaced();

  // Stops taking clips and waits, at most `wait`, for the clips taken to be stored; those still
  // waiting then are refused, while those whose statement runs are waited for until it ends.
  // `stopped` is called once on any thread when every clip has its answer out, or a second
  // after the last refusal or statement's end at the latest. Answers false, and does nothing,
  // when a stop is under way already.
  bool stop(std::chrono::milliseconds wait, std::function<void()> stopped);

  // The clips taken and not yet answered.
  std::size_t waiting() const;

 private:
  using Clock = std::chrono::steady_clock;

  struct Entry {
    std::string event;  // the payload of "new-clip"
    Clock::time_point deadline;
    Done done;
    bool sent = false;     // in the current page
    bool claimed = false;  // its statement runs
  };
  struct Answer {
    Done done;
    ClipOutcome outcome;
  };
  using Answers = std::vector<Answer>;
  using Entries = std::map<std::uint64_t, Entry>;

  ClipOutcome outcome(ClipOutcome::Kind kind, std::string reason);
  // The following expect mutex_ to be held.
  void send_to_page();
  Answer remove(Entries::iterator entry, ClipOutcome::Kind kind, std::string reason);
  void end_claimed(std::uint64_t number, ClipOutcome::Kind kind, std::string reason);
  void arm_timer();
  void on_timer();
  void arm_stop_timer(Clock::time_point when, bool refused_already);
  void on_stop_timer(bool refused_already);
  // Takes the stop's callback once everything is answered, for the caller to run unlocked.
  std::function<void()> take_stopped_if_settled();
  void answered();

  const DeliveryLimits limits_;
  mutable std::mutex mutex_;
  std::weak_ptr<shell::AppHandle> app_;
  std::function<void()> on_taken_;
  Entries entries_;  // by delivery number, in the order taken
  std::uint64_t next_number_ = 1;
  std::uint64_t next_to_send_ = 0;  // entries below it are in the page or claimed
  std::size_t in_page_ = 0;
  std::size_t claimed_ = 0;
  std::size_t bytes_ = 0;
  std::size_t answering_ = 0;  // outcomes whose answer is not out yet
  boost::asio::steady_timer timer_;
  bool timer_armed_ = false;
  boost::asio::steady_timer stop_timer_;
  bool stopping_ = false;
  Clock::time_point last_claim_ended_{};
  std::function<void()> stopped_;
};

// Relays a clip's event (its encoded payload with its delivery number) to the page as
// "new-clip". One that arrives before the page listens (it is still loading) is kept for it.
// May be called from any thread.
shell::Expected<void> relay_clip_to_window(shell::AppHandle& app, std::string event);

// The payload of the event "new-clip" for delivery `number`.
std::string encode_clip_delivery(const ClipPayload& clip, std::uint64_t number);

}  // namespace intake
