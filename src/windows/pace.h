#pragma once
// The notification rate limit's state: when recent notes were accepted.
#include <chrono>
#include <mutex>
#include <vector>

namespace zov::windows {

struct Pace {
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> times;  // accepted notes less than a minute old
};

}  // namespace zov::windows
