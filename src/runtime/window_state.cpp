#include "runtime/window_state.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "base/atomic_file.h"
#include "base/json.h"

namespace zov::runtime {

namespace {

// Beyond any screen; a value past it (or not finite) marks the file as damaged.
constexpr double kPlaceLimit = 100000;

}  // namespace

std::map<std::string, WindowPlace> read_window_state(const std::filesystem::path& file) {
  // Read before any window exists: bounded, a regular file only, never blocking on what sits there.
  auto text = base::read_file_bounded(file, base::kSettingsFileLimit);
  if (!text) return {};
  auto json = base::parse_json(*text);
  if (!json || !json->is_object()) return {};
  std::map<std::string, WindowPlace> places;
  bool sound = true;
  for (auto& item : json->items()) {
    // Named, not a structured binding: clang 14 does not let lambdas capture bindings.
    const std::string& label = item.key();
    const auto& v = item.value();
    if (!v.is_object()) continue;
    WindowPlace p;
    auto num = [&](const char* key, double& out, double low) {
      auto it = v.find(key);
      if (it == v.end()) return;
      const double d = base::number_value(*it).value_or(NAN);
      if (!std::isfinite(d) || d < low || d > kPlaceLimit)
        sound = false;
      else
        out = d;
    };
    auto flag = [&](const char* key, bool& out) {
      if (auto it = v.find(key); it != v.end() && it->is_boolean()) out = it->get<bool>();
    };
    num("x", p.x, -kPlaceLimit);
    num("y", p.y, -kPlaceLimit);
    num("width", p.width, 0);
    num("height", p.height, 0);
    flag("maximized", p.maximized);
    flag("fullscreen", p.fullscreen);
    places[label] = p;
  }
  if (!sound) return {};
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
