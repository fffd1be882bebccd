#pragma once
// The monotonic clock threads of the runtime wait on; tests put a manual one in its place.
#include <chrono>
#include <memory>

namespace zov::runtime {

class Clock {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~Clock() = default;
  virtual TimePoint now() = 0;
  // Blocks the calling thread until the clock has moved on by `delay`.
  virtual void sleep_for(std::chrono::milliseconds delay) = 0;
};

// The system's monotonic clock.
std::shared_ptr<Clock> steady_clock();

}  // namespace zov::runtime
