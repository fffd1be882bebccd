#pragma once
// The value every page's bridge script is called with, and the initialization script that calls it.
#include <optional>
#include <string>
#include <string_view>

#include "windows/labels.h"

namespace zov::windows {

class Shell;

// The operating system the shell runs on; a page must be told the truth.
#if defined(_WIN32)
inline constexpr std::string_view kPlatform = "windows";
#elif defined(__APPLE__)
inline constexpr std::string_view kPlatform = "macos";
#else
inline constexpr std::string_view kPlatform = "linux";
#endif

struct BridgeConfig {
  std::string origin;
  std::string role;  // "desk" or "block"
  bool first = false;
  std::optional<std::string> block;
  bool vault = false;
  std::string version;  // the build's own
};

BridgeConfig bridge_config_for(const Shell& shell, const WindowKind& kind, std::string_view version);

// Compact JSON, members v, origin, role, first, block, vault, version, platform in this order.
std::string bridge_config_json(const BridgeConfig& config);

// The bridge source with trailing white space and then every trailing ";" removed, followed by
// "(", the configuration JSON and ", window);".
std::string bridge_call(std::string_view source, const BridgeConfig& config);

}  // namespace zov::windows
