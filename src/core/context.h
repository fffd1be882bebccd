#pragma once
// The application context: everything the runtime is given about ZOV when the application is built
// (identity, policies, capabilities, permissions, the access table, the default icon, the start page's
// files). Built once at start-up on the context thread, then only read.
#include <array>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/access_table.h"
#include "core/local_assets.h"
#include "core/settings.h"
#include "runtime/types.h"

namespace zov::core {

inline constexpr std::string_view kProductName = "ZOV";
inline constexpr std::string_view kPackageName = "zov-desktop";
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// The 22 commands, in the order the command table gives them.
inline constexpr std::array<std::string_view, 22> kCommands = {
    "zov_notify",
    "zov_net_get",
    "zov_net_set",
    "zov_new_desk",
    "zov_net_ping",
    "zov_net_info",
    "zov_net_exchange",
    "zov_net_ws_open",
    "zov_net_ws_send",
    "zov_net_ws_close",
    "zov_vault_get",
    "zov_vault_put",
    "zov_vault_put_if_absent",
    "zov_vault_delete",
    "zov_pilot_lease",
    "zov_pilot_live",
    "zov_pilot_release",
    "zov_close_desk",
    "zov_close_block",
    "zov_wallet_ask",
    "zov_wallet_answer",
    "zov_wallet_cancel",
};

// The schemes the deep-link facility claims on desktop systems.
std::vector<std::string> deep_link_schemes();

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string package_name;
  std::string description;
};

struct Permission {
  std::string identifier;  // "allow-zov-notify", "deny-zov-notify"
  std::string command;     // "zov_notify"
  bool allow = true;
};

struct Manifest {
  std::string key;
  std::vector<Permission> permissions;
};

struct Capability {
  std::string identifier;
  std::vector<std::string> remote_urls;  // page-address patterns; no capability is for local pages
  std::vector<std::string> windows;      // window-label globs
  std::vector<std::string> permissions;  // identifiers of the application's own permissions
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string app_id;
  std::string csp;      // production policy
  std::string dev_csp;  // development policy, carried for development builds
  std::vector<Capability> capabilities;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  nlohmann::json plugins;
  std::optional<runtime::Icon> default_icon;
  PackageInfo package;
  std::vector<Manifest> manifests;  // the application's own first
  AccessTable access;
  std::shared_ptr<const LocalAssets> assets;
};

// The permission name of a command: "zov_" dropped, "_" turned into "-" ("vault-put-if-absent").
std::string permission_stem(std::string_view command);

// Assembles the context for the desk origin ("https://host"). A fixed text that does not parse is a
// broken build: it throws std::runtime_error, which ends the context thread abnormally.
AppContext build_context(const Settings& settings, std::string_view desk_origin, LocalAssets assets);

}  // namespace zov::core
