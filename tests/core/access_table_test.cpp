#include "core/access_table.h"

#include <gtest/gtest.h>

#include "core/context.h"

namespace zov::core {
namespace {

const AccessTable& table() {
  static const AppContext ctx =
      build_context(Settings{"https://desk.example.com/desk?desktop=1", "com.example.zov", "0.2.0", "a", "b"},
                    "https://desk.example.com", LocalAssets({}, {}));
  return ctx.access;
}

struct Case {
  const char* command;
  const char* label;
  const char* url;
  bool allowed;
};

class AccessCheck : public testing::TestWithParam<Case> {};

TEST_P(AccessCheck, AllowsOrRefuses) {
  const Case& c = GetParam();
  auto got = check_access(table(), c.command, c.label, c.url);
  EXPECT_EQ(got.ok(), c.allowed) << c.command << " " << c.label << " " << c.url;
  if (!got) {
    EXPECT_NE(got.error().find(c.command), std::string::npos) << got.error();
    EXPECT_NE(got.error().find(std::string("window ") + c.label), std::string::npos) << got.error();
  }
}

constexpr const char* kDesk = "https://desk.example.com/desk?desktop=1";

INSTANTIATE_TEST_SUITE_P(
    Table, AccessCheck,
    testing::Values(
        // Local documents reach nothing, in either form of the local origin.
        Case{"zov_notify", "main", "app://localhost/index.html?start=x", false},
        Case{"zov_net_get", "main", "app://localhost/index.html", false},
        Case{"zov_notify", "main", "https://app.localhost/index.html", false},
        Case{"zov_notify", "main", "http://app.localhost/index.html", false},
        // Desk windows reach every command but zov_close_block.
        Case{"zov_net_get", "main", kDesk, true}, Case{"zov_net_get", "desk-3", kDesk, true},
        Case{"zov_net_get", "desk-anything", kDesk, true}, Case{"zov_vault_put_if_absent", "desk-2", kDesk, true},
        Case{"zov_close_block", "main", kDesk, false}, Case{"zov_close_block", "desk-2", kDesk, false},
        // Block windows reach zov_close_block and zov_notify only.
        Case{"zov_net_get", "zov-window-chart1", kDesk, false}, Case{"zov_notify", "zov-window-chart1", kDesk, true},
        Case{"zov_close_block", "zov-window-chart1", kDesk, true},
        // Globs take the whole label, case-sensitively.
        Case{"zov_net_get", "Main", kDesk, false}, Case{"zov_net_get", "main2", kDesk, false},
        Case{"zov_net_get", "xdesk-2", kDesk, false}, Case{"zov_net_get", "DESK-2", kDesk, false},
        Case{"zov_net_get", "desk", kDesk, false}, Case{"zov_notify", "zov-window-", kDesk, true},
        // Only the desk origin: https, the desk host, the default port.
        Case{"zov_net_get", "main", "http://desk.example.com/desk", false},
        Case{"zov_net_get", "main", "https://desk.example.com:8443/desk", false},
        Case{"zov_net_get", "main", "https://desk.example.com:443/desk", true},
        Case{"zov_net_get", "main", "https://sub.desk.example.com/desk", false},
        Case{"zov_net_get", "main", "https://desk.example.com.evil.test/", false},
        Case{"zov_net_get", "main", "https://other.example.com/", false},
        Case{"zov_net_get", "main", "not a url", false}, Case{"zov_net_get", "main", "about:blank", false},
        Case{"zov_net_get", "main", "https://DESK.example.com/x", true},
        // Any path, query or fragment.
        Case{"zov_net_get", "main", "https://desk.example.com", true},
        Case{"zov_net_get", "main", "https://desk.example.com/", true},
        Case{"zov_net_get", "main", "https://desk.example.com/trade/a/b?x=1&y=2#frag", true},
        // Names outside the 22, including a known one in other case.
        Case{"zov_unknown", "main", kDesk, false}, Case{"ZOV_NOTIFY", "main", kDesk, false},
        Case{"zov_notify ", "main", kDesk, false}, Case{"", "main", kDesk, false}));

TEST(AccessCheck, ReasonsTellWhy) {
  auto local = check_access(table(), "zov_notify", "main", "app://localhost/index.html");
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error(), "command zov_notify is not allowed in window main: a local page reaches no command");
  auto window = check_access(table(), "zov_close_block", "main", kDesk);
  ASSERT_FALSE(window);
  EXPECT_EQ(window.error(),
            "command zov_close_block is not allowed in window main: the command is not open to this window");
  auto page = check_access(table(), "zov_notify", "main", "https://evil.test/");
  ASSERT_FALSE(page);
  EXPECT_EQ(page.error(), "command zov_notify is not allowed in window main: the page is not on the desk origin");
  auto unknown = check_access(table(), "zov_x", "main", kDesk);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "command zov_x is not allowed in window main: it is not a command of this application");
}

TEST(AccessCheck, PassesTheMatchingEntries) {
  auto got = check_access(table(), "zov_notify", "zov-window-a1", kDesk);
  ASSERT_TRUE(got);
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0]->windows, std::vector<std::string>{"zov-window-*"});
}

TEST(LabelGlob, MatchesTheWholeLabel) {
  struct G {
    const char* glob;
    const char* label;
    bool match;
  };
  for (const G& g :
       {G{"desk-*", "desk-", true}, G{"desk-*", "desk-4", true}, G{"desk-*", "desk", false}, G{"main", "main", true},
        G{"main", "mainx", false}, G{"*", "", true}, G{"a*b*c", "aXbYbc", true}, G{"a*b*c", "aXbYbd", false},
        G{"*-window-*", "zov-window-x", true}, G{"", "", true}, G{"", "a", false}}) {
    EXPECT_EQ(label_matches(g.glob, g.label), g.match) << g.glob << " " << g.label;
  }
}

TEST(RemotePattern, IsTheOriginFollowedByAnyPath) {
  auto p = remote_url_pattern("https://desk.example.com");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->text(), "https://desk.example.com/*");
  EXPECT_EQ(p->protocol(), "https");
  EXPECT_EQ(p->hostname(), "desk.example.com");
  EXPECT_EQ(p->port(), "");
}

}  // namespace
}  // namespace zov::core
