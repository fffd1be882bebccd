/*
 * Checks how desk and block windows are opened: which address they load, which label they get,
 * their size and focus, and what is left behind when a build fails. Each test starts an
 * application with "main" already open, calls an opener, and then reads the window's record from
 * the headless backend or the saved layout file. Desk labels are a small shared pool, so windows
 * opened earlier in a test decide what the next call gets.
 */
#include "windows/openers.h"

#include <gtest/gtest.h>

#include "shell_app.h"
#include "windows/shell.h"

namespace zov::windows {
namespace {

using test::ShellApp;
using test::url;

// The local page with the desk's start address percent-encoded in its query, so that address's own
// ? and = are not taken for part of the outer one.
const std::string kThroughStartPage =
    runtime::local_url("index.html?start=https%3A%2F%2Fdesk.test%2Fdesk%3Fdesktop%3D1");

class Openers : public testing::Test {
 protected:
  ShellApp app_;
  runtime::headless::HeadlessBackend& backend() { return app_.backend(); }
  std::shared_ptr<runtime::Window> desk(std::optional<std::string> label, std::optional<base::Url> address,
                                        runtime::NewWindowFeatures geometry = {}, bool external = false) {
    return open_desk_window(app_.app(), label, address, geometry, external);
  }
};

TEST_F(Openers, DeskAddressDecidesBetweenDirectAndTheStartPage) {
  struct Case {
    const char* address;  // none when empty
    bool external;
    std::string window_url;
  };
  // On the desk's origin a popout path loads directly, also behind a language prefix; another path
  // does so only with external set, and otherwise travels in the start parameter.
  const Case cases[] = {
      {"https://desk.test/desk/popout", false, "https://desk.test/desk/popout"},
      {"https://desk.test/fr/desk/popout?x=1", false, "https://desk.test/fr/desk/popout?x=1"},
      {"https://desk.test/screener", true, "https://desk.test/screener"},
      {"https://desk.test/screener", false, runtime::local_url("index.html?start=https%3A%2F%2Fdesk.test%2Fscreener")},
      // Off the origin, or none: the start address, and a direct load only when asked for.
      {"https://evil.test/desk/popout", false, kThroughStartPage},
      {"https://evil.test/x", true, "https://desk.test/desk?desktop=1"},
      {"", false, kThroughStartPage},
  };
  for (const auto& c : cases) {
    std::optional<base::Url> address;
    if (*c.address) address = url(c.address);
    auto window = desk(std::nullopt, address, {}, c.external);
    ASSERT_TRUE(window) << c.address;
    EXPECT_EQ(backend().window(window->label())->url, c.window_url) << c.address;
    // Frees the label for the next round. Only three desks can be open at once, so without this
    // the fourth case would get no window.
    ASSERT_TRUE(window->destroy().ok());
  }
}

TEST_F(Openers, ATakenOrForeignPreferredLabelFallsBackToTheLowestFreeDesk) {
  ASSERT_TRUE(desk("desk-3", std::nullopt));
  EXPECT_TRUE(backend().window("desk-3"));
  // desk-3 is in use, so the search starts from the lowest number and finds desk-2. The next call
  // asks for a label that is no desk's and gets desk-4, since 2 and 3 are taken.
  auto second = desk("desk-3", std::nullopt);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->label(), "desk-2");
  auto third = desk("zov-window-a", std::nullopt);
  ASSERT_TRUE(third);
  EXPECT_EQ(third->label(), "desk-4");
  EXPECT_FALSE(desk("desk-4", std::nullopt)) << "every desk number is taken";
  // A reservation covers only the time of the build; once the window exists, the label is no
  // longer reserved.
  EXPECT_FALSE(app_.shell().is_reserved("desk-2"));
  EXPECT_FALSE(app_.shell().is_reserved("desk-4"));
}

TEST_F(Openers, ANonCanonicalPreferredLabelBuildsUnderTheCanonicalOne) {
  auto window = desk("desk-03", std::nullopt);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->label(), "desk-3");
}

TEST_F(Openers, RequestedGeometryHasAFloorAndKeepsThePosition) {
  // Only the width is below the floor: 100 becomes 360, while the height of 1000 stays. The
  // negative x is kept, as a screen left of the primary one has such coordinates.
  auto window = desk(std::nullopt, std::nullopt, {runtime::Size{100, 1000}, runtime::Position{-20, 30}});
  ASSERT_TRUE(window);
  auto record = backend().window(window->label());
  EXPECT_EQ(record->inner_size, (runtime::Size{360, 1000}));
  EXPECT_EQ(record->position, (runtime::Position{-20, 30}));
  EXPECT_EQ(record->min_inner_size, (runtime::Size{960, 600})) << "the desk minimum still holds";
}

TEST_F(Openers, ABlockLoadsItsAddressDirectlyWithTheFocusAsAsked) {
  auto block = open_block_window(app_.app(), "a1", url("https://desk.test/window?market=BTC&id=a1"),
                                 {runtime::Size{800, 200}, std::nullopt}, false);
  ASSERT_TRUE(block.ok()) << block.error();
  auto record = backend().window("zov-window-a1");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->url, "https://desk.test/window?market=BTC&id=a1");
  EXPECT_FALSE(record->focused);
  // The height is raised from 200 to 300 and the width is left as asked.
  EXPECT_EQ(record->inner_size, (runtime::Size{800, 300}));
  // The layout keeps the path and query without the origin, next to the full window label.
  EXPECT_EQ(app_.layout_file_text(),
            R"({"v":1,"desks":[],"blocks":[{"label":"zov-window-a1","path":"/window?market=BTC&id=a1"}]})");
}

TEST_F(Openers, AFailedBuildReleasesTheLabelAndKeepsNoLayout) {
  backend().fail(runtime::headless::Op::CreateWindow, "no display");
  // Capturing begins before the first failing call, because the desk opener reports its failure on
  // standard error and returns only an empty pointer.
  auto capture = app_.capture_stderr();
  EXPECT_FALSE(desk(std::nullopt, std::nullopt));
  auto block = open_block_window(app_.app(), "a1", url("https://desk.test/window?market=BTC&id=a1"), {}, true);
  ASSERT_FALSE(block.ok());
  EXPECT_EQ(block.error(), "no display");
  // The exact match also shows that the block's failure prints nothing; its caller gets the error
  // in the result instead.
  EXPECT_EQ(capture->text(), "ZOV: a desk window did not open (no display)\n");
  EXPECT_FALSE(app_.shell().is_reserved("desk-2"));
  EXPECT_FALSE(app_.layout_file_text());
}

}  // namespace
}  // namespace zov::windows
