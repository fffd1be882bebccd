#pragma once
// The page bridge script (page/bridge.js), embedded at build time.
#include <string_view>

namespace zov::windows {

extern const std::string_view bridge_source;

}  // namespace zov::windows
