#pragma once
// The wallet bridge's state: the one pending ask.
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zov::windows {

struct PendingAsk {
  std::string label;  // the window that asked
  std::string id;
  std::chrono::steady_clock::time_point at;
  std::optional<nlohmann::ordered_json> answer;  // the browser's answer, once it came
};

struct Asks {
  std::mutex mutex;
  std::optional<PendingAsk> pending;
};

}  // namespace zov::windows
