/*
 * Builds the application context from the settings, the desk origin and the start page's assets.
 * Each command in kCommands yields an allow and a deny permission, and two capabilities grant
 * allow permissions to window-label globs. resolve_access then turns those grants into the access
 * table, keyed by command. A version or fixed text that does not fit throws through broken().
 */
#include "core/context.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "core/csp.h"
#include "core/window_icon.h"

namespace zov::core {

namespace {

constexpr std::string_view kFrontendDist = "../shell";
constexpr std::string_view kDescription =
    "ZOV, the scalping desk on the desktop: the desk's trade page in a window of its own";
constexpr std::string_view kDeskCapability = "desk";
constexpr std::string_view kBlockCapability = "block";
constexpr std::string_view kCloseBlock = "zov_close_block";

[[noreturn]] void broken(const std::string& what) { throw std::runtime_error(what); }

// Reads three numbers split by dots, moving p past each one: "1.20.3" gives 1, 20 and 3. Input
// that is empty, short or followed by more text throws.
SemVer parse_version(std::string_view text) {
  SemVer v;
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = text.data();
  const char* end = text.data() + text.size();
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      if (p == end || *p != '.') broken("the version is not major.minor.patch: " + std::string(text));
      ++p;
    }
    // No leading zeros and no sign, as semantic versions require.
    if (p == end || (*p == '0' && p + 1 != end && p[1] != '.'))
      broken("the version is not valid: " + std::string(text));
    // from_chars stops at the first character that is not a digit, and reports an error when there
    // is no digit or the number overflows 64 bits.
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc() || next == p) broken("the version is not valid: " + std::string(text));
    p = next;
  }
  if (p != end) broken("the version has a pre-release or build part: " + std::string(text));
  return v;
}

Manifest app_manifest() {
  Manifest m{std::string(kAppManifestKey), {}};
  for (auto command : kCommands) {
    const std::string stem = permission_stem(command);
    m.permissions.push_back({"allow-zov-" + stem, std::string(command), true});
    m.permissions.push_back({"deny-zov-" + stem, std::string(command), false});
  }
  return m;
}

std::vector<Capability> capabilities(std::string_view desk_origin) {
  const std::string remote = std::string(desk_origin) + "/*";
  Capability desk{std::string(kDeskCapability), {remote}, {"desk-*", "main"}, {}};
  for (auto command : kCommands) {
    // zov_close_block is held back from desk windows; only the block capability below grants it.
    if (command != kCloseBlock) desk.permissions.push_back("allow-zov-" + permission_stem(command));
  }
  // These two identifiers are written out by hand and must equal what app_manifest builds with
  // permission_stem, or resolve_access throws. zov_notify is granted by both capabilities and so
  // gets two entries, block's first.
  Capability block{
      std::string(kBlockCapability), {remote}, {"zov-window-*"}, {"allow-zov-close-block", "allow-zov-notify"}};
  return {std::move(desk), std::move(block)};
}

const Permission* find_permission(const Manifest& manifest, std::string_view identifier) {
  for (const auto& p : manifest.permissions) {
    if (p.identifier == identifier) return &p;
  }
  return nullptr;
}

// Capabilities are resolved in the order of their identifiers, so "block" entries come before "desk" ones.
AccessTable resolve_access(const std::vector<Capability>& caps, const Manifest& manifest,
                           std::string_view desk_origin) {
  std::vector<const Capability*> ordered;
  for (const auto& c : caps) ordered.push_back(&c);
  std::sort(ordered.begin(), ordered.end(), [](auto* a, auto* b) { return a->identifier < b->identifier; });
  AccessTable table;
  for (const auto* cap : ordered) {
    for (const auto& identifier : cap->permissions) {
      const Permission* p = find_permission(manifest, identifier);
      if (!p) broken("a capability grants an unknown permission: " + identifier);
      if (!p->allow) continue;
      auto pattern = remote_url_pattern(desk_origin);
      if (!pattern) broken("the desk origin is not a page-address pattern: " + pattern.error());
      // The first grant of a command creates its list. A command that no capability grants has no
      // key, and check_access refuses it as unknown.
      table[p->command].push_back(
          AccessEntry{std::make_shared<const base::UrlPattern>(std::move(pattern).value()), cap->windows, {}});
    }
  }
  return table;
}

}  // namespace

std::vector<std::string> deep_link_schemes() { return {"zov"}; }

std::string permission_stem(std::string_view command) {
  std::string stem(command.starts_with("zov_") ? command.substr(4) : command);
  for (auto& c : stem) {
    if (c == '_') c = '-';
  }
  return stem;
}

AppContext build_context(const Settings& settings, std::string_view desk_origin, LocalAssets assets) {
  AppContext ctx;
  ctx.product_name = std::string(kProductName);
  ctx.version = settings.version;
  ctx.app_id = settings.app_id;
  ctx.csp = content_security_policy(desk_origin, PolicyKind::Production);
  ctx.dev_csp = content_security_policy(desk_origin, PolicyKind::Development);
  ctx.capabilities = capabilities(desk_origin);
  ctx.frontend_dist = std::string(kFrontendDist);
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  // The nested pairs become JSON objects, so the schemes sit under deep-link, desktop, schemes as
  // the array ["zov"].
  ctx.plugins = {{"deep-link", {{"desktop", {{"schemes", deep_link_schemes()}}}}}};
  ctx.default_icon = default_window_icon();
  ctx.package = PackageInfo{std::string(kProductName),
                            parse_version(settings.version),
                            {},
                            std::string(kPackageName),
                            std::string(kDescription)};
  ctx.manifests = {app_manifest()};
  // Reads the capabilities and the manifest from ctx, so both must be filled in before this step.
  ctx.access = resolve_access(ctx.capabilities, ctx.manifests.front(), desk_origin);
  ctx.assets = std::make_shared<const LocalAssets>(std::move(assets));
  return ctx;
}

}  // namespace zov::core
