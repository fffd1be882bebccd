#pragma once
// The page bridge script (page/bridge.js), embedded at build time.
#include <string>
#include <string_view>

namespace zov::windows {

extern const std::string_view bridge_source;

// The script names the application (its wallet's rdns) by this token, filled in with the identifier.
inline constexpr std::string_view kAppIdToken = "@ZOV_APP_ID@";
// The name under which the runtime gives pages its call channel; the bridge takes it from there.
inline constexpr std::string_view kIpcGlobal = "__ZOV_IPC__";

// The bridge source with the application identifier in place.
std::string bridge_source_for(std::string_view app_id);

}  // namespace zov::windows
