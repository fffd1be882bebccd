#pragma once
// The window-state file: where each window stood, by label.
#include <filesystem>
#include <map>
#include <string>

#include "base/result.h"
#include "runtime/types.h"

namespace zov::runtime {

inline constexpr const char* window_state_file = ".window-state.json";

// A missing or damaged file reads as no places.
std::map<std::string, WindowPlace> read_window_state(const std::filesystem::path& file);
base::Result<void> write_window_state(const std::filesystem::path& file,
                                      const std::map<std::string, WindowPlace>& places);

}  // namespace zov::runtime
