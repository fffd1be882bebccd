#pragma once
// A clock that moves only when a test advances it; sleeping threads wake when their time has come.
#include <condition_variable>
#include <mutex>
#include <set>

#include "runtime/clock.h"

namespace zov::runtime::headless {

class ManualClock final : public Clock {
 public:
  TimePoint now() override;
  void sleep_for(std::chrono::milliseconds delay) override;

  void advance(std::chrono::milliseconds by);
  // Waits (in real time, bounded) until `count` threads are asleep on this clock, waiting for a time
  // still to come (a sleeper whose time came with the last advance no longer counts).
  bool wait_for_sleepers(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::chrono::milliseconds elapsed_{0};
  std::multiset<std::chrono::milliseconds> wake_times_;  // of the threads asleep
};

}  // namespace zov::runtime::headless
