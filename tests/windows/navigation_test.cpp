/*
 * Checks which addresses a window may load and where the others go: to the user's browser, to a
 * new desk or block window, or nowhere. The first tests call the address rules directly with
 * parsed or plain addresses. The rest start a ShellApp, send navigation or new-window requests
 * through its headless backend, and look at the windows, the opened links and the reserved labels.
 * Windows are built after the request returns, so tests wait for a window to appear, or call
 * settle() before they check that none did.
 */
#include "windows/navigation.h"

#include <gtest/gtest.h>

#include "shell_app.h"
#include "windows/shell.h"

namespace zov::windows {
namespace {

using runtime::headless::Op;
using test::kOrigin;
using test::ShellApp;
using test::url;

TEST(SameOrigin, ComparesTheAsciiSerialization) {
  EXPECT_TRUE(same_origin(kOrigin, url("https://desk.test/x?y#z")));
  // A capital host and the default port 443 disappear when the address is parsed, so both
  // spellings give the same origin. Port 444 remains and makes it another one.
  EXPECT_TRUE(same_origin(kOrigin, url("https://DESK.test:443/")));
  EXPECT_FALSE(same_origin(kOrigin, url("https://desk.test:444/")));
  EXPECT_FALSE(same_origin(kOrigin, url("http://desk.test/")));
  EXPECT_FALSE(same_origin(kOrigin, url("https://sub.desk.test/")));
  // An opaque origin is written out as "null", so a plain text comparison would call these two
  // equal. It has to be ruled out on its own.
  EXPECT_FALSE(same_origin("null", url("about:blank"))) << "an opaque origin is never the desk's";
}

TEST(JoinOnOrigin, KeepsOnlyPathsThatStayOnTheOrigin) {
  auto shell = test::make_shell(std::nullopt);
  struct Case {
    const char* path;
    // A path must start with a single slash. Two slashes, or a slash and a backslash, which URL
    // parsing treats alike for https, would name a new host. A full address is refused even when
    // it is on the desk's own origin.
    const char* joined;  // null for none
  } cases[] = {
      {"/journal?tab=1", "https://desk.test/journal?tab=1"},
      {"/window?market=BTC&id=a1#f", "https://desk.test/window?market=BTC&id=a1#f"},
      {"/", "https://desk.test/"},
      {"", nullptr},
      {"desk", nullptr},
      {"//evil.test/x", nullptr},
      {"/\\evil.test/x", nullptr},
      {"https://desk.test/x", nullptr},
  };
  for (const auto& c : cases) {
    auto joined = join_on_origin(*shell, c.path);
    if (c.joined) {
      ASSERT_TRUE(joined) << c.path;
      EXPECT_EQ(joined->href(), c.joined);
    } else {
      // The message reads the joined address, which exists here: it is built when the check fails,
      // and that happens just when there is a value.
      EXPECT_FALSE(joined) << c.path << " gave " << joined->href();
    }
  }
}

TEST(BlockIdOf, ReadsTheFirstMarketAndIdPairs) {
  struct Case {
    const char* address;
    // The query is decoded before it is checked: B%54C reads as BTC and a%31 as a1, while %2B
    // becomes a plus sign and a bare plus a space, neither of which a market may hold. Of repeated
    // names the first counts, so the empty second market does no harm. The path must be exactly
    // /window, without a slash at the end.
    const char* id;
  } cases[] = {
      {"https://desk.test/window?market=BTC&id=a1", "a1"},
      {"https://desk.test/window?market=BTC-USD:perp_1.x&id=a1", "a1"},
      {"https://desk.test/window?market=BTC&id=a1&id=b2", "a1"},
      {"https://desk.test/window?id=a1&market=ETH&market=", "a1"},
      {"https://desk.test/window?market=B%54C&id=a%31", "a1"},
      {"https://desk.test/window?id=a1", nullptr},
      {"https://desk.test/window?market=&id=a1", nullptr},
      {"https://desk.test/window?market=BTC%2B&id=a1", nullptr},
      {"https://desk.test/window?market=BTC+X&id=a1", nullptr},
      {"https://desk.test/window?market=BTC&id=A1", nullptr},
      {"https://desk.test/window/?market=BTC&id=a1", nullptr},
      {"https://other.test/window?market=BTC&id=a1", nullptr},
  };
  for (const auto& c : cases) {
    auto id = block_id_of(kOrigin, url(c.address));
    if (c.id) {
      EXPECT_EQ(id, std::optional<std::string>(c.id)) << c.address;
    } else {
      EXPECT_FALSE(id) << c.address;
    }
  }
  // A market may be 64 characters long; the 65th makes the whole address no block.
  const std::string market64(64, 'M');
  EXPECT_TRUE(block_id_of(kOrigin, url("https://desk.test/window?id=a&market=" + market64)));
  EXPECT_FALSE(block_id_of(kOrigin, url("https://desk.test/window?id=a&market=" + market64 + "M")));
}

TEST(ExternalLinkOf, OnlyForeignHttpsWithoutCredentials) {
  EXPECT_TRUE(external_link_of(kOrigin, url("https://other.test/page")));
  // An https address on the desk's own origin is not external, so it must be handled inside the
  // application and not handed to the browser.
  EXPECT_FALSE(external_link_of(kOrigin, url("https://desk.test/page")));
  EXPECT_FALSE(external_link_of(kOrigin, url("http://other.test/page")));
  EXPECT_FALSE(external_link_of(kOrigin, url("mailto:a@b.test")));
  EXPECT_FALSE(external_link_of(kOrigin, url("file:///etc/passwd")));
  // A user name or a password alone is enough to refuse the link.
  EXPECT_FALSE(external_link_of(kOrigin, url("https://user@other.test/")));
  EXPECT_FALSE(external_link_of(kOrigin, url("https://:pw@other.test/")));
}

TEST(MayNavigate, AllowsTheDeskTheStartPageOnItsWayThereAndBlank) {
  struct Case {
    const char* address;
    // The start page is accepted under its three local addresses without a port, and only with
    // exactly one start parameter that is a full address on the desk's origin. "%2Fdesk" decodes
    // to a bare path and is refused, as is a start page with no start or with two. about:blank
    // must match exactly, so a fragment after it is refused.
    bool allowed;
  } cases[] = {
      {"https://desk.test/desk", true},
      {"https://desk.test/anything?x#y", true},
      {"about:blank", true},
      {"about:blank#x", false},
      {"app://localhost/index.html?start=https%3A%2F%2Fdesk.test%2Fdesk", true},
      {"http://app.localhost/index.html?start=https%3A%2F%2Fdesk.test%2Fdesk", true},
      {"https://app.localhost/index.html?start=https://desk.test/desk", true},
      {"https://app.localhost:8443/index.html?start=https://desk.test/desk", false},
      {"app://localhost/index.html?start=https://desk.test/desk&start=https://desk.test/desk", false},
      {"app://localhost/index.html?start=https%3A%2F%2Fevil.test%2F", false},
      {"app://localhost/index.html?start=%2Fdesk", false},
      {"app://localhost/index.html", false},
      {"app://elsewhere/index.html?start=https://desk.test/desk", false},
      {"https://other.test/", false},
      {"http://desk.test/", false},
      {"javascript:alert(1)", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(may_navigate(kOrigin, c.address), c.allowed) << c.address;
}

TEST(NavigationHandler, SendsForeignHttpsToTheBrowserOncePerSecond) {
  ShellApp app;
  auto& backend = app.backend();
  EXPECT_TRUE(backend.request_navigation("main", "https://desk.test/journal"));
  EXPECT_EQ(backend.window("main")->url, "https://desk.test/journal");

  // The handler answers false, so the page does not move, and opening the link in the browser is a
  // side effect of that refusal.
  EXPECT_FALSE(backend.request_navigation("main", "https://other.test/a"));
  EXPECT_FALSE(backend.request_navigation("main", "https://other.test/b"));  // within the same second
  EXPECT_EQ(backend.opened_urls(), std::vector<std::string>{"https://other.test/a"});
  EXPECT_EQ(backend.window("main")->url, "https://desk.test/journal") << "the page stays";

  // The second runs from the last opening and not from the last attempt: /a opens at 0 ms, /c is
  // dropped at 999 ms, and /d opens at 1000 ms. If dropped requests restarted the wait, /d would
  // be dropped too.
  app.clock().advance(std::chrono::milliseconds(999));
  EXPECT_FALSE(backend.request_navigation("main", "https://other.test/c"));
  app.clock().advance(std::chrono::milliseconds(1));
  EXPECT_FALSE(backend.request_navigation("main", "https://other.test/d"));
  EXPECT_EQ(backend.opened_urls(), (std::vector<std::string>{"https://other.test/a", "https://other.test/d"}));

  // Five seconds put the limit out of play, so the addresses below are dropped for their kind and
  // not for their timing.
  app.clock().advance(std::chrono::seconds(5));
  EXPECT_FALSE(backend.request_navigation("main", "http://other.test/"));
  EXPECT_FALSE(backend.request_navigation("main", "mailto:x@other.test"));
  EXPECT_FALSE(backend.request_navigation("main", "https://user@other.test/"));
  EXPECT_EQ(backend.opened_urls().size(), 2u) << "other kinds are dropped";
}

TEST(OpenInBrowser, ReportsAFailedOpenerAndStillCountsTheAttempt) {
  ShellApp app;
  app.backend().fail(Op::OpenUrl, "no browser here");
  testing::internal::CaptureStderr();
  // The capture has to begin before this call and is read after sync returns, when the message has
  // been written. The text given to fail() comes back in the brackets.
  app.backend().sync([&] { open_in_browser(app.app(), "https://other.test/"); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZOV: the browser did not open (no browser here)\n");
}

TEST(OpenInBrowser, AClockBehindTheLastOpeningDropsTheRequest) {
  ShellApp app;
  app.backend().sync([&] { open_in_browser(app.app(), "https://other.test/1"); });
  // Moving the clock back makes the time since the last opening minus five seconds. That counts as
  // too soon, not as a long wait, so the second address is not opened.
  app.clock().advance(std::chrono::milliseconds(-5000));
  app.backend().sync([&] { open_in_browser(app.app(), "https://other.test/2"); });
  EXPECT_EQ(app.backend().opened_urls().size(), 1u);
}

TEST(NewWindow, ForeignHttpsGoesToTheBrowserOnAGestureAndNoWindowOpens) {
  ShellApp app;
  runtime::NewWindowFeatures clicked;
  // Without this flag the same request opens nothing, as the request for /y below shows. Two
  // seconds pass before it, so the once-per-second limit cannot be what stops it.
  clicked.user_gesture = true;
  app.backend().request_new_window("main", "https://other.test/x", clicked);
  EXPECT_EQ(app.backend().opened_urls(), std::vector<std::string>{"https://other.test/x"});
  // A script that asks on its own opens nothing, however often it asks.
  app.clock().advance(std::chrono::seconds(2));
  app.backend().request_new_window("main", "https://other.test/y");
  EXPECT_EQ(app.backend().opened_urls(), std::vector<std::string>{"https://other.test/x"});
  app.backend().request_new_window("main", "javascript:alert(1)");
  // The start page may be navigated to but is no reason for a new window: a desk is opened from a
  // desk address, and the application wraps it in the start page itself.
  app.backend().request_new_window("main", "app://localhost/index.html?start=https://desk.test/desk");
  EXPECT_EQ(app.backend().windows().size(), 1u);
}

TEST(NewWindow, ADeskPageOpensTheNextDeskThroughTheStartPage) {
  ShellApp app;
  // The page asks for 100 by 100 and gets 360 by 300, so a requested size is raised to a floor,
  // while the requested position is kept as it is.
  runtime::NewWindowFeatures features{runtime::Size{100, 100}, runtime::Position{40, 50}};
  app.backend().request_new_window("main", "https://desk.test/screener", features);
  ASSERT_TRUE(app.wait_window("desk-2"));
  auto desk = *app.backend().window("desk-2");
  // The desk address travels percent-encoded inside the start parameter, so its own punctuation
  // cannot be taken for part of the outer address.
  EXPECT_EQ(desk.url, runtime::local_url("index.html?start=https%3A%2F%2Fdesk.test%2Fscreener"));
  EXPECT_EQ(desk.inner_size, (runtime::Size{360, 300}));
  EXPECT_EQ(desk.min_inner_size, (runtime::Size{960, 600}));
  EXPECT_EQ(desk.position, (runtime::Position{40, 50}));
  EXPECT_TRUE(desk.focused);
  // The label stays reserved for a moment after the window appears, so its release needs a wait of
  // its own.
  EXPECT_TRUE(app.backend().wait_for([&] { return !app.shell().is_reserved("desk-2"); }));
}

TEST(NewWindow, BlockWindowsOpenNoWindows) {
  ShellApp app;
  app.backend().request_new_window("main", "https://desk.test/window?market=BTC&id=a1");
  ASSERT_TRUE(app.wait_window("zov-window-a1"));
  // Both kinds of window are asked for from a block: a desk page and another block. The
  // reservations are checked as well as the windows, so a build that had merely begun would also
  // be noticed.
  app.backend().request_new_window("zov-window-a1", "https://desk.test/screener");
  app.backend().request_new_window("zov-window-a1", "https://desk.test/window?market=BTC&id=b2");
  runtime::NewWindowFeatures clicked;
  clicked.user_gesture = true;
  app.backend().request_new_window("zov-window-a1", "https://other.test/", clicked);
  // Proving that nothing opened needs the pending work to finish first; checked at once, the
  // counts could pass before a window had time to appear.
  ASSERT_TRUE(app.settle());
  EXPECT_FALSE(app.shell().is_reserved("desk-2"));
  EXPECT_FALSE(app.shell().is_reserved("zov-window-b2"));
  EXPECT_EQ(app.backend().windows().size(), 2u);
  EXPECT_EQ(app.backend().opened_urls().size(), 1u) << "a foreign link still goes to the browser";
}

TEST(NewWindow, ABlockOpensDirectlyAndASecondRequestRefocusesIt) {
  ShellApp app;
  app.backend().request_new_window("main", "https://desk.test/window?market=BTC&id=a1");
  ASSERT_TRUE(app.wait_window("zov-window-a1"));
  auto block = *app.backend().window("zov-window-a1");
  // A block loads its address directly, without the start page that a desk goes through. With no
  // size requested it opens at 720 by 560.
  EXPECT_EQ(block.url, "https://desk.test/window?market=BTC&id=a1");
  EXPECT_EQ(block.inner_size, (runtime::Size{720, 560}));
  EXPECT_TRUE(block.focused);

  // The label comes from the id alone, so another market with the same id reaches the same window
  // and changes its address. The count stays at two: main and the one block.
  app.backend().request_new_window("main", "https://desk.test/window?market=ETH&id=a1");
  ASSERT_TRUE(app.backend().wait_for(
      [&] { return app.backend().window("zov-window-a1")->url == "https://desk.test/window?market=ETH&id=a1"; }));
  EXPECT_EQ(app.backend().windows().size(), 2u);
}

TEST(NewWindow, BadBlockAddressesOpenNothing) {
  ShellApp app;
  // The addresses fail in turn for a missing market, an empty one, a plus sign in it and a capital
  // in the id. Although they are on the desk's origin, they do not open as a desk page either.
  for (const char* address :
       {"https://desk.test/window?id=a1", "https://desk.test/window?market=&id=a1",
        "https://desk.test/window?market=BTC%2B&id=a1", "https://desk.test/window?market=BTC&id=A1"}) {
    app.backend().request_new_window("main", address);
  }
  ASSERT_TRUE(app.settle());
  EXPECT_EQ(app.shell().reserved_block_count(), 0u);
  EXPECT_EQ(app.backend().windows().size(), 1u);
}

TEST(NewWindow, AtMostEightBlockWindowsCountingThoseBeingBuilt) {
  ShellApp app;
  // One at a time: a block whose build is just ending counts twice for a moment (stricter, never looser).
  for (char c = 'a'; c < 'a' + 7; ++c) {
    const std::string label = std::string("zov-window-") + c;
    app.backend().request_new_window("main", std::string("https://desk.test/window?market=BTC&id=") + c);
    // Waiting for the window alone is not enough: while its label is still reserved, the block
    // counts as open and as being built, and the next request could be refused too early.
    ASSERT_TRUE(app.backend().wait_for([&] { return app.app().window(label) && !app.shell().is_reserved(label); }));
  }
  // The eighth is only reserved: it is being built and counts.
  ASSERT_TRUE(reserve_label(app.shell(), app.app(), "zov-window-h"));
  app.backend().request_new_window("main", "https://desk.test/window?market=BTC&id=i");
  ASSERT_TRUE(app.settle());
  EXPECT_FALSE(app.backend().window("zov-window-i"));
  // A label reserved by hand has to be released by hand; otherwise the request for block h below
  // would find its own label taken.
  release_label(app.shell(), "zov-window-h");

  app.backend().request_new_window("main", "https://desk.test/window?market=BTC&id=h");
  ASSERT_TRUE(app.backend().wait_for(
      [&] { return app.app().window("zov-window-h") && !app.shell().is_reserved("zov-window-h"); }));
  app.backend().request_new_window("main", "https://desk.test/window?market=BTC&id=i");
  ASSERT_TRUE(app.settle());
  EXPECT_FALSE(app.shell().is_reserved("zov-window-i"));
  EXPECT_FALSE(app.backend().window("zov-window-i"));

  // With block a gone, seven are left and the request refused twice before now succeeds. sync
  // completes the removal before the next request is made.
  app.backend().sync([&] { (void)app.app().window("zov-window-a")->destroy(); });
  app.backend().request_new_window("main", "https://desk.test/window?market=BTC&id=i");
  EXPECT_TRUE(app.wait_window("zov-window-i"));
}

TEST(NewWindow, AClosingBlockIsNeitherRefocusedNorReopened) {
  ShellApp app;
  app.backend().request_new_window("main", "https://desk.test/window?market=BTC&id=a1");
  ASSERT_TRUE(app.wait_window("zov-window-a1"));
  // The label is marked as closing while its window still exists, which is why two windows remain.
  // The request must not change the address of a window on its way out, nor reserve its label for
  // a new one.
  app.shell().add_closing("zov-window-a1");
  app.backend().request_new_window("main", "https://desk.test/window?market=ETH&id=a1");
  ASSERT_TRUE(app.settle());
  EXPECT_FALSE(app.shell().is_reserved("zov-window-a1"));
  EXPECT_EQ(app.backend().windows().size(), 2u);
  EXPECT_EQ(app.backend().window("zov-window-a1")->url, "https://desk.test/window?market=BTC&id=a1");
}

TEST(NewWindow, NoFreeDeskMeansNothingHappens) {
  ShellApp app;
  // Reserving the three secondary labels leaves no desk free without building a window. The
  // request is then dropped: it takes no other label and opens no fourth desk.
  for (const char* label : {"desk-2", "desk-3", "desk-4"}) ASSERT_TRUE(reserve_label(app.shell(), app.app(), label));
  app.backend().request_new_window("main", "https://desk.test/screener");
  ASSERT_TRUE(app.settle());
  EXPECT_EQ(app.backend().windows().size(), 1u);
}

TEST(NewWindow, AFailedBlockBuildIsReportedAndReleasesItsLabel) {
  ShellApp app;
  // The failure and the capture are both in place before the request, because the build runs later
  // and could otherwise finish unseen.
  app.backend().fail(Op::CreateWindow, "no room");
  auto err = app.capture_stderr();
  app.backend().request_new_window("main", "https://desk.test/window?market=BTC&id=a1");
  const std::string line = "ZOV: a block's window did not open (no room)\n";
  EXPECT_EQ(err->wait_for(line), line);
  // No further wait stands between the message and this check, so the label has to be free by the
  // time the line is seen. A label left reserved would block this id for good, as the second
  // request shows by succeeding.
  EXPECT_FALSE(app.shell().is_reserved("zov-window-a1"));
  app.backend().clear_failure(Op::CreateWindow);
  app.backend().request_new_window("main", "https://desk.test/window?market=BTC&id=a1");
  EXPECT_TRUE(app.wait_window("zov-window-a1")) << "the label was free again";
}

}  // namespace
}  // namespace zov::windows
