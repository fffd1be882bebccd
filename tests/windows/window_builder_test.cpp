/*
 * Checks how windows are described before they open and how page titles reach them. Most tests
 * compare plain return values of window_builder, shell_page_url, is_popout_path and title_text;
 * the last one sends titles through a running headless app and reads what the window then shows.
 */
#include "windows/window_builder.h"

#include <gtest/gtest.h>

#include "shell_app.h"
#include "windows/bridge_config.h"
#include "windows/bridge_source.h"

namespace zov::windows {
namespace {

using test::ShellApp;
using test::url;

TEST(WindowBuilder, SetsTheRecipeByKind) {
  // No main window is opened, as the builders are only inspected and never built.
  ShellApp app(ShellApp::Options{.open_main = false, .vault_on = true});
  struct Case {
    WindowKind kind;
    runtime::Size size, min;
  } cases[] = {
      {MainKind{}, {1440, 900}, {960, 600}},
      {DeskKind{3}, {1440, 900}, {960, 600}},
      {BlockKind{"q1"}, {720, 560}, {360, 300}},
  };
  for (const auto& c : cases) {
    auto b = window_builder(app.app(), c.kind, runtime::WindowUrl::external("https://desk.test/desk"));
    EXPECT_EQ(b.label, label_of(c.kind));
    EXPECT_EQ(b.title, "ZOV");
    EXPECT_EQ(b.inner_size, c.size);
    EXPECT_EQ(b.min_inner_size, c.min);
    EXPECT_EQ(b.background, (runtime::Rgba{6, 5, 12, 255}));
    // A new window does not take the focus by itself; the code that opens it decides that.
    EXPECT_FALSE(b.focused);
    ASSERT_EQ(b.init_scripts.size(), 1u);
    // The expected script is put together from the same helpers, so this checks that the builder
    // passes the right app id, kind and version. The two checks below look at the text itself: the
    // token is gone and the quoted app id is there.
    EXPECT_EQ(b.init_scripts[0], bridge_call(bridge_source_for(app.app().info().app_id),
                                             bridge_config_for(app.shell(), c.kind, app.app().info().version)));
    EXPECT_EQ(b.init_scripts[0].find(kAppIdToken), std::string::npos);
    EXPECT_NE(b.init_scripts[0].find("\"" + app.app().info().app_id + "\""), std::string::npos);
    EXPECT_TRUE(b.handlers.on_navigation && b.handlers.on_new_window && b.handlers.on_page_load && b.handlers.on_title);
  }
}

// The target's own ? & and = are encoded, so its query stays inside start. A space becomes +, the
// characters *-._ stay, and ~ becomes %7E.
TEST(ShellPageUrl, EncodesTheTargetAsFormBytes) {
  auto address = shell_page_url("https://desk.test/desk?desktop=1&a=b c*-._~");
  EXPECT_EQ(address.kind, runtime::WindowUrl::Kind::App);
  EXPECT_EQ(address.value, "index.html?start=https%3A%2F%2Fdesk.test%2Fdesk%3Fdesktop%3D1%26a%3Db+c*-._%7E");
}

// Query and fragment play no part, but a trailing slash does. The locale is exactly two bytes: fr
// passes, while x and fra do not.
TEST(IsPopoutPath, AcceptsThePopoutPageWithAnOptionalTwoByteLocale) {
  struct Case {
    const char* address;
    bool popout;
  } cases[] = {
      {"https://desk.test/desk/popout", true},      {"https://desk.test/fr/desk/popout?x=1#y", true},
      {"https://desk.test/es/desk/popout", true},   {"https://desk.test/desk/popout/", false},
      {"https://desk.test/fra/desk/popout", false}, {"https://desk.test/desk", false},
      {"https://desk.test/x/desk/popout", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_popout_path(url(c.address)), c.popout) << c.address;
}

TEST(TitleText, CleansPageTitles) {
  // Each of these letters is two bytes in UTF-8, so the text has 80 characters and 160 bytes. The
  // case with an 81st shows that the limit counts characters and never cuts one in half.
  const std::string cyrillic80 = [] {
    std::string s;
    for (int i = 0; i < 80; ++i) s += "\xd0\x96";
    return s;
  }();
  // Control characters become spaces, and spaces at the ends are then dropped, so a title made
  // only of them is empty. Inner runs stay: a space, \x01 and a space give three spaces.
  struct Case {
    std::string in;
    std::size_t limit;
    std::string out;
  } cases[] = {
      {"A\nB", 80, "A B"},       {"\nA", 80, "A"},
      {"   A   ", 80, "A"},      {std::string(100, 'x'), 80, std::string(80, 'x')},
      {"\x01\x02\x7f", 80, ""},  {" \x01 ", 80, ""},
      {"a \x01 b", 80, "a   b"}, {cyrillic80 + "\xd0\x96", 80, cyrillic80},
  };
  for (const auto& c : cases) EXPECT_EQ(title_text(c.in, c.limit), c.out) << c.in;
}

TEST(OnTitleChange, SetsTheCleanedTitleOrZov) {
  ShellApp app;
  app.backend().page_title("main", "Desk\t\tBTC");
  EXPECT_EQ(app.backend().window("main")->title, "Desk BTC");
  // This title cleans to nothing, and the window falls back to ZOV instead of having no title.
  app.backend().page_title("main", "\x01\x02");
  EXPECT_EQ(app.backend().window("main")->title, "ZOV");
  app.backend().page_title("main", std::string(90, 'T'));
  EXPECT_EQ(app.backend().window("main")->title, std::string(80, 'T'));
  app.backend().fail(runtime::headless::Op::SetTitle, "no title today");
  app.backend().page_title("main", "ignored");  // a failure is ignored
  EXPECT_EQ(app.backend().window("main")->title, std::string(80, 'T'));
}

}  // namespace
}  // namespace zov::windows
