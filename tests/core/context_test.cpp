#include "core/context.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

#include "core/csp.h"
#include "core/window_icon.h"

namespace zov::core {
namespace {

const char* const kOrigin = "https://desk.example.com";

Settings settings() {
  return Settings{"https://desk.example.com/desk?desktop=1", "com.example.zov", "0.2.0", "api.a", "api.b"};
}

AppContext context() { return build_context(settings(), kOrigin, LocalAssets({}, {})); }

TEST(Context, PoliciesAreTheExactTexts) {
  AppContext ctx = context();
  EXPECT_EQ(ctx.csp,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
            "connect-src https://desk.example.com; object-src 'none'; base-uri 'none'; form-action 'none'; "
            "frame-ancestors 'none'");
  EXPECT_EQ(ctx.dev_csp,
            "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; font-src 'self'; "
            "connect-src https://desk.example.com http://localhost:3600 http://localhost:3601 http://127.0.0.1:3601; "
            "object-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'");
  EXPECT_TRUE(content_security_policy(kOrigin, PolicyKind::Production, {"'sha256-x'"})
                  .starts_with("default-src 'self'; script-src 'self' 'sha256-x'; style-src 'self'; "));
}

TEST(Context, AccessTableHas23EntriesFor22Commands) {
  AppContext ctx = context();
  ASSERT_EQ(ctx.access.size(), 22u);
  std::size_t entries = 0;
  for (auto command : kCommands) {
    auto it = ctx.access.find(command);
    ASSERT_NE(it, ctx.access.end()) << command;
    entries += it->second.size();
    for (const auto& e : it->second) {
      ASSERT_TRUE(e.remote);
      EXPECT_EQ(e.remote->text(), "https://desk.example.com/*");
      EXPECT_TRUE(e.webviews.empty());
    }
    if (command == "zov_notify") {
      ASSERT_EQ(it->second.size(), 2u);
      EXPECT_EQ(it->second[0].windows, std::vector<std::string>{"zov-window-*"});
      EXPECT_EQ(it->second[1].windows, (std::vector<std::string>{"desk-*", "main"}));
    } else if (command == "zov_close_block") {
      ASSERT_EQ(it->second.size(), 1u);
      EXPECT_EQ(it->second[0].windows, std::vector<std::string>{"zov-window-*"});
    } else {
      ASSERT_EQ(it->second.size(), 1u) << command;
      EXPECT_EQ(it->second[0].windows, (std::vector<std::string>{"desk-*", "main"})) << command;
    }
  }
  EXPECT_EQ(entries, 23u);
  // Ordered by command name.
  EXPECT_EQ(ctx.access.begin()->first, "zov_close_block");
}

TEST(Context, AppManifestHolds44PermissionsNamedAfterTheCommands) {
  AppContext ctx = context();
  ASSERT_FALSE(ctx.manifests.empty());
  const Manifest& app = ctx.manifests.front();
  EXPECT_EQ(app.key, "__app-acl__");
  ASSERT_EQ(app.permissions.size(), 44u);
  std::set<std::string> names;
  for (const auto& p : app.permissions) names.insert(p.identifier);
  EXPECT_EQ(names.size(), 44u);
  for (const char* n : {"allow-zov-notify", "deny-zov-notify", "allow-zov-vault-put-if-absent",
                        "deny-zov-vault-put-if-absent", "allow-zov-net-ws-open", "allow-zov-close-block"}) {
    EXPECT_TRUE(names.count(n)) << n;
  }
  EXPECT_EQ(permission_stem("zov_vault_put_if_absent"), "vault-put-if-absent");
}

TEST(Context, CapabilitiesIdentityAndPackage) {
  AppContext ctx = context();
  ASSERT_EQ(ctx.capabilities.size(), 2u);
  EXPECT_EQ(ctx.capabilities[0].identifier, "desk");
  EXPECT_EQ(ctx.capabilities[0].windows, (std::vector<std::string>{"desk-*", "main"}));
  EXPECT_EQ(ctx.capabilities[0].permissions.size(), 21u);
  EXPECT_EQ(ctx.capabilities[1].identifier, "block");
  EXPECT_EQ(ctx.capabilities[1].permissions, (std::vector<std::string>{"allow-zov-close-block", "allow-zov-notify"}));
  EXPECT_EQ(ctx.capabilities[1].remote_urls, std::vector<std::string>{"https://desk.example.com/*"});
  EXPECT_EQ(ctx.product_name, "ZOV");
  EXPECT_EQ(ctx.app_id, "com.example.zov");
  EXPECT_EQ(ctx.package.version, (SemVer{0, 2, 0}));
  EXPECT_EQ(ctx.package.package_name, "zov-desktop");
  EXPECT_TRUE(ctx.package.authors.empty());
  EXPECT_EQ(ctx.frontend_dist, "../shell");
  EXPECT_EQ(ctx.bundle_icons.front(), "icons/32x32.png");
  EXPECT_EQ(ctx.plugins["deep-link"]["desktop"]["schemes"], nlohmann::json::array({"zov"}));
  EXPECT_TRUE(ctx.assets);
}

TEST(Context, VersionThatIsNotSemanticBreaksTheBuild) {
  for (const char* v : {"0.2", "0.2.0-rc1", "01.2.0", "x", "0.2.0.1"}) {
    Settings s = settings();
    s.version = v;
    EXPECT_THROW(build_context(s, kOrigin, LocalAssets({}, {})), std::runtime_error) << v;
  }
}

TEST(WindowIcon, EmbeddedIconDecodesToRgba) {
  auto icon = default_window_icon();
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 128u);
  EXPECT_EQ(icon->height, 128u);
  ASSERT_EQ(icon->rgba.size(), 128u * 128u * 4u);
  // The corners outside the mark's cut face are transparent; its centre is opaque.
  EXPECT_EQ(icon->rgba[3], 0);
  EXPECT_EQ(icon->rgba[(64 * 128 + 64) * 4 + 3], 255);
  EXPECT_TRUE(context().default_icon);
}

TEST(WindowIcon, BytesThatAreNotAPngGiveNoIcon) {
  EXPECT_FALSE(decode_png(""));
  EXPECT_FALSE(decode_png("not a png at all"));
  EXPECT_FALSE(decode_png(std::string("\x89PNG\r\n\x1a\n", 8) + "truncated"));
}

}  // namespace
}  // namespace zov::core
