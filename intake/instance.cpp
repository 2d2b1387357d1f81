#include "intake/instance.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include "intake/limits.hpp"
#include "intake/session.hpp"
#include "shell/core/memory.hpp"

namespace intake {
namespace {

// Once this many connections were open at once, the memory they left free is given back to
// the system when most of them have closed again. bench/flood_bench.py measures what stays
// after a flood.
constexpr std::size_t kGiveBackAfter = 64;

// Connections that have waited on their peer this long make room a batch at a time.
constexpr auto kLongWait = std::chrono::seconds(1);

}  // namespace

void Instance::admit() {
  std::lock_guard lock(mutex_);
  ++admitted_;
}

bool Instance::accepts_must_wait() {
  std::lock_guard lock(mutex_);
  return admitted_ >= cap_ || refusing_ >= kMaxRefusing;
}

bool Instance::add(const std::shared_ptr<Session>& session) {
  std::vector<std::shared_ptr<Session>> room;
  {
    std::lock_guard lock(mutex_);
    --admitted_;
    if (sessions_.size() - claimed_ >= cap_ && !claim_longest_waiting(room)) {
      ++refusing_;
      return false;
    }
    sessions_.emplace(session.get(), session);
    peak_ = std::max(peak_, sessions_.size());
  }
  for (auto& session : room) session->make_room();
  return true;
}

bool Instance::claim_longest_waiting(std::vector<std::shared_ptr<Session>>& claimed) {
  // The scan reads the sessions through their raw pointers: one whose last owner has let go
  // waits in its destructor for this lock before it goes. A shared pointer taken for each
  // could be the last one and run that destructor here, under the lock.
  std::vector<std::pair<ConnectionClock::time_point, Session*>> waiting;
  waiting.reserve(sessions_.size());
  for (const auto& [session, handle] : sessions_) {
    if (session->claimed()) continue;
    if (const auto since = session->waiting_since()) waiting.emplace_back(*since, session);
  }
  if (waiting.empty()) return false;
  // A scan costs a look at every session; making room for a batch of new connections at once
  // spares the accepts that follow one each. The batch is taken only of connections that have
  // waited a while, as a flood's slow ones have: of those that have only just come, as many
  // senders do in a burst a moment before they send, one makes room for one.
  const auto long_ago = ConnectionClock::now() - kLongWait;
  const auto waited_long = static_cast<std::size_t>(std::count_if(
      waiting.begin(), waiting.end(), [&](const auto& entry) { return entry.first <= long_ago; }));
  const std::size_t batch =
      std::clamp<std::size_t>(waited_long, 1, std::max<std::size_t>(1, cap_ / 16));
  std::nth_element(waiting.begin(), waiting.begin() + (batch - 1), waiting.end());
  for (std::size_t i = 0; i < batch; ++i) {
    Session* session = waiting[i].second;
    if (auto owner = sessions_.at(session).lock()) {
      session->claim();
      ++claimed_;
      claimed.push_back(std::move(owner));
    }
  }
  return true;
}

void Instance::remove(Session* session, bool claimed, bool refused) {
  bool give_back = false;
  {
    std::lock_guard lock(mutex_);
    if (refused) {
      --refusing_;
      return;
    }
    sessions_.erase(session);
    if (claimed) --claimed_;
    // Step by step as a flood ebbs, and once more when its last connection has gone.
    if (peak_ >= kGiveBackAfter && sessions_.size() * 4 <= peak_) {
      give_back = true;
      ebbing_ = true;
      peak_ = sessions_.size();
    } else if (ebbing_ && sessions_.empty()) {
      give_back = true;
      ebbing_ = false;
    }
  }
  if (give_back) shell::give_back_memory();
}

void Instance::spare() {
  std::lock_guard lock(mutex_);
  --claimed_;
}

void Instance::begin_draining(bool program_ending) {
  {
    std::lock_guard lock(mutex_);
    program_ending_ = program_ending;
    draining_.store(true, std::memory_order_release);
  }
  // A session added from now on sees draining() when it waits for its request.
  for (auto& session : open_sessions()) session->drain();
}

std::vector<std::shared_ptr<Session>> Instance::open_sessions() {
  std::vector<std::shared_ptr<Session>> open;
  std::lock_guard lock(mutex_);
  for (auto& [raw, handle] : sessions_) {
    if (auto session = handle.lock()) open.push_back(std::move(session));
  }
  return open;
}

void Instance::end_drain() {
  for (auto& session : open_sessions()) session->end_drain();
}

}  // namespace intake
