/*
 * Drives the app runtime through a headless backend: tests push calls, window operations, page
 * loads and second launches into an App, then check the answers, window records and saved files
 * that come out. The app's main thread is not the test body's thread, so results are shared
 * through atomics, or read once a wait, a join or the end of the run has settled them. Handlers,
 * setup and state files are put in place before start(), because setup builds the windows and
 * windows take their kept places while being built. Tests that need the run to be over call exit()
 * and then wait_exit().
 */
#include "runtime/app.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "runtime/async.h"
#include "runtime/window_state.h"
#include "support/harness.h"

namespace zov::runtime {
namespace {

using test::AppHarness;

// Serves both as the page a window loads and as the address given with each call, so a call from
// "main" agrees with what that window shows.
constexpr const char* desk = "https://desk.test/desk";

// Returned by value so that a test can still add a size, a position or handlers before
// build_window takes it.
WindowBuilder desk_window(std::string label) {
  WindowBuilder b;
  b.label = std::move(label);
  b.url = WindowUrl::external(desk);
  return b;
}

// An app whose setup opens "main" and whose access table lets every call through.
struct Started {
  AppHarness h;
  std::atomic<int> handled{0};
  // Installs the access check, the handler and the setup, and only then starts the app. Whatever
  // the handler captures by reference must be declared before the Started object, so that it is
  // destroyed after the app.
  explicit Started(App::InvokeHandler invoke, App::AccessCheck check = nullptr) {
    // An empty optional lets the call through; a string refuses it with that text. With no check
    // passed in, check is empty and tests false, so the permissive one is used.
    h.app().set_access_check(check ? check : [](auto&, auto&, auto&) { return std::optional<std::string>(); });
    h.app().set_invoke_handler(std::move(invoke));
    // Calls are refused when no window has their label, so "main" has to be open before the first
    // call of a test.
    h.app().set_setup([](App& app) -> base::Result<void> {
      auto w = app.build_window(desk_window("main"));
      if (!w) return std::move(w).take_error();
      return {};
    });
    // ASSERT_TRUE cannot be used in a constructor, so a failed start is recorded here and the test
    // body still runs.
    EXPECT_TRUE(h.start());
  }
};

TEST(App, RefusedCallRunsNoHandlerAndAnswersOnce) {
  std::atomic<int> ran{0};
  Started s(
      [&](Call) {
        ++ran;
        return true;
      },
      [](const std::string& name, auto&, auto&) { return std::optional<std::string>("refused " + name); });
  // The check runs before the handler and its string becomes the answer: "refused " plus the
  // command's name gives "refused zov_notify", while ran stays 0.
  auto answer = s.h.backend().call("main", desk, "zov_notify");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(answer->value, Json("refused zov_notify"));
  EXPECT_EQ(ran, 0);
}

TEST(App, UnknownCommandIsRefusedAsNotFound) {
  // Returning false tells the runtime that the handler does not know the command; the runtime then
  // gives the answer itself.
  Started s([](Call) { return false; });
  auto answer = s.h.backend().call("main", desk, "zov_nope");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_NE(answer->value.get<std::string>().find("not found"), std::string::npos);
}

TEST(App, CallAnsweredFromATaskAnswersOnce) {
  std::atomic<int> sent{0};
  Started s([&](Call call) {
    // The handler returns before the call is answered, so the call moves into the task and its
    // responder lives until the task is done.
    spawn([call = std::move(call), &sent] {
      // Each attempt returns whether it was the one that answered. The first adds 1 and the two
      // late ones add 0, so the sum stays at 1.
      sent += call.responder.resolve(Json{{"from", "task"}});
      sent += call.responder.reject("late");
      sent += call.responder.resolve(nullptr);
    });
    return true;
  });
  auto answer = s.h.backend().call("main", desk, "zov_net_ping");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->value, (Json{{"from", "task"}}));
  // The answer can reach the test before the task has added the first result to sent, hence a wait
  // rather than a plain read.
  EXPECT_TRUE(s.h.backend().wait_for([&] { return sent.load() == 1; }));
}

TEST(App, CallFromAnUnknownWindowIsRefused) {
  std::atomic<int> ran{0};
  Started s([&](Call) {
    ++ran;
    return true;
  });
  // The address is the same one that passes elsewhere; only the label is wrong, so the refusal
  // comes from the missing window.
  auto answer = s.h.backend().call("ghost", desk, "zov_notify");
  ASSERT_TRUE(answer);
  EXPECT_FALSE(answer->ok);
  EXPECT_EQ(ran, 0);
}

// Builds the text without recursion: nested(3) is "[[[]]]", and nested(100000) is just 200,000
// characters.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Every backend hands the runtime the call's text; one strict reader takes it or refuses it, and
// nothing a page writes there ends the program.
TEST(App, TheCallsTextIsReadByTheStrictReader) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> refusal;  // none: the handler sees the call
  };
  // Broken JSON is refused with the reader's own reason after the prefix, while sound JSON without
  // a command gets the bare prefix. Byte positions count from 1: the byte-order mark and the bare
  // word both fail on their very first byte.
  const std::vector<Case> cases = {
      {"plain", R"({"id":1,"cmd":"zov_notify","args":{"note":{}}})", std::nullopt},
      {"no args", R"({"id":1,"cmd":"zov_notify"})", std::nullopt},
      {"deep but within bounds", R"({"cmd":"zov_notify","args":{"x":)" + nested(100) + "}}", std::nullopt},
      {"duplicate member", R"({"cmd":"zov_notify","cmd":"zov_net_set"})",
       "the call could not be read: duplicate field `cmd`"},
      {"byte-order mark", "\xEF\xBB\xBF{\"cmd\":\"zov_notify\"}", "the call could not be read: invalid json at byte 1"},
      {"1,000 deep", R"({"cmd":"zov_notify","args":{"x":)" + nested(1000) + "}}",
       "the call could not be read: json nested too deeply"},
      {"100,000 deep", R"({"cmd":"zov_close_block","args":{"x":)" + nested(100000) + "}}",
       "the call could not be read: json nested too deeply"},
      {"no command", R"({"args":{}})", "the call could not be read"},
      {"not json", "zov_notify", "the call could not be read: invalid json at byte 1"},
      {"raw bytes not Base64", R"({"cmd":"zov_notify","raw":"!!"})", "the call's bytes could not be read"},
  };
  std::atomic<int> ran{0};
  Started s([&](Call call) {
    ++ran;
    call.responder.resolve(nullptr);
    return true;
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // One app serves the whole table, so each case is judged by how much ran grows, not by its
    // total.
    const int before = ran;
    // call_text passes the text on as it stands, which lets malformed text reach the reader.
    auto answer = s.h.backend().call_text("main", desk, c.text);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->ok, !c.refusal);
    if (c.refusal) {
      EXPECT_EQ(answer->value, Json(*c.refusal));
    }
    // The handler counts before it resolves, so the count is settled by the time the answer is
    // back.
    EXPECT_EQ(ran, before + (c.refusal ? 0 : 1));
  }
}

TEST(App, AnAnswerGivenAfterTheApplicationIsGoneIsDropped) {
  // Declared outside the block so that it outlives the harness and its app, which are destroyed at
  // the closing brace.
  Responder kept;
  {
    Started s([&](Call call) {
      // Copying the responder keeps the means to answer after the Call itself is gone. Returning
      // true without answering leaves the call open.
      kept = call.responder;
      return true;
    });
    (void)s.h.backend().call("main", desk, "zov_net_info", Json::object(), std::chrono::milliseconds(1));
    ASSERT_TRUE(s.h.backend().wait_for([&] { return !kept.answered(); }));
    s.h.app().exit(0);
    ASSERT_EQ(s.h.wait_exit(), 0);
  }
  EXPECT_TRUE(kept.resolve(nullptr));  // reaches nothing, and touches nothing that has gone
}

TEST(App, RunReturnsOnlyOnceItsThreadsAndTasksHaveEnded) {
  std::atomic<bool> thread_ended{false};
  std::atomic<bool> task_ended{false};
  Started s([&](Call call) {
    // The sleep makes it likely that both jobs are still running when exit is requested. Each flag
    // is set only after it, so a run that did not wait would leave them false.
    auto job = [](std::atomic<bool>& ended) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ended = true;
    };
    // job is copied because it is local to the handler, which may have returned before the thread
    // or the task uses it. The flags belong to the test body and can be held by reference.
    call.app->start_thread([&, job] { job(thread_ended); });
    spawn([&, job] { job(task_ended); });
    call.responder.resolve(nullptr);
    return true;
  });
  ASSERT_TRUE(s.h.backend().call("main", desk, "zov_notify"));
  s.h.app().exit(0);
  ASSERT_EQ(s.h.wait_exit(), 0);
  EXPECT_TRUE(thread_ended);
  EXPECT_TRUE(task_ended);
}

TEST(App, RawBytesReachTheHandlerDecoded) {
  std::promise<std::string> got;
  Started s([&](Call call) {
    // std::get throws unless the payload holds RawBytes, so this also checks that the "raw" member
    // was not delivered as JSON.
    got.set_value(std::get<RawBytes>(call.payload).bytes);
    call.responder.resolve(nullptr);
    return true;
  });
  auto answer = s.h.backend().call_text("main", desk, R"({"cmd":"zov_notify","raw":"AP8B"})");
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok);
  // The explicit length is needed: the expected bytes begin with a zero, where a plain C string
  // would end.
  EXPECT_EQ(got.get_future().get(), std::string("\x00\xFF\x01", 3));
}

struct Counter {
  int n = 0;
};
struct Other {};

TEST(App, ManagedStateIsFoundByType) {
  AppHarness h;
  // State can be registered and looked up without starting the app.
  h.app().manage(std::make_shared<Counter>(Counter{7}));
  EXPECT_EQ(h.app().state<Counter>().n, 7);
  // Other was not registered, and try_state reports that with a null pointer instead of ending the
  // program.
  EXPECT_EQ(h.app().try_state<Other>(), nullptr);
}

TEST(AppDeathTest, SecondRegistrationOfATypeIsFatal) {
  // EXPECT_EXIT runs the block in a child process, so the fatal exit does not end the test run.
  // The harness is built inside the block to belong to that child. Both the exit code and the text
  // on stderr must match.
  EXPECT_EXIT(
      {
        AppHarness h;
        h.app().manage(std::make_shared<Counter>());
        h.app().manage(std::make_shared<Counter>());
      },
      testing::ExitedWithCode(101), "state managed twice");
}

TEST(App, HandOverRunsOnTheMainThread) {
  Started s([](Call) { return true; });
  std::atomic<bool> on_main{false};
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    // Success here does not show that the work has run, so the test waits for ran after the join.
    ASSERT_TRUE(s.h.app().run_on_main_thread([&] {
      // on_main is stored before ran, so whoever sees ran set also sees the final on_main.
      on_main = s.h.app().on_main_thread();
      ran = true;
    }));
  });
  worker.join();
  EXPECT_TRUE(s.h.backend().wait_for([&] { return ran.load(); }));
  EXPECT_TRUE(on_main);
  EXPECT_FALSE(s.h.app().on_main_thread());
}

TEST(App, WindowOperationsFromAWorkerRunOnTheMainThread) {
  Started s([](Call) { return true; });
  std::thread worker([&] {
    auto w = s.h.app().build_window(desk_window("desk-2"));
    ASSERT_TRUE(w);
    ASSERT_TRUE((*w)->set_title("Hello"));
  });
  worker.join();
  // The record is read straight after the join, so both operations must have taken effect before
  // they returned to the worker.
  auto rec = s.h.backend().window("desk-2");
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->title, "Hello");
}

TEST(App, FailedBuildLeavesNoWindow) {
  Started s([](Call) { return true; });
  // Set after the start, so that the window built by setup is not the one that fails.
  s.h.backend().fail(headless::Op::CreateWindow, "no display");
  auto w = s.h.app().build_window(desk_window("desk-2"));
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "no display");
  EXPECT_EQ(s.h.app().window("desk-2"), nullptr);
}

// The engine reports every step of a top-level load; the page-load handler hears only of a load that
// replaced the page, whatever else began, failed or ended on the way.
TEST(App, OnlyALoadThatReplacesThePageIsAPageLoad) {
  using Step = void (headless::HeadlessBackend::*)(const std::string& label, const std::string& url);
  // Pointers to member functions let each case list its engine steps as data, to be replayed in
  // order by one loop.
  const Step Begin = &headless::HeadlessBackend::begin_load, Commit = &headless::HeadlessBackend::commit_load,
             Fail = &headless::HeadlessBackend::fail_load, Finish = &headless::HeadlessBackend::finish_load;
  struct Case {
    const char* name;
    std::vector<std::pair<Step, std::string>> steps;
    std::vector<std::string> heard;
  };
  const std::string a = "https://desk.test/a", b = "https://desk.test/b";
  // "started" is due once a load commits, and "finished" only if that load then ends without
  // failing. In the takeover case a begins but b commits, so nothing is heard of a. A load that
  // fails after its commit has been heard as started, and its Finish stays silent.
  const std::vector<Case> cases = {
      {"refused, dropped or blocked before a document came", {{Begin, a}, {Fail, a}, {Finish, a}}, {}},
      {"a new document", {{Begin, a}, {Commit, a}, {Finish, a}}, {"started " + a, "finished " + a}},
      {"a load taken over by the next one",
       {{Begin, a}, {Begin, b}, {Commit, b}, {Finish, b}},
       {"started " + b, "finished " + b}},
      {"a document that failed after it replaced the page",
       {{Begin, a}, {Commit, a}, {Fail, a}, {Finish, a}},
       {"started " + a}},
      {"a failed load after a finished one",
       {{Begin, a}, {Commit, a}, {Finish, a}, {Begin, b}, {Fail, b}, {Finish, b}},
       {"started " + a, "finished " + a}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> heard;  // written on the main thread, read once the backend waited for it
    // Each case gets a fresh app, declared after heard so that the page-load handler's reference
    // stays valid until the app is gone.
    AppHarness h;
    h.app().set_setup([&](App& app) -> base::Result<void> {
      WindowBuilder builder = desk_window("main");
      // The handler goes on the builder, before the window exists, which is why this test writes
      // its own setup instead of using Started.
      builder.handlers.on_page_load = [&](Window&, PageLoad event, const std::string& url) {
        heard.push_back((event == PageLoad::Started ? "started " : "finished ") + url);
      };
      auto w = app.build_window(std::move(builder));
      if (!w) return std::move(w).take_error();
      return {};
    });
    ASSERT_TRUE(h.start());
    auto& backend = h.backend();
    for (const auto& [step, url] : c.steps) (backend.*step)("main", url);  // each waits for the main thread
    EXPECT_EQ(heard, c.heard);
  }
}

TEST(App, WindowStateIsRestoredByLabel) {
  AppHarness h;
  std::filesystem::create_directories(h.config_dir());
  // A place lists x, y, width, height, maximized and fullscreen. The file must be there before
  // start(), because the windows built in setup look up their labels in it.
  ASSERT_TRUE(write_window_state(h.config_dir() / window_state_file,
                                 {{"desk-2", WindowPlace{100, 50, 1200, 700, false, false}},
                                  {"far", WindowPlace{90000, 90000, 800, 600, true, false}}}));
  h.app().set_setup([](App& app) -> base::Result<void> {
    (void)app.build_window(desk_window("main"));
    (void)app.build_window(desk_window("desk-2"));
    (void)app.build_window(desk_window("far"));
    return {};
  });
  ASSERT_TRUE(h.start());
  auto d2 = h.backend().window("desk-2");
  ASSERT_TRUE(d2);
  EXPECT_EQ(d2->inner_size, (Size{1200, 700}));
  EXPECT_EQ(d2->position, (Position{100, 50}));
  auto main = h.backend().window("main");
  EXPECT_FALSE(main->inner_size);  // nothing kept for it
  auto far = h.backend().window("far");
  EXPECT_FALSE(far->position);  // no monitor holds that place
  // Only the unreachable position is dropped; the rest of the entry still counts, so the window
  // comes back maximised.
  EXPECT_TRUE(far->maximized);
}

TEST(App, WindowStateIsSavedAtExit) {
  AppHarness h;
  h.app().set_setup([](App& app) -> base::Result<void> {
    auto b = desk_window("main");
    b.inner_size = Size{1440, 900};
    b.position = Position{10, 20};
    (void)app.build_window(std::move(b));
    return {};
  });
  ASSERT_TRUE(h.start());
  // Nothing here asks for a save; ending the run has to write the file, which is read only after
  // wait_exit().
  h.app().exit(0);
  EXPECT_EQ(h.wait_exit(), 0);
  auto kept = read_window_state(h.config_dir() / window_state_file);
  // Checked first because operator[] on the map would quietly insert an empty entry for a missing
  // label.
  ASSERT_TRUE(kept.count("main"));
  EXPECT_EQ(kept["main"], (WindowPlace{10, 20, 1440, 900, false, false}));
}

TEST(App, AHiddenWindowIsKeptAndShownWhereItLastStoodOnTheScreen) {
  Started s([](Call) { return true; });
  auto& backend = s.h.backend();
  auto main = s.h.app().window("main");
  const WindowPlace stood{302, 240, 1100, 760, false, false};
  // Moves the window in the backend, not through the app, so the app has to ask where it stands
  // when it is hidden.
  backend.place_window("main", stood);
  ASSERT_TRUE(main->hide());
  // Hidden again (a second away), it must not take the platform's placement for its own.
  ASSERT_TRUE(main->hide());
  // While hidden, the backend has no position to give, so the place saved next can only be the one
  // remembered from the first hide.
  EXPECT_FALSE(backend.window("main")->position);
  ASSERT_TRUE(s.h.app().save_window_state());
  EXPECT_EQ(read_window_state(s.h.config_dir() / window_state_file)["main"], stood);

  ASSERT_TRUE(main->show());
  // Showing the window puts it back at the remembered place and size.
  EXPECT_EQ(backend.window("main")->position, (Position{302, 240}));
  EXPECT_EQ(backend.window("main")->inner_size, (Size{1100, 760}));
  // Once shown, where it stands is what counts again.
  const WindowPlace moved{10, 20, 800, 600, false, false};
  backend.place_window("main", moved);
  ASSERT_TRUE(s.h.app().save_window_state());
  EXPECT_EQ(read_window_state(s.h.config_dir() / window_state_file)["main"], moved);
}

TEST(App, AWindowKeptMaximisedWithNoSizeComesBackMaximised) {
  AppHarness h;
  std::filesystem::create_directories(h.config_dir());
  // A width and height of 0 mean that no size was kept. The position is then ignored as well, even
  // though 0, 0 would be a valid one, while the maximised flag still applies.
  ASSERT_TRUE(write_window_state(
      h.config_dir() / window_state_file,
      {{"main", WindowPlace{0, 0, 0, 0, true, false}}, {"plain", WindowPlace{0, 0, 0, 0, false, false}}}));
  h.app().set_setup([](App& app) -> base::Result<void> {
    (void)app.build_window(desk_window("main"));
    (void)app.build_window(desk_window("plain"));
    return {};
  });
  ASSERT_TRUE(h.start());
  auto main = h.backend().window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->maximized);
  EXPECT_FALSE(main->inner_size);
  EXPECT_FALSE(main->position);
  EXPECT_FALSE(h.backend().window("plain")->inner_size) << "an empty entry gives nothing";
}

TEST(WindowState, IsReadByTheStrictReader) {
  test::Sandbox box;
  const std::string place = R"({"x":1,"y":2,"width":300,"height":200,"maximized":false,"fullscreen":false})";
  box.write("ok.json", R"({"main":)" + place + "}");
  box.write("twice.json", R"({"main":)" + place + R"(,"main":)" + place + "}");
  box.write("bom.json", "\xEF\xBB\xBF{\"main\":" + place + "}");
  std::filesystem::create_directories(box / "dir.json");
  EXPECT_EQ(read_window_state(box / "ok.json").count("main"), 1u);
  // A repeated label, a byte-order mark, a directory and a missing file all read as an empty
  // state, with no partial result: the first "main" in twice.json does not survive.
  for (const char* name : {"twice.json", "bom.json", "dir.json", "missing.json"})
    EXPECT_TRUE(read_window_state(box / name).empty()) << name;
}

TEST(App, SecondInstanceDeliversASingleDeepLinkFirst) {
  AppHarness h;
  std::vector<std::string> seen;
  h.app().listen("deep-link://new-url", [&](const std::string& payload) { seen.push_back("link " + payload); });
  h.app().set_second_instance([&](App&, std::vector<std::string> argv, std::string) {
    seen.push_back("second " + std::to_string(argv.size()));
  });
  ASSERT_TRUE(h.start());
  // A single argument after the program's name that is a zov address is also announced as a link,
  // before the second-instance handler runs. The scheme matches in either case and the address is
  // passed on unchanged, as a JSON array.
  h.backend().launch_second({"zov", "ZOV://wallet?x=1"});
  h.backend().launch_second({"zov", "zov://a", "more"});
  h.backend().launch_second({"zov", "zov://[x]"});  // not an address
  // The first launch adds two entries. The second has two arguments and the third a malformed
  // address, so each adds only its "second" entry: 2 + 1 + 1 = 4.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], "link [\"ZOV://wallet?x=1\"]");
  EXPECT_EQ(seen[1], "second 2");
  EXPECT_EQ(seen[2], "second 3");
  EXPECT_EQ(seen[3], "second 2");
}

TEST(App, ASecondLaunchHandsOverAndEndsWithZero) {
  AppHarness h;
  h.backend().set_first_instance(false);
  bool setup_ran = false;
  h.app().set_setup([&](App&) -> base::Result<void> {
    setup_ran = true;
    return {};
  });
  // run() is called directly on the test's thread, since a launch that is not the first returns
  // without entering setup.
  EXPECT_EQ(h.app().run({}), 0);
  EXPECT_FALSE(setup_ran);
}

TEST(App, ExitRaisesExitRequestedOnceThenEnds) {
  AppHarness h;
  std::vector<RunEvent> events;
  ASSERT_TRUE(h.start([&](App&, RunEvent e) { events.push_back(e); }));
  h.app().exit(0);
  // A second request neither replaces the exit code 0 nor raises ExitRequested again.
  h.app().exit(3);
  EXPECT_EQ(h.wait_exit(), 0);
  EXPECT_EQ(events, (std::vector<RunEvent>{RunEvent::Ready, RunEvent::ExitRequested, RunEvent::Exit}));
}

}  // namespace
}  // namespace zov::runtime
