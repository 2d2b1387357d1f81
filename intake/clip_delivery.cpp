#include "intake/clip_delivery.hpp"

#include <algorithm>
#include <utility>

namespace intake {
namespace {

constexpr std::string_view kEvent = "new-clip";
constexpr std::string_view kStopping = "the program is stopping";
// After a stop has refused what waited, how long the answers still on their way are waited for.
constexpr std::chrono::seconds kAnswersOut{1};

std::string too_many(const DeliveryLimits& limits) {
  return "more than " + std::to_string(limits.max_clips) + " clips or " +
         std::to_string(limits.max_bytes / (1024 * 1024)) +
         " MiB wait for the window to store them; try again later";
}

std::string not_stored_in_time(const DeliveryLimits& limits) {
  const auto ms = limits.wait.count();
  return "the window did not store the clip within " +
         (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
}

// The event up to its delivery number: {"text":…,"url":…,"delivery":
std::string event_before_number(const ClipPayload& clip) {
  std::string event = encode_clip_payload(clip);
  event.back() = ',';  // in place of the object's closing brace
  event += "\"delivery\":";
  return event;
}

void end_event(std::string& event, std::uint64_t number) {
  event += std::to_string(number);
  event += '}';
}

}  // namespace

shell::Expected<void> relay_clip_to_window(shell::AppHandle& app, std::string event) {
  shell::EmitOptions options;
  options.hold_until_listened = true;
  return app.emit_with_options(kEvent, std::move(event), options);
}

std::string encode_clip_delivery(const ClipPayload& clip, std::uint64_t number) {
  std::string event = event_before_number(clip);
  end_event(event, number);
  return event;
}

ClipDelivery::ClipDelivery(boost::asio::any_io_executor executor, DeliveryLimits limits)
    : limits_(limits), timer_(executor), stop_timer_(executor) {}

ClipDelivery::~ClipDelivery() {
  // Nothing else can reach the keeper any more; whoever still waits gets an answer.
  for (auto& [number, entry] : entries_) {
    entry.done(ClipOutcome{ClipOutcome::Kind::kRefused, std::string(kStopping), nullptr});
  }
}

void ClipDelivery::attach(std::weak_ptr<shell::AppHandle> app, std::function<void()> on_taken) {
  {
    std::lock_guard lock(mutex_);
    app_ = std::move(app);
    on_taken_ = std::move(on_taken);
    hand_out();
  }
  send_handed_out();
}

void ClipDelivery::take(const ClipPayload& clip, Done done) {
  // Encoded before the lock is taken; the number is added when it is handed out.
  std::string event = event_before_number(clip);
  std::unique_lock lock(mutex_);
  std::string refusal;
  if (stopping_) {
    refusal = kStopping;
  } else if (entries_.size() >= limits_.max_clips || bytes_ + event.size() > limits_.max_bytes) {
    refusal = too_many(limits_);
  }
  if (!refusal.empty()) {
    ClipOutcome refused = outcome(ClipOutcome::Kind::kRefused, std::move(refusal));
    lock.unlock();
    done(std::move(refused));
    return;
  }
  const std::uint64_t number = next_number_++;
  bytes_ += event.size();
  entries_.emplace(number,
                   Entry{std::move(event), number, Clock::now() + limits_.wait, std::move(done)});
  places_.emplace(number, number);
  hand_out();
  arm_timer();
  std::function<void()> on_taken = on_taken_;
  lock.unlock();
  send_handed_out();
  if (on_taken) on_taken();
}

bool ClipDelivery::claim(std::uint64_t number) {
  std::lock_guard lock(mutex_);
  const auto found = find(number);
  if (found == entries_.end() || found->second.claimed) return false;
  found->second.claimed = true;
  ++claimed_;
  return true;
}

void ClipDelivery::committed(std::uint64_t number) {
  end_claimed(number, ClipOutcome::Kind::kStored, "");
}

void ClipDelivery::failed(std::uint64_t number, std::string error) {
  end_claimed(number, ClipOutcome::Kind::kFailed, std::move(error));
}

void ClipDelivery::end_claimed(std::uint64_t number, ClipOutcome::Kind kind, std::string reason) {
  Answers answers;
  {
    std::lock_guard lock(mutex_);
    const auto found = find(number);
    if (found == entries_.end() || !found->second.claimed) return;
    answers.push_back(remove(found, kind, std::move(reason)));
    last_claim_ended_ = Clock::now();
    hand_out();
  }
  send_handed_out();
  for (auto& answer : answers) answer.done(std::move(answer.outcome));
}

bool ClipDelivery::report_failure(std::uint64_t number, std::string error) {
  Answers answers;
  {
    std::lock_guard lock(mutex_);
    const auto found = find(number);
    if (found == entries_.end() || found->second.claimed) return false;
    answers.push_back(remove(found, ClipOutcome::Kind::kFailed, std::move(error)));
    hand_out();
  }
  send_handed_out();
  for (auto& answer : answers) answer.done(std::move(answer.outcome));
  return true;
}

bool ClipDelivery::hand_again(std::uint64_t number) {
  {
    std::lock_guard lock(mutex_);
    const auto found = find(number);
    if (found == entries_.end() || found->second.claimed) return false;
    if (found->second.sent) {
      found->second.sent = false;
      --in_page_;
    }
    renumber(found);
    next_to_send_ = std::min(next_to_send_, found->first);
    hand_out();
  }
  send_handed_out();
  return true;
}

void ClipDelivery::page_replaced() {
  {
    std::lock_guard lock(mutex_);
    // Events still held for a listener would reach the new page before the ones handed out
    // again; they are among the clips handed out again anyway.
    outbox_.clear();
    discard_held_ = true;
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      entry->second.sent = false;
      if (!entry->second.claimed) renumber(entry);
    }
    next_to_send_ = 0;
    in_page_ = 0;
    hand_out();
  }
  send_handed_out();
}

bool ClipDelivery::stop(std::chrono::milliseconds wait, std::function<void()> stopped) {
  std::function<void()> settled;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    stopping_ = true;
    stopped_ = std::move(stopped);
    settled = take_stopped_if_settled();
    if (!settled) arm_stop_timer(Clock::now() + wait, false);
  }
  if (settled) settled();
  return true;
}

std::size_t ClipDelivery::waiting() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

ClipOutcome ClipDelivery::outcome(ClipOutcome::Kind kind, std::string reason) {
  ++answering_;
  // Dropped by whoever answers the peer, once the answer is out.
  std::shared_ptr<const void> answering(nullptr, [weak = weak_from_this()](const void*) {
    if (auto self = weak.lock()) self->answered();
  });
  return ClipOutcome{kind, std::move(reason), std::move(answering)};
}

void ClipDelivery::send_handed_out() {
  std::unique_lock lock(mutex_);
  // The thread that emits takes what others hand out meanwhile, so the events leave in order.
  if (sending_) return;
  sending_ = true;
  while (!outbox_.empty() || discard_held_) {
    const std::deque<Outgoing> batch = std::exchange(outbox_, {});
    const bool discard = std::exchange(discard_held_, false);
    const auto app = app_.lock();
    lock.unlock();
    std::size_t emitted = 0;
    if (app) {
      if (discard) app->discard_held(kEvent);
      while (emitted < batch.size() &&
             relay_clip_to_window(*app, batch[emitted].event).has_value()) {
        ++emitted;
      }
    }
    lock.lock();
    if (emitted < batch.size()) {
      // A clip that cannot be emitted stays, in its place, and so do those after it; the next
      // change tries them again.
      for (std::size_t i = emitted; i < batch.size(); ++i) take_back(batch[i].number);
      for (const Outgoing& later : std::exchange(outbox_, {})) take_back(later.number);
      break;
    }
  }
  sending_ = false;
}

ClipDelivery::Entries::iterator ClipDelivery::find(std::uint64_t number) {
  const auto place = places_.find(number);
  return place == places_.end() ? entries_.end() : entries_.find(place->second);
}

void ClipDelivery::renumber(Entries::iterator entry) {
  const std::uint64_t old = entry->second.number;
  places_.erase(old);
  std::erase_if(outbox_, [old](const Outgoing& out) { return out.number == old; });
  entry->second.number = next_number_++;
  places_.emplace(entry->second.number, entry->first);
}

void ClipDelivery::take_back(std::uint64_t number) {
  const auto found = find(number);
  if (found == entries_.end() || !found->second.sent || found->second.claimed) return;
  found->second.sent = false;
  --in_page_;
  next_to_send_ = std::min(next_to_send_, found->first);
}

void ClipDelivery::hand_out() {
  if (app_.expired()) return;
  for (auto entry = entries_.lower_bound(next_to_send_);
       entry != entries_.end() && in_page_ < limits_.max_in_page; ++entry) {
    Entry& clip = entry->second;
    if (!clip.sent && !clip.claimed) {
      clip.sent = true;
      ++in_page_;
      std::string event = clip.event_start;
      end_event(event, clip.number);
      outbox_.push_back({clip.number, std::move(event)});
    }
    next_to_send_ = entry->first + 1;
  }
}

ClipDelivery::Answer ClipDelivery::remove(Entries::iterator entry, ClipOutcome::Kind kind,
                                          std::string reason) {
  Answer answer{std::move(entry->second.done), outcome(kind, std::move(reason))};
  if (entry->second.sent) --in_page_;
  if (entry->second.claimed) --claimed_;
  bytes_ -= entry->second.event_start.size();
  places_.erase(entry->second.number);
  entries_.erase(entry);
  return answer;
}

// One timer keeps every clip's wait: clips are kept in the order they were taken, so the first
// one not claimed has the deadline that comes first. It wakes at the deadline it was set for
// and sleeps on to the next.
void ClipDelivery::arm_timer() {
  if (timer_armed_) return;
  for (const auto& [number, entry] : entries_) {
    if (entry.claimed) continue;
    timer_armed_ = true;
    timer_.expires_at(entry.deadline);
    timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
      if (auto self = weak.lock(); self && !error) self->on_timer();
    });
    return;
  }
}

void ClipDelivery::on_timer() {
  Answers answers;
  {
    std::lock_guard lock(mutex_);
    timer_armed_ = false;
    const auto now = Clock::now();
    for (auto entry = entries_.begin(); entry != entries_.end() && entry->second.deadline <= now;) {
      // A clip whose statement runs gets the answer of that statement, however long it takes.
      if (entry->second.claimed) {
        ++entry;
        continue;
      }
      const auto next = std::next(entry);
      answers.push_back(remove(entry, ClipOutcome::Kind::kRefused, not_stored_in_time(limits_)));
      entry = next;
    }
    hand_out();
    arm_timer();
  }
  send_handed_out();
  for (auto& answer : answers) answer.done(std::move(answer.outcome));
}

void ClipDelivery::arm_stop_timer(Clock::time_point when, bool refused_already) {
  stop_timer_.expires_at(when);
  stop_timer_.async_wait(
      [weak = weak_from_this(), refused_already](const boost::system::error_code& error) {
        if (auto self = weak.lock(); self && !error) self->on_stop_timer(refused_already);
      });
}

void ClipDelivery::on_stop_timer(bool refused_already) {
  Answers answers;
  std::function<void()> give_up;
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) return;  // everything was answered meanwhile
    const auto now = Clock::now();
    if (!refused_already) {
      for (auto entry = entries_.begin(); entry != entries_.end();) {
        const auto next = std::next(entry);
        if (!entry->second.claimed) {
          answers.push_back(remove(entry, ClipOutcome::Kind::kRefused, std::string(kStopping)));
        }
        entry = next;
      }
      arm_stop_timer(now + kAnswersOut, true);
    } else if (claimed_ > 0) {
      // A statement that runs is waited for: once the program has gone, it could still commit
      // a clip that nobody would answer. The database's busy timeout bounds it.
      arm_stop_timer(now + kAnswersOut, true);
    } else if (now < last_claim_ended_ + kAnswersOut) {
      arm_stop_timer(last_claim_ended_ + kAnswersOut, true);
    } else {
      // An answer that cannot get out within the second is not waited for.
      give_up = std::exchange(stopped_, {});
    }
  }
  for (auto& answer : answers) answer.done(std::move(answer.outcome));
  if (give_up) give_up();
}

std::function<void()> ClipDelivery::take_stopped_if_settled() {
  if (!stopping_ || !stopped_ || !entries_.empty() || answering_ > 0) return {};
  return std::exchange(stopped_, {});
}

void ClipDelivery::answered() {
  std::function<void()> settled;
  {
    std::lock_guard lock(mutex_);
    --answering_;
    settled = take_stopped_if_settled();
  }
  if (settled) settled();
}

}  // namespace intake
