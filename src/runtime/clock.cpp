/*
 * Hands out one shared monotonic clock, made on the first steady_clock() call; setting the
 * system's time does not move its now().
 */
#include "runtime/clock.h"

#include <thread>

namespace zov::runtime {
namespace {

class SteadyClock final : public Clock {
 public:
  TimePoint now() override { return std::chrono::steady_clock::now(); }
  void sleep_for(std::chrono::milliseconds delay) override { std::this_thread::sleep_for(delay); }
};

}  // namespace

std::shared_ptr<Clock> steady_clock() {
  static auto clock = std::make_shared<SteadyClock>();
  return clock;
}

}  // namespace zov::runtime
