/*
 * Sleepers, advances and waiting tests share one mutex and one condition variable, so each change
 * of the time or of the sleepers wakes them all to check again.
 */
#include "runtime/headless/manual_clock.h"

namespace zov::runtime::headless {

Clock::TimePoint ManualClock::now() {
  std::lock_guard lock(mutex_);
  return TimePoint(elapsed_);
}

void ManualClock::sleep_for(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  const auto until = elapsed_ + delay;
  // Threads due at the same moment keep separate entries, and this iterator stays valid while
  // others come and go.
  auto mine = sleepers_.emplace(until, moves_);
  cv_.notify_all();
  cv_.wait(lock, [&] {
    if (elapsed_ >= until) return true;
    // Back asleep after looking at the new time: a test waiting for that hears of it.
    if (mine->second != moves_) {
      // Updating only a stale count keeps sleepers from waking one another endlessly.
      mine->second = moves_;
      cv_.notify_all();
    }
    return false;
  });
  sleepers_.erase(mine);
  cv_.notify_all();
}

void ManualClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  elapsed_ += by;
  ++moves_;
  cv_.notify_all();
}

bool ManualClock::wait_for_sleepers(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] {
    int asleep = 0;
    // With 100 ms elapsed, a sleeper due at 100 is skipped; one due at 150 counts once it has seen
    // the latest advance.
    for (auto it = sleepers_.upper_bound(elapsed_); it != sleepers_.end(); ++it) asleep += it->second == moves_ ? 1 : 0;
    return asleep >= count;
  });
}

}  // namespace zov::runtime::headless
