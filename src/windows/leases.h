#pragma once
// The autopilot leases and live reports. Each part has its own lock; the lease map is taken before
// the token counter, and no other lock nests.
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace zov::windows {

// The tray's texts in the page's language.
struct Words {
  std::string open, stopAll, quit, running, awayTitle, awayBody;
};

struct Lease {
  std::string label;        // the desk window holding it
  std::uint64_t token = 0;  // from 1 upwards
};

struct LiveEntry {
  Words words;
  std::optional<std::string> doc;
  std::chrono::steady_clock::time_point at;
  std::uint32_t count = 0;
};

struct Leases {
  std::mutex token_mutex;
  std::uint64_t last_token = 0;
  std::mutex lease_mutex;
  std::map<std::string, Lease> by_account;
  std::mutex live_mutex;
  std::map<std::string, LiveEntry> live_by_label;
  std::mutex ended_mutex;
  std::map<std::string, std::deque<std::string>> ended_by_label;  // oldest first
};

}  // namespace zov::windows
