#include "runtime/window_state.h"

#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/json.h"

namespace zov::runtime {
namespace {

// Far above what the windows of one application take.
constexpr std::size_t kWindowStateLimit = 1 << 20;

}  // namespace

std::map<std::string, WindowPlace> read_window_state(const std::filesystem::path& file) {
  std::map<std::string, WindowPlace> places;
  // Read like every other file: bounded, a regular file, the strict reader.
  auto text = base::read_file_bounded(file, kWindowStateLimit);
  if (!text) return places;
  auto json = base::parse_json(*text);
  if (!json || !json->is_object()) return places;
  for (auto& [label, v] : json->items()) {
    if (!v.is_object()) continue;
    WindowPlace p;
    auto num = [&](const char* key, double& out) {
      if (auto it = v.find(key); it != v.end() && it->is_number()) out = it->get<double>();
    };
    auto flag = [&](const char* key, bool& out) {
      if (auto it = v.find(key); it != v.end() && it->is_boolean()) out = it->get<bool>();
    };
    num("x", p.x);
    num("y", p.y);
    num("width", p.width);
    num("height", p.height);
    flag("maximized", p.maximized);
    flag("fullscreen", p.fullscreen);
    places[label] = p;
  }
  return places;
}

base::Result<void> write_window_state(const std::filesystem::path& file,
                                      const std::map<std::string, WindowPlace>& places) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [label, p] : places) {
    json[label] = {{"x", p.x},
                   {"y", p.y},
                   {"width", p.width},
                   {"height", p.height},
                   {"maximized", p.maximized},
                   {"fullscreen", p.fullscreen}};
  }
  return base::write_file_atomically(file, json.dump());
}

}  // namespace zov::runtime
