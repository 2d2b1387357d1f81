#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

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
// The clips go to the page in the order they were taken, and when the page is replaced (reloaded,
// navigated, or loaded again after its web process ended) every clip it had not stored, and
// whose statement is not running, goes to the new page again, in the same order and under a new
// number. The old numbers are dead from then on: whatever the old page still sends for them (its
// report of a statement the bridge did not run for it, a late insert) finds no clip. Nothing is
// dropped without its outcome: every clip taken gets one.
//
// Every method may be called from any thread. The keeper's mutex is never held while it calls
// the app handle or a `done`: the events are emitted after it is released, by one thread at a
// time, in the order they were handed out.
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

  // The statement of delivery `number` was not run, for no fault of the clip (the file it was to
  // go to has been replaced or deleted since it was opened): the clip goes to the page again, in
  // its place, under a new number. False, and nothing changes, for a number that is not waiting
  // or that is claimed.
  bool hand_again(std::uint64_t number);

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
    std::string event_start;   // the payload of "new-clip" up to its delivery number
    std::uint64_t number = 0;  // its delivery number now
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
  // By place: the number each clip was first given, so in the order taken.
  using Entries = std::map<std::uint64_t, Entry>;
  // An event handed out and not yet emitted.
  struct Outgoing {
    std::uint64_t number;
    std::string event;
  };

  ClipOutcome outcome(ClipOutcome::Kind kind, std::string reason);
  void end_claimed(std::uint64_t number, ClipOutcome::Kind kind, std::string reason);
  // Emits the events handed out, when no other thread does already. Called without mutex_.
  void send_handed_out();
  // The following expect mutex_ to be held.
  Entries::iterator find(std::uint64_t number);
  // Gives the clip a new delivery number: the old one can no longer be claimed or reported.
  void renumber(Entries::iterator entry);
  // An event handed out that did not get out: the clip is handed out again in its place.
  void take_back(std::uint64_t number);
  // Hands out the next clips for the page, up to the bound, for send_handed_out().
  void hand_out();
  Answer remove(Entries::iterator entry, ClipOutcome::Kind kind, std::string reason);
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
  Entries entries_;
  std::unordered_map<std::uint64_t, std::uint64_t> places_;  // delivery number -> place
  std::uint64_t next_number_ = 1;
  std::uint64_t next_to_send_ = 0;  // entries placed below it are in the page or claimed
  std::size_t in_page_ = 0;
  std::deque<Outgoing> outbox_;  // handed out, in order, for the one thread that emits
  bool sending_ = false;         // a thread emits the outbox
  bool discard_held_ = false;    // the page was replaced: what the hub holds goes first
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
