#pragma once
// A clock that moves only when a test advances it; sleeping threads wake when their time has come.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>

#include "runtime/clock.h"

namespace zov::runtime::headless {

class ManualClock final : public Clock {
 public:
  TimePoint now() override;
  void sleep_for(std::chrono::milliseconds delay) override;

  void advance(std::chrono::milliseconds by);
  // Waits (in real time, bounded) until `count` threads are asleep on this clock, waiting for a time
  // still to come and having looked at the clock since it last moved: a sleeper whose time came with
  // the last advance no longer counts, and one not yet back from checking it does not count yet.
  bool wait_for_sleepers(int count, std::chrono::milliseconds timeout = std::chrono::seconds(10));

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::chrono::milliseconds elapsed_{0};
  std::uint64_t moves_ = 0;  // advances so far
  // Of the threads asleep: the wake time, and the advance count when each last checked it.
  std::multimap<std::chrono::milliseconds, std::uint64_t> sleepers_;
};

}  // namespace zov::runtime::headless
