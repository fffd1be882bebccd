/*
 * Drives the commands with which pages open and close windows, against a headless app whose main
 * window is open. Opening is called from the test's thread and closing on the main thread. Both
 * sides share the Shell's record of labels: a desk number is reserved before its window is built,
 * and a closing label stays blocked until its window has been dealt with. The tests therefore look
 * at the windows and at these marks together, and at the saved layout.
 */
#include "windows/window_commands.h"

#include <gtest/gtest.h>

#include <thread>

#include "shell_app.h"
#include "windows/openers.h"
#include "windows/shell.h"

namespace zov::windows {
namespace {

using test::ShellApp;
using test::url;

class Commands : public testing::Test {
 protected:
  ShellApp app_;
  runtime::headless::HeadlessBackend& backend() { return app_.backend(); }
  // zov_new_desk runs as a task: called here from the test's thread, off the main thread.
  base::Result<void> new_desk(const std::string& caller, std::optional<std::string> path = std::nullopt,
                              std::optional<bool> reuse = std::nullopt) {
    return zov_new_desk(app_.app(), caller, std::move(path), reuse);
  }
  // Takes the command as a pointer so that both close commands share it. The result is written
  // inside the lambda and read after sync() returns, by which time the main thread has run it.
  base::Result<void> on_main(base::Result<void> (*command)(runtime::App&, const std::string&),
                             const std::string& caller) {
    base::Result<void> out;
    backend().sync([&] { out = command(app_.app(), caller); });
    return out;
  }
  // ASSERT_ leaves only this helper, so a test goes on after a desk that did not open.
  void open_desk(const std::string& label, const std::string& address) {
    ASSERT_TRUE(open_desk_window(app_.app(), label, url(address), {}, true));
  }
};

// Without a path the desk goes through the local start page, with the real address form-encoded in
// start. The layout keeps only the path, /desk, without the desktop=1 query. The window ends up
// focused although window_builder leaves that off.
TEST_F(Commands, NewDeskWithNoArgumentsOpensTheStartAddressThroughTheStartPage) {
  ASSERT_TRUE(new_desk("main").ok());
  auto desk = backend().window("desk-2");
  ASSERT_TRUE(desk);
  EXPECT_EQ(desk->url, runtime::local_url("index.html?start=https%3A%2F%2Fdesk.test%2Fdesk%3Fdesktop%3D1"));
  EXPECT_TRUE(desk->focused);
  EXPECT_EQ(desk->inner_size, (runtime::Size{1440, 900}));
  EXPECT_EQ(app_.layout_file_text(), R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"}],"blocks":[]})");
}

TEST_F(Commands, NewDeskForAPathLoadsItDirectly) {
  // U+3000 is a wide space outside ASCII, and it is trimmed like the ordinary ones.
  ASSERT_TRUE(new_desk("main", "  /screener\u3000").ok());
  EXPECT_EQ(backend().window("desk-2")->url, "https://desk.test/screener");
  ASSERT_TRUE(new_desk("desk-2", " ").ok()) << "an all-space path counts as none";
  EXPECT_EQ(backend().window("desk-3")->url,
            runtime::local_url("index.html?start=https%3A%2F%2Fdesk.test%2Fdesk%3Fdesktop%3D1"));
}

TEST_F(Commands, NewDeskRefusesCallersAndPathsOffTheDesk) {
  // A block, a desk that is not open, an unknown label, and main in the wrong case.
  for (const char* caller : {"zov-window-a", "desk-9", "other", "Main"}) {
    auto r = new_desk(caller);
    ASSERT_FALSE(r.ok()) << caller;
    EXPECT_EQ(r.error(), "only a desk opens a desk");
  }
  // Only a path from the root will do. //evil.test/x names another host, and URL parsers read the
  // backslash form the same way; "screener" lacks the slash.
  for (const char* path : {"screener", "//evil.test/x", "/\\evil.test/x", "https://evil.test/"}) {
    auto r = new_desk("main", path);
    ASSERT_FALSE(r.ok()) << path;
    EXPECT_EQ(r.error(), "companion window path must stay on desk.test");
  }
  EXPECT_EQ(backend().windows().size(), 1u);
}

TEST_F(Commands, NewDeskFailsWhenNoDeskNumberIsFree) {
  // Desks 2, 3 and 4 are the only numbers besides main, so the fourth call finds none.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(new_desk("main").ok());
  auto r = new_desk("main");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "no more desk windows");
}

// Six calls race for three numbers. A number has to be reserved in the same step that finds it
// free, or two threads could both settle on desk-2 and the counts would not come out as three and
// three. A failure with any other text is counted in neither.
TEST_F(Commands, ConcurrentNewDesksGetDifferentNumbersOrNone) {
  std::atomic<int> opened{0}, refused{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 6; ++i) {
    callers.emplace_back([&] {
      auto r = new_desk("main");
      if (r.ok())
        ++opened;
      else if (r.error() == "no more desk windows")
        ++refused;
    });
  }
  // The threads use the counters by reference, so they must be finished before the counters are
  // read or go out of scope.
  for (auto& t : callers) t.join();
  EXPECT_EQ(opened.load(), 3);
  EXPECT_EQ(refused.load(), 3);
  EXPECT_EQ(backend().windows().size(), 4u);
  for (const char* label : {"desk-2", "desk-3", "desk-4"}) EXPECT_TRUE(backend().window(label)) << label;
}

TEST_F(Commands, NewDeskWhoseBuildFailsReportsAndRefuses) {
  backend().fail(runtime::headless::Op::CreateWindow, "no display");
  testing::internal::CaptureStderr();
  auto r = new_desk("main");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZOV: a desk window did not open (no display)\n");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "a desk window did not open: no display");  // not the text of a full house
  // The reservation has to be given back after a failed build; otherwise the number would be lost
  // for as long as the app runs.
  EXPECT_FALSE(app_.shell().is_reserved("desk-2"));
  EXPECT_FALSE(app_.layout_file_text()) << "no layout is saved for a failed build";
}

// The match is on the path alone: /journal finds the desk at /journal?tab=2, and desk-2 on another
// path is passed over. The desk found is both restored and shown, as it was minimized and hidden.
TEST_F(Commands, ReuseBringsBackASecondaryDeskOnThePath) {
  open_desk("desk-2", "https://desk.test/other");
  open_desk("desk-3", "https://desk.test/journal?tab=2");
  backend().sync([&] {
    (void)app_.app().window("desk-3")->minimize();
    (void)app_.app().window("desk-3")->hide();
  });
  ASSERT_TRUE(new_desk("main", "/journal", true).ok());
  auto desk3 = backend().window("desk-3");
  EXPECT_FALSE(desk3->minimized);
  EXPECT_TRUE(desk3->shown);
  EXPECT_FALSE(backend().window("desk-4")) << "no new window";
}

TEST_F(Commands, ReuseNeverPicksMainAClosingDeskOrIgnoresTheFlag) {
  // Puts main on the wanted path, so that it would be the match if it were eligible.
  ASSERT_TRUE(backend().request_navigation("main", "https://desk.test/journal"));
  ASSERT_TRUE(new_desk("main", "/journal", true).ok());
  EXPECT_TRUE(backend().window("desk-2")) << "main is never reused";

  app_.shell().add_closing("desk-2");
  ASSERT_TRUE(new_desk("main", "/journal", true).ok());
  EXPECT_TRUE(backend().window("desk-3")) << "a closing desk is not brought back";
  // Makes desk-2 a candidate again, so the new window below can only come from reuse being false.
  app_.shell().remove_closing("desk-2");

  ASSERT_TRUE(new_desk("main", "/journal", false).ok());
  EXPECT_TRUE(backend().window("desk-4")) << "reuse false opens a new one";
}

// desk-2 already shows the start address, yet reuse has nothing to match without a path, and a new
// desk opens.
TEST_F(Commands, ReuseWithoutAPathOpensAPlainDesk) {
  open_desk("desk-2", "https://desk.test/desk?desktop=1");
  ASSERT_TRUE(new_desk("main", std::nullopt, true).ok());
  EXPECT_TRUE(backend().window("desk-3"));
}

TEST_F(Commands, CloseDeskClosesOnlyASecondaryDeskItself) {
  open_desk("desk-2", "https://desk.test/two");
  auto r = on_main(&zov_close_desk, "main");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "only a secondary desk window closes itself");
  EXPECT_FALSE(on_main(&zov_close_desk, "zov-window-a").ok());

  ASSERT_TRUE(on_main(&zov_close_desk, "desk-2").ok());
  ASSERT_TRUE(app_.wait_window("desk-2", false));
  // The command returns before the window is gone, and the closing mark is cleared in a step of
  // its own, so the test waits for each.
  EXPECT_TRUE(backend().wait_for([&] { return !app_.shell().is_closing("desk-2"); }));
  EXPECT_TRUE(backend().window("main"));
}

TEST_F(Commands, CloseBlockClosesOnlyABlockItself) {
  ASSERT_TRUE(open_block_window(app_.app(), "a1", url("https://desk.test/window?market=BTC&id=a1"), {}, true).ok());
  // zov-window-ABC begins like a block's label and is refused all the same.
  for (const char* caller : {"main", "desk-2", "zov-window-ABC"}) {
    auto r = on_main(&zov_close_block, caller);
    ASSERT_FALSE(r.ok()) << caller;
    EXPECT_EQ(r.error(), "only a block's window closes itself");
  }
  ASSERT_TRUE(on_main(&zov_close_block, "zov-window-a1").ok());
  ASSERT_TRUE(app_.wait_window("zov-window-a1", false));
  EXPECT_TRUE(backend().wait_for([&] { return !app_.shell().is_closing("zov-window-a1"); }));
}

TEST_F(Commands, AClosingLabelCannotBeReservedUntilTheCloseThreadIsDone) {
  open_desk("desk-2", "https://desk.test/two");
  // Sets the mark by hand, without starting a close, so the test can hold the desk in that state
  // for as long as it needs.
  app_.shell().add_closing("desk-2");
  ASSERT_TRUE(new_desk("main").ok());
  EXPECT_TRUE(backend().window("desk-3")) << "desk-2 is still closing";
  // Runs the close step directly and with no delay, so its effects can be checked on the next
  // lines without waiting.
  close_window_on_main(app_.app(), "desk-2", app_.app().window("desk-2"), std::chrono::milliseconds(0));
  EXPECT_FALSE(backend().window("desk-2"));
  EXPECT_FALSE(app_.shell().is_closing("desk-2"));
  // With the window and the mark both gone, desk-2 is the lowest free number again and is used
  // before desk-4.
  ASSERT_TRUE(new_desk("main").ok());
  EXPECT_TRUE(backend().window("desk-2"));
}

// The mark is cleared whatever happens to the window. If it stayed after a failed destroy, the
// label would count as closing for good, and its desk could not be brought back by reuse.
TEST_F(Commands, TheCloseStepIgnoresAFailedDestroyAndAMissingWindow) {
  open_desk("desk-2", "https://desk.test/two");
  app_.shell().add_closing("desk-2");
  backend().fail(runtime::headless::Op::DestroyWindow, "stuck");
  close_window_on_main(app_.app(), "desk-2", app_.app().window("desk-2"), std::chrono::milliseconds(0));
  EXPECT_FALSE(app_.shell().is_closing("desk-2"));
  EXPECT_TRUE(backend().window("desk-2"));

  app_.shell().add_closing("zov-window-gone");
  // An empty handle stands for a window that has already gone; there is nothing to destroy, but
  // the mark must still be cleared.
  close_window_on_main(app_.app(), "zov-window-gone", {}, std::chrono::milliseconds(0));
  EXPECT_FALSE(app_.shell().is_closing("zov-window-gone"));
}

}  // namespace
}  // namespace zov::windows
