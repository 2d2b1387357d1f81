#include "intake/clip_delivery.hpp"

#include <utility>

namespace intake {
namespace {

constexpr std::string_view kEvent = "new-clip";
constexpr std::string_view kStopping = "the program is stopping";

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

void ClipDelivery::attach(std::weak_ptr<shell::AppHandle> app) {
  std::lock_guard lock(mutex_);
  app_ = std::move(app);
  send_to_page();
}

bool ClipDelivery::take(const ClipPayload& clip, Done done) {
  // Encoded before the lock is taken; only the number is added under it.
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
    return false;
  }
  const std::uint64_t number = next_number_++;
  end_event(event, number);
  bytes_ += event.size();
  entries_.emplace(number, Entry{std::move(event), Clock::now() + limits_.wait, std::move(done)});
  send_to_page();
  arm_timer();
  return true;
}

bool ClipDelivery::report(std::uint64_t number, std::optional<std::string> error) {
  Answers answers;
  {
    std::lock_guard lock(mutex_);
    const auto found = entries_.find(number);
    if (found == entries_.end()) return false;
    if (error) {
      answers.push_back(remove(found, ClipOutcome::Kind::kFailed, std::move(*error)));
    } else {
      answers.push_back(remove(found, ClipOutcome::Kind::kStored, ""));
    }
    send_to_page();
  }
  for (auto& answer : answers) answer.done(std::move(answer.outcome));
  return true;
}

void ClipDelivery::page_replaced() {
  std::lock_guard lock(mutex_);
  // Events still held for a listener would reach the new page before the ones sent again;
  // they are among the clips sent again anyway.
  if (auto app = app_.lock()) app->discard_held(kEvent);
  first_not_sent_ = 0;
  in_page_ = 0;
  send_to_page();
}

bool ClipDelivery::stop(std::chrono::milliseconds wait, std::function<void()> stopped) {
  std::function<void()> settled;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    stopping_ = true;
    stopped_ = std::move(stopped);
    settled = take_stopped_if_settled();
    if (!settled) {
      stop_timer_.expires_after(wait);
      stop_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        if (auto self = weak.lock(); self && !error) self->on_stop_timer(false);
      });
    }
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

void ClipDelivery::send_to_page() {
  auto app = app_.lock();
  if (!app) return;
  // Clips emitted before the page listens are held for its first listener, in order.
  shell::EmitOptions options;
  options.hold_until_listened = true;
  for (auto entry = entries_.lower_bound(first_not_sent_);
       entry != entries_.end() && in_page_ < limits_.max_in_page; ++entry) {
    // A clip that cannot be emitted stays, in its place; the next change tries it again.
    if (!app->emit_with_options(kEvent, entry->second.event, options).has_value()) return;
    first_not_sent_ = entry->first + 1;
    ++in_page_;
  }
}

ClipDelivery::Answer ClipDelivery::remove(std::map<std::uint64_t, Entry>::iterator entry,
                                          ClipOutcome::Kind kind, std::string reason) {
  Answer answer{std::move(entry->second.done), outcome(kind, std::move(reason))};
  if (entry->first < first_not_sent_) --in_page_;
  bytes_ -= entry->second.event.size();
  entries_.erase(entry);
  return answer;
}

// One timer keeps every clip's wait: clips are kept in the order they were taken, so the first
// one's deadline comes first. It wakes at the deadline it was set for and sleeps on to the next.
void ClipDelivery::arm_timer() {
  if (timer_armed_ || entries_.empty()) return;
  timer_armed_ = true;
  timer_.expires_at(entries_.begin()->second.deadline);
  timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
    if (auto self = weak.lock(); self && !error) self->on_timer();
  });
}

void ClipDelivery::on_timer() {
  Answers answers;
  {
    std::lock_guard lock(mutex_);
    timer_armed_ = false;
    const auto now = Clock::now();
    while (!entries_.empty() && entries_.begin()->second.deadline <= now) {
      answers.push_back(
          remove(entries_.begin(), ClipOutcome::Kind::kRefused, not_stored_in_time(limits_)));
    }
    send_to_page();
    arm_timer();
  }
  for (auto& answer : answers) answer.done(std::move(answer.outcome));
}

void ClipDelivery::on_stop_timer(bool refused_already) {
  Answers answers;
  std::function<void()> give_up;
  {
    std::lock_guard lock(mutex_);
    if (!stopped_) return;  // everything was answered meanwhile
    if (refused_already) {
      // An answer that cannot get out within the second is not waited for.
      give_up = std::exchange(stopped_, {});
    } else {
      while (!entries_.empty()) {
        answers.push_back(
            remove(entries_.begin(), ClipOutcome::Kind::kRefused, std::string(kStopping)));
      }
      stop_timer_.expires_after(std::chrono::seconds(1));
      stop_timer_.async_wait([weak = weak_from_this()](const boost::system::error_code& error) {
        if (auto self = weak.lock(); self && !error) self->on_stop_timer(true);
      });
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
