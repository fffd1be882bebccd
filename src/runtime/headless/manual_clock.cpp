#include "runtime/headless/manual_clock.h"

namespace zov::runtime::headless {

Clock::TimePoint ManualClock::now() {
  std::lock_guard lock(mutex_);
  return TimePoint(elapsed_);
}

void ManualClock::sleep_for(std::chrono::milliseconds delay) {
  std::unique_lock lock(mutex_);
  const auto until = elapsed_ + delay;
  auto mine = wake_times_.insert(until);
  cv_.notify_all();
  cv_.wait(lock, [&] { return elapsed_ >= until; });
  wake_times_.erase(mine);
  cv_.notify_all();
}

void ManualClock::advance(std::chrono::milliseconds by) {
  std::lock_guard lock(mutex_);
  elapsed_ += by;
  cv_.notify_all();
}

bool ManualClock::wait_for_sleepers(int count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout,
                      [&] { return std::distance(wake_times_.upper_bound(elapsed_), wake_times_.end()) >= count; });
}

}  // namespace zov::runtime::headless
