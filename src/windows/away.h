#pragma once
// The away state. The flag changes only by atomic exchange and the counter only by atomic increment,
// so the away watcher reads both without a lock.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>

namespace zov::windows {

struct Away {
  std::atomic<bool> away{false};
  std::atomic<std::uint64_t> period{0};
  std::mutex minimised_mutex;
  std::set<std::string> minimised;  // labels of the windows that were minimised when the app went away
};

}  // namespace zov::windows
