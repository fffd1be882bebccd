/*
 * Drives the window-event handler from start to exit on a headless backend: closing, going away to
 * the tray, coming back, and ending by itself. The fixture starts the application with a manual
 * clock and runs its event loop in a second thread, while the test body plays the person, the
 * pages and the passing of time. Background threads of the application sleep on that clock, so a
 * test moves it and then waits for sleepers or for a visible result before it checks. Results are
 * read from the backend's window records, from files in a sandbox, from captured stderr and from
 * the application's shared state. Layout writes are counted as differences, because opening
 * windows and going away may write too.
 */
#include "core/window_events.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>
#include <thread>

#include "core/startup.h"
#include "net/ws_hub.h"
#include "runtime/headless/headless.h"
#include "runtime/headless/manual_clock.h"
#include "runtime/window_state.h"
#include "support/harness.h"
#include "windows/away.h"
#include "windows/layout.h"
#include "windows/leases.h"
#include "windows/openers.h"
#include "windows/shell.h"
#include "windows/shell_app.h"
#include "windows/tray.h"

namespace zov::core {
namespace {

using namespace std::chrono_literals;
using runtime::Json;
using runtime::headless::HeadlessBackend;
using runtime::headless::ManualClock;
using runtime::headless::Op;

const char* const kOrigin = "https://desk.example.com";
const std::string kDeskPage = std::string(kOrigin) + "/desk?desktop=1";
// The id in this address is the one open_block() passes, and the window it opens has the label
// "zov-window-abc", which the tests use to find it.
const std::string kBlockPage = std::string(kOrigin) + "/window?market=BTC&id=abc";
// This script and the next are compared as whole strings with what the windows evaluated, so a
// change of a single character in the application's text must be made here too.
const std::string kStopAll = "window.dispatchEvent(new CustomEvent('zov-desktop-stop-all'))";
const std::string kPagehide = "window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }))";

// Counts the files renamed into place in a directory (every JSON file is written that way).
class FileWrites {
 public:
  // The directory must exist by now, which is why start() creates it first. IN_NONBLOCK lets
  // count() stop when the queue is empty instead of waiting for another event.
  explicit FileWrites(const std::filesystem::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, dir.c_str(), IN_MOVED_TO);
  }
  ~FileWrites() { ::close(fd_); }
  // Takes in the events waiting in the queue and returns the total for this name since
  // construction, not since the last call. Tests therefore keep an earlier value and subtract it.
  // Counts for other names met on the way are kept for later calls, and a name not seen yet gives
  // 0.
  int count(const std::string& name) {
    // The bytes are read through inotify_event pointers, so the buffer needs that type's
    // alignment.
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      // With nothing left to read, the non-blocking descriptor gives -1, and that ends the loop.
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        if (e->len) ++counts_[e->name];
        // Records vary in size: len covers the name with its padding and is not part of sizeof, so
        // both are needed to land on the next record.
        p += sizeof(inotify_event) + e->len;
      }
    }
    return counts_[name];
  }

 private:
  int fd_;
  std::map<std::string, int> counts_;
};

// Owns one running application for each test. The test thread and the event loop thread share it,
// so changes to windows made from a test go through backend_->sync(), and state guarded by a mutex
// is read under that mutex.
class WindowEvents : public testing::Test {
 protected:
  // Brings the application up in a fixed order: directory, backend, prepared failures,
  // application, clock, write counter, loop. `prepare` runs before start_app, so a failure set
  // there is in force from the beginning. A failed assertion in this or another helper leaves only
  // the helper, and the test body goes on.
  void start(std::function<void(HeadlessBackend&)> prepare = {}) {
    std::filesystem::create_directories(config());
    auto backend = std::make_unique<HeadlessBackend>(config());
    // Ownership moves into start_app below, so this plain pointer is kept to reach the backend
    // afterwards.
    backend_ = backend.get();
    if (prepare) prepare(*backend_);
    app_ = start_app(Settings{kDeskPage, "com.example.zov.test", "0.2.0", "127.0.0.1", "127.0.0.1"}, {"zov"}, "/",
                     std::move(backend));
    // Set before the loop runs, so that no watcher or close thread can begin a sleep on real time.
    app_->set_clock(clock_);
    // Made after start_app, so files written during startup are not in the counts.
    writes_ = std::make_unique<FileWrites>(config());
    loop_ = std::thread([this] { app_->run(&on_run_event); });
    ASSERT_TRUE(backend_->wait_ready());
  }

  // A std::thread destroyed while joinable terminates the process, so a test that left the
  // application running has it ended here. After a successful wait_exit() the thread is already
  // joined and this does nothing.
  ~WindowEvents() override {
    if (loop_.joinable()) {
      app_->exit(0);
      loop_.join();
    }
  }

  std::filesystem::path config() const { return sandbox_ / "config"; }

  void open_desk(const std::string& label, const std::string& path) {
    auto url = base::Url::parse(std::string(kOrigin) + path);
    ASSERT_TRUE(url);
    ASSERT_TRUE(windows::open_desk_window(*app_, label, *url, {}, true));
  }
  void open_block() {
    auto url = base::Url::parse(kBlockPage);
    ASSERT_TRUE(url);
    ASSERT_TRUE(windows::open_block_window(*app_, "abc", *url, {}, false));
  }

  // Sends a live count as the page in that window would. A later report for the same label takes
  // the place of the earlier one: go_away() sends 1 to make the close go away, then 0 so that the
  // checks that follow are quiet.
  void report(const std::string& label, std::uint32_t live, Json words = nullptr, Json doc = nullptr) {
    auto answer =
        backend_->call(label, kDeskPage, "zov_pilot_live", Json{{"live", live}, {"words", words}, {"doc", doc}});
    ASSERT_TRUE(answer);
    ASSERT_TRUE(answer->ok) << answer->value.dump();
  }

  // Closes "main" with bots live, so the application goes away, and waits until the new watcher
  // sleeps (with the `watchers` of earlier periods still asleep), so its checks count from now.
  void go_away(int watchers = 1) {
    report("main", 1);
    ASSERT_TRUE(backend_->request_close("main"));
    report("main", 0);
    ASSERT_TRUE(app_->state<windows::Away>().away.load());
    ASSERT_TRUE(clock_->wait_for_sleepers(watchers));
  }

  // Moves the clock to `at` (from the start) and waits until `sleepers` threads sleep again.
  void advance_to(std::chrono::milliseconds at, int sleepers = 1) {
    clock_->advance(at - std::chrono::duration_cast<std::chrono::milliseconds>(clock_->now().time_since_epoch()));
    ASSERT_TRUE(clock_->wait_for_sleepers(sleepers));
  }

  // Polls in real time, at most 2000 times 5 ms, about ten seconds, and gives nullopt if no exit
  // came. Joining the loop before returning means that the files read afterwards are in their
  // final state.
  std::optional<int> wait_exit() {
    for (int i = 0; i < 2000 && !backend_->exit_code(); ++i) std::this_thread::sleep_for(5ms);
    auto code = backend_->exit_code();
    if (code && loop_.joinable()) loop_.join();
    return code;
  }
  bool exited() const { return backend_->exit_code().has_value(); }

  // A missing window fails the test but still gives an empty record, so the caller can go on to
  // its other checks without reading an empty optional.
  runtime::headless::WindowRecord record(const std::string& label) {
    auto w = backend_->window(label);
    EXPECT_TRUE(w) << label;
    return w ? *w : runtime::headless::WindowRecord{};
  }

  std::map<std::string, runtime::WindowPlace> kept_places() {
    return runtime::read_window_state(config() / runtime::window_state_file);
  }

  // Gives nullopt both for a missing file and for text that does not parse, so a test that asserts
  // on it covers the two cases at once.
  std::optional<windows::Layout> layout() {
    auto text = sandbox_.read("config/layout.json");
    if (!text) return std::nullopt;
    auto parsed = windows::parse_layout(*text);
    if (!parsed) return std::nullopt;
    return *parsed;
  }

  test::Sandbox sandbox_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<runtime::App> app_;
  std::unique_ptr<FileWrites> writes_;
  std::thread loop_;
};

TEST(CountLiveLeases, AddsReportsLessThanAMinuteOldUpTo999) {
  windows::Leases leases;
  const windows::TimePoint now{};
  // Turns an age into a report time counted back from one hour after the epoch, so that `at(60s)`
  // is a minute old at the moment the count is made.
  auto at = [&](auto age) { return now + 1h - age; };
  leases.live_by_label["main"] = {{}, {}, at(59999ms), 3};
  leases.live_by_label["desk-2"] = {{}, {}, at(60s), 50};
  leases.live_by_label["desk-3"] = {{}, {}, at(-5s), 4};  // a report time after now counts as fresh
  // 3 from "main" at 59.999 s and 4 from the report five seconds ahead make 7. The 50 at exactly
  // 60 s are left out, so the limit itself is already too old.
  EXPECT_EQ(count_live_leases(leases, now + 1h), 7u);
  leases.live_by_label["main"].count = 999;
  leases.live_by_label["desk-3"].count = 999;
  // 999 and 999 would make 1998. The cap holds for the sum, not just for each label.
  EXPECT_EQ(count_live_leases(leases, now + 1h), 999u);
}

TEST_F(WindowEvents, ClosingMainWithNoLiveBotSavesOnceWhileTheWindowsStandAndExitsZero) {
  start();
  open_desk("desk-2", "/screener");
  open_block();
  // Taken after the windows are open, so that layout writes caused by opening them do not count
  // against the single save expected from the close.
  const int before = writes_->count("layout.json");
  // request_close() returns true when the application refuses the close. False here means "main"
  // may go, and the exit follows from that.
  EXPECT_FALSE(backend_->request_close("main"));
  EXPECT_EQ(wait_exit(), 0);
  // Once: the exit request that follows saves nothing a second time.
  EXPECT_EQ(writes_->count("layout.json") - before, 1);
  auto kept = layout();
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->desks.size(), 1u);
  EXPECT_EQ(kept->desks[0].label, "desk-2");
  ASSERT_EQ(kept->blocks.size(), 1u);
  auto places = kept_places();
  EXPECT_TRUE(places.count("main"));
  EXPECT_TRUE(places.count("desk-2"));
  EXPECT_TRUE(places.count("zov-window-abc"));
}

struct AgeCase {
  std::chrono::seconds age;
  bool goes_away;
};

class ReportAge : public WindowEvents, public testing::WithParamInterface<AgeCase> {};

// The live report comes from "desk-2" while "main" is the window being closed: a fresh report from
// another window is enough to keep the application running. At 10 s it goes away, at 60 s the
// report no longer counts and it exits.
TEST_P(ReportAge, DecidesBetweenAwayAndExit) {
  start();
  open_desk("desk-2", "/desk");
  report("desk-2", 3);
  clock_->advance(GetParam().age);
  const bool refused = backend_->request_close("main");
  EXPECT_EQ(refused, GetParam().goes_away);
  if (GetParam().goes_away) {
    EXPECT_TRUE(app_->state<windows::Away>().away.load());
    EXPECT_FALSE(exited());
  } else {
    EXPECT_EQ(wait_exit(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ReportAge, testing::Values(AgeCase{10s, true}, AgeCase{60s, false}));

TEST_F(WindowEvents, ClosingMainDuringAQuitExitsEvenWithLiveBots) {
  start();
  report("main", 3);
  // With three live bots this close would otherwise go away, as the 10 s case above does. The
  // quitting flag must win over the live count.
  app_->state<windows::Shell>().set_quitting();
  EXPECT_FALSE(backend_->request_close("main"));
  EXPECT_EQ(wait_exit(), 0);
}

TEST_F(WindowEvents, GoingAwayHidesEveryWindowBesideTheTrayAndComingBackKeepsMinimisedOnes) {
  start();
  open_desk("desk-2", "/desk");
  open_desk("desk-3", "/desk");
  // Minimised before going away, so that coming back has a state to restore that differs from that
  // of "desk-2".
  backend_->sync([&] { (void)backend_->minimize("desk-3"); });
  const int before = writes_->count("layout.json");
  go_away();
  EXPECT_EQ(writes_->count("layout.json") - before, 1);
  EXPECT_FALSE(app_->state<windows::Shell>().quitting());
  for (const auto& w : backend_->windows()) EXPECT_FALSE(w.shown) << w.label;

  auto tray = backend_->tray("zov-bots");
  ASSERT_TRUE(tray);
  EXPECT_TRUE(tray->visible);
  EXPECT_TRUE(tray->has_icon);
  EXPECT_FALSE(tray->menu_on_left_click);
  EXPECT_EQ(tray->tooltip, "ZOV \u00b7 your bots are running");
  ASSERT_EQ(tray->menu.size(), 3u);
  EXPECT_EQ(tray->menu[0].id, "zov-open");
  EXPECT_EQ(tray->menu[0].text, "Open ZOV");
  EXPECT_EQ(tray->menu[1].id, "zov-stop-all");
  EXPECT_EQ(tray->menu[1].text, "Stop all bots");
  EXPECT_EQ(tray->menu[2].id, "zov-quit");
  EXPECT_EQ(tray->menu[2].text, "Quit ZOV");
  auto notes = backend_->notifications();
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].title, "Your bots keep running");
  EXPECT_EQ(notes[0].body, "ZOV runs them while your computer is on. Open or quit ZOV from its icon.");

  backend_->click_tray("zov-bots");
  EXPECT_FALSE(app_->state<windows::Away>().away.load());
  EXPECT_FALSE(backend_->tray("zov-bots")->visible);
  auto main = record("main");
  EXPECT_TRUE(main.shown && !main.minimized && main.focused);
  auto d2 = record("desk-2");
  EXPECT_TRUE(d2.shown && !d2.minimized);
  auto d3 = record("desk-3");
  // Shown and minimised together: the window is back in the task bar, but coming back did not open
  // it on the screen as it did "desk-2".
  EXPECT_TRUE(d3.shown && d3.minimized);
}

TEST_F(WindowEvents, ASecondAwayPeriodReusesTheIconWithTheWordsInForce) {
  start();
  go_away();
  backend_->choose_menu("zov-bots", "zov-open");
  ASSERT_FALSE(app_->state<windows::Away>().away.load());
  // Gives only some of the words. The entry for stopping has none here, so it keeps its default
  // text, which the checks below rely on.
  report("main", 2, Json{{"open", "Open & look"}, {"running", "running & more"}, {"awayTitle", "Away"}});
  ASSERT_TRUE(backend_->request_close("main"));
  auto tray = backend_->tray("zov-bots");
  ASSERT_TRUE(tray);
  EXPECT_TRUE(tray->visible);
  // The ampersand is doubled in menu text, where a single one commonly marks an access key. The
  // tooltip takes the same kind of text unchanged.
  EXPECT_EQ(tray->menu[0].text, "Open && look");
  EXPECT_EQ(tray->menu[1].text, "Stop all bots");
  EXPECT_EQ(tray->tooltip, "running & more");
  EXPECT_EQ(backend_->notifications().back().title, "Away");

  // While away, each report sets the tooltip to the words now in force.
  report("main", 2, Json{{"running", "two bots"}});
  EXPECT_EQ(backend_->tray("zov-bots")->tooltip, "two bots");

  // A reload that ends the only live report gives the tooltip the default words again.
  backend_->start_load("main", kDeskPage);
  EXPECT_EQ(backend_->tray("zov-bots")->tooltip, "ZOV \u00b7 your bots are running");
}

TEST_F(WindowEvents, WithoutATrayTheWindowsAreMinimisedAndTheRestGoesOn) {
  test::StderrCapture err(sandbox_ / "stderr.txt");
  // Set before startup, so the first attempt to build the icon already fails and going away has to
  // take its other path.
  start([](HeadlessBackend& b) { b.fail(Op::CreateTray, "no watcher"); });
  open_desk("desk-2", "/desk");
  go_away();
  EXPECT_NE(err.text().find("ZOV: no tray on this system (no watcher); the windows are minimised instead\n"),
            std::string::npos);
  for (const auto& w : backend_->windows()) EXPECT_TRUE(w.shown && w.minimized) << w.label;
  EXPECT_EQ(backend_->notifications().size(), 1u);

  // "main" restored and closed again: only minimised again, with no new note.
  backend_->sync([&] { (void)backend_->unminimize("main"); });
  // Set only after "main" has been restored, so the failure strikes the close that follows. That
  // close is still refused, and the window that could not be minimised is told on stderr.
  backend_->fail(Op::Minimize, "stuck");
  report("main", 1);
  EXPECT_TRUE(backend_->request_close("main"));
  // Back to 0 before the clock moves, so that the checks from 15 s on are all quiet: seven up to
  // 105 s, and the eighth at 120 s ends the application.
  report("main", 0);
  EXPECT_NE(err.text().find("ZOV: a window stayed on the screen (stuck)\n"), std::string::npos);
  EXPECT_EQ(backend_->notifications().size(), 1u);

  // The watcher still runs and ends the application.
  for (int check = 1; check < 8; ++check) advance_to(check * 15s);
  EXPECT_FALSE(exited());
  clock_->advance(15s);
  EXPECT_EQ(wait_exit(), 0);
}

// Four failures at once, to show that one does not cut off the steps after it: the windows still
// get minimised, the note is still tried, the away period is counted and its watcher sleeps.
TEST_F(WindowEvents, FailuresOfTheTrayAndTheNoteAreLinesAndNothingStops) {
  test::StderrCapture err(sandbox_ / "stderr.txt");
  start([](HeadlessBackend& b) {
    b.fail(Op::TraySetVisible, "hidden for good");
    b.fail(Op::TraySetItemText, "no text");
    b.fail(Op::TraySetTooltip, "no tooltip");
    b.fail(Op::Notify, "no daemon");
  });
  go_away();
  const std::string text = err.text();
  EXPECT_NE(text.find("ZOV: the tray did not show (hidden for good); the windows are minimised instead\n"),
            std::string::npos);
  EXPECT_NE(text.find("ZOV: the note was not shown (no daemon)\n"), std::string::npos);
  auto main = record("main");
  EXPECT_TRUE(main.minimized);
  EXPECT_EQ(app_->state<windows::Away>().period.load(), 1u);
  EXPECT_TRUE(clock_->wait_for_sleepers(1));  // the watcher
}

// Losing the window places must not hold up going away: the failure becomes a line on stderr and
// the tray still appears.
TEST_F(WindowEvents, AFailedWindowStateSaveIsALine) {
  test::StderrCapture err(sandbox_ / "stderr.txt");
  start();
  // The state file's place taken by a directory: the write cannot land.
  std::filesystem::create_directories(config() / runtime::window_state_file / "x");
  go_away();
  EXPECT_NE(err.text().find("ZOV: where the windows stood was not kept ("), std::string::npos);
  EXPECT_TRUE(backend_->tray("zov-bots")->visible);
}

// Where the person left each window before it went away.
const std::map<std::string, runtime::WindowPlace> kPlaces{
    {"main", {302, 240, 1100, 760, false, false}},
    {"desk-2", {40, 60, 900, 640, false, false}},
    {"desk-3", {0, 0, 3840, 2160, true, false}},
    {"desk-4", {510, 330, 700, 500, false, false}},
    {"zov-window-abc", {1200, 90, 520, 400, false, false}},
};

TEST_F(WindowEvents, EveryWindowComesBackWhereItStoodInItsState) {
  start();
  open_desk("desk-2", "/desk");
  open_desk("desk-3", "/desk");
  open_desk("desk-4", "/desk");
  open_block();
  for (const auto& [label, place] : kPlaces) backend_->place_window(label, place);
  // Minimised after it was placed, so the test can ask for both on return: the place from the
  // table and the minimised state.
  backend_->sync([&] { (void)backend_->minimize("desk-4"); });
  go_away();
  // Hidden, they have no place of their own: only the shell knows where they stood.
  for (const auto& w : backend_->windows()) EXPECT_TRUE(!w.shown && !w.position) << w.label;

  backend_->click_tray("zov-bots");
  for (const auto& [label, place] : kPlaces) {
    auto w = record(label);
    EXPECT_TRUE(w.shown) << label;
    // A hidden window reports no position, so these values can only come from what was remembered
    // when the windows were put away, before they were hidden.
    EXPECT_EQ(w.position, (runtime::Position{place.x, place.y})) << label;
    EXPECT_EQ(w.inner_size, (runtime::Size{place.width, place.height})) << label;
    EXPECT_EQ(w.maximized, place.maximized) << label;
    EXPECT_EQ(w.minimized, label == "desk-4") << label;
  }
}

// The ways the application ends while away; each keeps where the windows stood on the screen.
enum class Ending { TrayQuit, Watcher, ExitRequest };

class EndingAway : public WindowEvents, public testing::WithParamInterface<Ending> {};

// Each ending comes while the windows are hidden, when asking them for their place would give
// nothing. The file must therefore hold the places from before going away, whichever path ends the
// application.
TEST_P(EndingAway, KeepsThePlacesTheWindowsHadOnTheScreen) {
  start();
  open_desk("desk-2", "/desk");
  open_desk("desk-3", "/desk");
  for (const auto& label : {"main", "desk-2", "desk-3"}) backend_->place_window(label, kPlaces.at(label));
  go_away();
  switch (GetParam()) {
    case Ending::TrayQuit:
      backend_->choose_menu("zov-bots", "zov-quit");
      break;
    case Ending::Watcher:
      // Seven checks, from 15 s to 105 s, pass quietly with the application still up. The plain
      // advance to 120 s brings the eighth, after which no watcher sleeps again.
      for (auto at = 15s; at < 120s; at += 15s) advance_to(at);
      clock_->advance(15s);
      break;
    case Ending::ExitRequest:
      app_->exit(0);
      break;
  }
  ASSERT_EQ(wait_exit(), 0);
  auto places = kept_places();
  EXPECT_EQ(places["main"], kPlaces.at("main"));
  EXPECT_EQ(places["desk-2"], kPlaces.at("desk-2"));
  // Maximised: its state is kept, and no size it never had unmaximised.
  EXPECT_TRUE(places["desk-3"].maximized);
  EXPECT_EQ(places["desk-3"].width, 0);
}

// Indexes the names by the enum's value, so the array must keep the order of Ending.
std::string ending_name(const testing::TestParamInfo<Ending>& info) {
  static const char* const names[] = {"TrayQuit", "Watcher", "ExitRequest"};
  return names[int(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Cases, EndingAway, testing::Values(Ending::TrayQuit, Ending::Watcher, Ending::ExitRequest),
                         ending_name);

// How the tray came to be missing from the screen when the windows were put away.
enum class NoTray { NeverBuilt, NeverShown, NotShownAgain };
// The path that put them away: going away, a close of the restored "main" while away, a second one.
enum class AwayPath { GoAway, CloseWhileAway, SecondClose };

class WithoutAVisibleTray : public WindowEvents, public testing::WithParamInterface<std::tuple<NoTray, AwayPath>> {};

// A hidden window with no icon to bring it back would be out of the person's reach, so each way of
// losing the tray is combined with each path that puts windows away, nine cases in all.
TEST_P(WithoutAVisibleTray, TheWindowsAreMinimisedNeverHidden) {
  const NoTray tray = std::get<0>(GetParam());
  const AwayPath path = std::get<1>(GetParam());
  test::StderrCapture err(sandbox_ / "stderr.txt");
  start([&](HeadlessBackend& b) {
    if (tray == NoTray::NeverBuilt) b.fail(Op::CreateTray, "no watcher");
    if (tray == NoTray::NeverShown) b.fail(Op::TraySetVisible, "no watcher");
  });
  open_desk("desk-2", "/desk");
  open_block();
  int watchers = 1;
  if (tray == NoTray::NotShownAgain) {
    // A first period with the tray, then the tray host is gone: the icon exists but cannot show.
    go_away();
    backend_->click_tray("zov-bots");
    backend_->fail(Op::TraySetVisible, "no watcher");
    // Coming back does not wake the first watcher, and the clock has not moved, so two threads are
    // asleep once the second period begins.
    watchers = 2;
  }
  go_away(watchers);
  const int closes = path == AwayPath::GoAway ? 0 : path == AwayPath::CloseWhileAway ? 1 : 2;
  for (int i = 0; i < closes; ++i) {
    // The person restores "main" from the task bar and closes it again.
    backend_->sync([&] { (void)backend_->unminimize("main"); });
    report("main", 1);
    ASSERT_TRUE(backend_->request_close("main"));
  }
  auto icon = backend_->tray("zov-bots");
  // Accepts both forms of a missing tray: no icon at all when building failed, or an icon that
  // exists but is not visible.
  EXPECT_FALSE(icon && icon->visible);
  ASSERT_EQ(backend_->windows().size(), 3u);
  for (const auto& w : backend_->windows()) EXPECT_TRUE(w.shown && w.minimized) << w.label;
  EXPECT_TRUE(app_->state<windows::Away>().away.load());
}

std::string no_tray_name(const testing::TestParamInfo<std::tuple<NoTray, AwayPath>>& info) {
  // Both arrays are indexed by enum values and must follow the order of NoTray and AwayPath.
  static const char* const trays[] = {"NeverBuilt", "NeverShown", "NotShownAgain"};
  static const char* const paths[] = {"GoAway", "CloseWhileAway", "SecondClose"};
  return std::string(trays[int(std::get<0>(info.param))]) + "_" + paths[int(std::get<1>(info.param))];
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WithoutAVisibleTray,
    testing::Combine(testing::Values(NoTray::NeverBuilt, NoTray::NeverShown, NoTray::NotShownAgain),
                     testing::Values(AwayPath::GoAway, AwayPath::CloseWhileAway, AwayPath::SecondClose)),
    no_tray_name);

// `live_report_at` is when a live report comes in during the away period, if one does. `exit_at`
// is the time of the check that must end the application, and has to be a multiple of 15 s for the
// loop below to stop one check before it.
struct WatchCase {
  std::optional<std::chrono::seconds> live_report_at;
  std::chrono::seconds exit_at;
};

class Watcher : public WindowEvents, public testing::WithParamInterface<WatchCase> {};

TEST_P(Watcher, EndsTheAppOnTheEighthQuietCheckInARow) {
  start();
  go_away();
  const auto& c = GetParam();
  for (auto at = 15s; at < c.exit_at; at += 15s) {
    // True for the one step whose interval holds the report. With 50 s that is the step to 60 s,
    // since 45 <= 50 < 60: the clock stops at 50 s, the report is sent, and then the clock goes on
    // to the check.
    if (c.live_report_at && *c.live_report_at < at && *c.live_report_at >= at - 15s) {
      advance_to(*c.live_report_at);
      report("main", 1);
    }
    advance_to(at);
    ASSERT_FALSE(exited()) << at.count();
  }
  // Taken one check before the end, so the save made when going away is left out and only the one
  // made by the ending is counted.
  const int before = writes_->count("layout.json");
  clock_->advance(15s);
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_EQ(writes_->count("layout.json") - before, 1);
}

// With no report the eighth quiet check is at 8 x 15 = 120 s. With one at 50 s, the quiet checks
// at 15, 30 and 45 s are forgotten, and counting starts anew at 120 s, so the eighth is at 120 + 7
// x 15 = 225 s. If the first three still counted, the end would come at 180 s.
INSTANTIATE_TEST_SUITE_P(Cases, Watcher,
                         testing::Values(WatchCase{std::nullopt, 120s},
                                         // live until 110 s: checks at 120 s and later are quiet
                                         WatchCase{50s, 225s}));

TEST_F(WindowEvents, ComingBackEndsThePeriodSoOnlyTheNewWatcherEndsTheApp) {
  start();
  go_away();
  for (auto at = 15s; at <= 105s; at += 15s) advance_to(at);
  clock_->advance(5s);  // 110 s
  // A second start of the program brings the windows back just as the tray does, and so ends the
  // away period too.
  backend_->launch_second({"zov"});
  EXPECT_FALSE(app_->state<windows::Away>().away.load());
  EXPECT_TRUE(record("main").shown);
  clock_->advance(2s);  // 112 s
  // Both watchers must be asleep: the first is still due at 120 s, the new one at 127 s.
  go_away(2);
  // The first watcher's eighth check (120 s) finds its period over; the second counts from 112 s.
  for (auto at = 120s; at < 232s; at += at == 120s ? 7s : 15s) {
    advance_to(at);
    ASSERT_FALSE(exited()) << at.count();
  }
  clock_->advance(15s);
  EXPECT_EQ(wait_exit(), 0);
}

TEST_F(WindowEvents, TheWatcherThatCannotHandOverSaysSoAndTheAppStays) {
  test::StderrCapture err(sandbox_ / "stderr.txt");
  start();
  go_away();
  for (auto at = 15s; at < 120s; at += 15s) advance_to(at);
  // The watcher runs in its own thread and hands the ending to the event loop by a post. The
  // failure is set just before the eighth check, so it is the handover that fails.
  backend_->fail(Op::Post, "loop gone");
  clock_->advance(15s);
  // The line comes from the watcher's thread at a moment the test does not control, so it is
  // waited for. The reason in it is the application's own wording, not the text given to fail().
  EXPECT_NE(err.wait_for("ZOV: the app did not close by itself (")
                .find("ZOV: the app did not close by itself (the event loop is not running)\n"),
            std::string::npos);
  backend_->clear_failure(Op::Post);
  EXPECT_FALSE(exited());
  EXPECT_TRUE(app_->state<windows::Away>().away.load());
}

// `address` is the page the window shows when it is closed, and `after_pagehide` tells whether the
// close is first held back for the 300 ms.
struct CloseCase {
  const char* label;
  const char* address;
  bool after_pagehide;
};

class CloseKinds : public WindowEvents, public testing::WithParamInterface<CloseCase> {};

TEST_P(CloseKinds, BlocksAndPopOutDesksGetAPagehideAndGo300MsLater) {
  start();
  const auto& c = GetParam();
  if (std::string(c.label) == "zov-window-abc") {
    open_block();
  } else {
    open_desk(c.label, "/desk");
  }
  // Desks are opened at a plain address and then moved on, so it is the page shown at the time of
  // the close that decides, not the one the window was opened with.
  backend_->start_load(c.label, std::string(kOrigin) + c.address);
  const bool refused = backend_->request_close(c.label);
  EXPECT_EQ(refused, c.after_pagehide);
  // A plain desk goes at once: the window is gone as soon as request_close() returns, and the
  // layout no longer lists it.
  if (!c.after_pagehide) {
    EXPECT_FALSE(backend_->window(c.label));
    EXPECT_TRUE(layout()->desks.empty());
    return;
  }
  EXPECT_EQ(record(c.label).evaluated, std::vector<std::string>{kPagehide});
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // One millisecond short of the delay, the close thread must still be asleep and the window still
  // there. The next millisecond completes the 300 ms.
  clock_->advance(299ms);
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  EXPECT_TRUE(backend_->window(c.label));
  clock_->advance(1ms);
  EXPECT_TRUE(backend_->wait_for([&] { return !backend_->window(c.label); }));
  // The window going and its label being let go are waited for separately, since the second may
  // come a little after the first.
  EXPECT_TRUE(backend_->wait_for([&] { return !app_->state<windows::Shell>().is_closing(c.label); }));
  auto kept = layout();
  ASSERT_TRUE(kept);
  EXPECT_TRUE(kept->desks.empty());
  EXPECT_TRUE(kept->blocks.empty());
}

// The desk cases fix how the pop-out address is recognised: with nothing before "/desk/popout" or
// with "/es", but not with the three letters of "/esp".
INSTANTIATE_TEST_SUITE_P(Cases, CloseKinds,
                         testing::Values(CloseCase{"zov-window-abc", "/window?market=BTC&id=abc", true},
                                         CloseCase{"desk-2", "/desk", false},
                                         CloseCase{"desk-2", "/es/desk/popout", true},
                                         CloseCase{"desk-2", "/desk/popout", true},
                                         CloseCase{"desk-2", "/esp/desk/popout", false}));

TEST_F(WindowEvents, ASecondCloseRequestWithinTheDelayGoesAhead) {
  start();
  open_block();
  ASSERT_TRUE(backend_->request_close("zov-window-abc"));
  // The first request was refused and began the delay. The second is let through, so the window is
  // gone at once while the first request's thread is still asleep.
  EXPECT_FALSE(backend_->request_close("zov-window-abc"));
  EXPECT_FALSE(backend_->window("zov-window-abc"));
  // The close step still ends and lets the label go.
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  clock_->advance(300ms);
  EXPECT_TRUE(backend_->wait_for([&] { return !app_->state<windows::Shell>().is_closing("zov-window-abc"); }));
}

TEST_F(WindowEvents, ALateCloseThreadLeavesANewerWindowOfTheSameLabelAlone) {
  const std::string label = "zov-window-abc";
  start();
  // Whatever fails below, no close thread is left asleep for the end of the run to wait for.
  struct WakeAtEnd {
    ManualClock& clock;
    // Runs when the body is left, also by a failed assertion, and so before the fixture's
    // destructor ends the loop.
    ~WakeAtEnd() { clock.advance(1h); }
  } wake{*clock_};
  open_block();
  // The person's close: a pagehide, and the close thread waits 300 ms.
  ASSERT_TRUE(backend_->request_close(label));
  ASSERT_TRUE(clock_->wait_for_sleepers(1));
  // Meanwhile the page closes itself: the window goes at once and its label is free again.
  auto closed = backend_->call(label, kBlockPage, "zov_close_block");
  ASSERT_TRUE(closed && closed->ok);
  ASSERT_TRUE(
      backend_->wait_for([&] { return !backend_->window(label) && !app_->state<windows::Shell>().is_closing(label); }));
  open_block();
  // Both windows carry the same label, so `order` is what tells them apart when the test looks
  // again at 300 ms.
  const int newer = record(label).order;
  // The newer window's own close begins at 100 ms; its thread waits until 400 ms.
  clock_->advance(100ms);
  ASSERT_TRUE(backend_->request_close(label));
  // The first close thread is due at 300 ms and the second at 400 ms. Both must be asleep before
  // the clock moves, or a later deadline would shift.
  ASSERT_TRUE(clock_->wait_for_sleepers(2));

  // 300 ms: the first thread's time. Waited for until its step on the main thread has run.
  const std::size_t posted = backend_->posted();
  clock_->advance(200ms);
  for (int i = 0; i < 2000 && backend_->posted() == posted; ++i) std::this_thread::sleep_for(1ms);
  ASSERT_GT(backend_->posted(), posted);
  // An empty step through the loop: once it returns, the step posted before it has run as well.
  backend_->sync([] {});
  ASSERT_TRUE(backend_->window(label));
  EXPECT_EQ(record(label).order, newer);
  EXPECT_TRUE(app_->state<windows::Shell>().is_closing(label)) << "the newer window's close is its own";

  // 400 ms: the newer window's own thread closes it.
  clock_->advance(100ms);
  EXPECT_TRUE(
      backend_->wait_for([&] { return !backend_->window(label) && !app_->state<windows::Shell>().is_closing(label); }));
}

TEST_F(WindowEvents, ADestroyedWindowTakesItsLeasesAndReportAndAReloadOnlyItsReport) {
  start();
  open_desk("desk-2", "/desk");
  const std::string account = "0x" + std::string(40, 'a');
  // Asks for the same account from any window, so the answer to "main" tells whether "desk-2"
  // still holds the lease.
  auto lease = [&](const std::string& label) {
    auto got = backend_->call(label, kDeskPage, "zov_pilot_lease", Json{{"account", account}});
    EXPECT_TRUE(got && got->ok);
    return got ? got->value : Json();
  };
  EXPECT_EQ(lease("desk-2")["held"], true);
  report("desk-2", 4, nullptr, "0123456789abcdef");
  auto& hub = app_->state<net::WsHub>();
  auto sockets = [&] {
    std::vector<std::string> owners;
    std::lock_guard lock(hub.mutex);
    for (const auto& [_, socket] : hub.sockets) owners.push_back(socket.owner);
    return owners;
  };
  {
    // The inner scope gives the mutex back before the reload, and before sockets() locks it again.
    std::lock_guard lock(hub.mutex);
    hub.sockets[1].owner = "desk-2";
    hub.sockets[2].owner = "main";
    hub.sockets[3].owner = "desk-2";
  }
  backend_->start_load("desk-2", kDeskPage);
  // The reload takes away the sockets of the page that was replaced and leaves those of "main"
  // alone.
  EXPECT_EQ(sockets(), std::vector<std::string>{"main"});
  auto& leases = app_->state<windows::Leases>();
  EXPECT_EQ(count_live_leases(leases, clock_->now()), 0u);
  EXPECT_EQ(lease("main")["held"], false);  // the reload kept the lease
  {
    std::lock_guard lock(leases.ended_mutex);
    // The reload leaves one entry under this label. Destroying the window must later remove the
    // label itself, not just empty it.
    EXPECT_EQ(leases.ended_by_label["desk-2"].size(), 1u);
  }

  report("desk-2", 4);
  {
    std::lock_guard lock(hub.mutex);
    hub.sockets[4].owner = "desk-2";  // opened by the reloaded page
  }
  auto closed = backend_->call("desk-2", kDeskPage, "zov_close_desk");
  ASSERT_TRUE(closed && closed->ok);
  ASSERT_TRUE(backend_->wait_for([&] { return !backend_->window("desk-2"); }));
  EXPECT_EQ(count_live_leases(leases, clock_->now()), 0u);
  // The same request that was turned down after the reload now succeeds, because the destroyed
  // window no longer holds the lease.
  EXPECT_EQ(lease("main")["held"], true);
  EXPECT_EQ(sockets(), std::vector<std::string>{"main"});
  {
    std::lock_guard lock(leases.ended_mutex);
    EXPECT_FALSE(leases.ended_by_label.count("desk-2"));
  }
  EXPECT_TRUE(layout()->desks.empty());
}

TEST_F(WindowEvents, StopAllReachesTheDrivingDesksMainFirst) {
  test::StderrCapture err(sandbox_ / "stderr.txt");
  start();
  // Opened and reported in an order that is neither alphabetical nor the expected one, so the
  // order in the lines below must come from the sending itself: "main", then the desks by label.
  // "desk-4" reports 0 and is left out.
  open_desk("desk-3", "/desk");
  open_desk("desk-2", "/desk");
  open_desk("desk-4", "/desk");
  report("desk-3", 5);
  report("desk-2", 1);
  report("main", 2);
  report("desk-4", 0);
  backend_->fail(Op::Eval, "page gone");
  // Evaluation is already set to fail, so a script sent now would leave a line on stderr. Finding
  // none shows that nothing was sent.
  backend_->choose_menu("zov-bots", "zov-stop-all");  // no tray yet: nothing
  EXPECT_EQ(err.text().find("Stop all"), std::string::npos);
  // Closed directly and not through go_away(), which would put the count of "main" back to 0 and
  // take it out of the driving windows.
  ASSERT_TRUE(backend_->request_close("main"));
  // Reports this old no longer count as live when "main" is closed, yet the windows that sent them
  // must still be told to stop.
  clock_->advance(1h);  // however old the report
  backend_->choose_menu("zov-bots", "zov-stop-all");
  EXPECT_NE(err.text().find("ZOV: \u00abStop all\u00bb did not reach main (page gone)\n"
                            "ZOV: \u00abStop all\u00bb did not reach desk-2 (page gone)\n"
                            "ZOV: \u00abStop all\u00bb did not reach desk-3 (page gone)\n"),
            std::string::npos)
      << err.text();
  backend_->clear_failure(Op::Eval);
  backend_->choose_menu("zov-bots", "zov-stop-all");
  // Just one script, from the second choice: the failed attempts left no trace in the record.
  EXPECT_EQ(record("desk-2").evaluated, std::vector<std::string>{kStopAll});
  EXPECT_EQ(record("desk-3").evaluated, std::vector<std::string>{kStopAll});
  EXPECT_TRUE(record("desk-4").evaluated.empty());
  backend_->choose_menu("zov-bots", "zov-nothing");
  EXPECT_EQ(record("desk-2").evaluated.size(), 1u);
}

TEST_F(WindowEvents, StopAllWithNoDrivingWindowReachesMainAlone) {
  start();
  open_desk("desk-2", "/desk");
  go_away();  // leaves main's report at 0
  backend_->choose_menu("zov-bots", "zov-stop-all");
  // Neither window drives any bots by its report, so the request falls back to "main" and is not
  // dropped. "desk-2" has sent no report and gets nothing.
  EXPECT_EQ(record("main").evaluated, std::vector<std::string>{kStopAll});
  EXPECT_TRUE(record("desk-2").evaluated.empty());
}

TEST_F(WindowEvents, QuitFromTheTraySavesOnceWithEveryWindowsPlaceAndExitsZero) {
  start();
  open_desk("desk-2", "/desk");
  go_away();
  // Going away has already saved the layout once, so counting starts here and sees only what
  // quitting writes.
  const int before = writes_->count("layout.json");
  backend_->choose_menu("zov-bots", "zov-quit");
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_EQ(writes_->count("layout.json") - before, 1);
  ASSERT_TRUE(layout());
  EXPECT_EQ(layout()->desks.size(), 1u);
  auto places = kept_places();
  EXPECT_TRUE(places.count("main"));
  EXPECT_TRUE(places.count("desk-2"));
}

TEST_F(WindowEvents, TheFrameworksExitRequestSavesTheLayoutOnce) {
  start();
  open_desk("desk-2", "/desk");
  const int before = writes_->count("layout.json");
  // Ends the application from outside, with no window closed and no tray involved, and must still
  // save the layout and the window places on the way out.
  app_->exit(0);
  EXPECT_EQ(wait_exit(), 0);
  EXPECT_EQ(writes_->count("layout.json") - before, 1);
  EXPECT_TRUE(kept_places().count("desk-2"));
}

}  // namespace
}  // namespace zov::core
