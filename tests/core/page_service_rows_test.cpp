// The dispatcher's rows of the pilot and notification commands: arguments read strictly from a page's
// call, and a refused call changes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/dispatch.h"
#include "runtime/headless/manual_clock.h"
#include "support/harness.h"
#include "windows/leases.h"
#include "windows/pace.h"

namespace zov::core {
namespace {

using namespace std::chrono_literals;
using runtime::Json;

const std::string kAlice = "0x" + std::string(40, 'a');
constexpr const char* kDesk = "https://desk.test/desk";

// Drives the commands through the headless backend as a page would, and keeps its own pointers to
// the leases and the pace so that a test can look at what a call stored, not just at its answer.
class Rows : public testing::Test {
 protected:
  // The handlers, the clock and the shared state all go in before start(), because the setup step
  // and the calls that follow rely on them.
  Rows() {
    // The access table is tested on its own; here every call reaches the dispatcher.
    harness_.app().set_access_check(
        [](const std::string&, const std::string&, const std::string&) { return std::optional<std::string>(); });
    harness_.app().set_invoke_handler(&dispatch_command);
    harness_.app().set_clock(clock_);
    harness_.app().manage(leases_);
    harness_.app().manage(pace_);
    harness_.app().set_setup([](runtime::App& app) -> base::Result<void> {
      // "other" stands for a window of no known kind. With the access check open, its refusals
      // come from the commands themselves.
      for (const char* label : {"main", "desk-2", "zov-window-a", "other"}) {
        runtime::WindowBuilder b;
        b.label = label;
        b.url = runtime::WindowUrl::external(kDesk);
        auto built = app.build_window(std::move(b));
        if (!built) return std::move(built).take_error();
      }
      return {};
    });
    // An ASSERT cannot stand in a constructor, since it expands to a return with a value, hence
    // EXPECT.
    EXPECT_TRUE(harness_.start());
  }

  // The page's answer: the result as compact JSON, or "error: " and the refusal.
  std::string call(const std::string& label, const std::string& name, const std::string& args) {
    auto parsed = base::parse_json(args);
    EXPECT_TRUE(parsed.ok()) << args;
    auto answer = harness_.backend().call(label, kDesk, name, parsed.value());
    if (!answer) return "no answer";
    if (!answer->ok) return "error: " + answer->value.get<std::string>();
    return answer->value.dump();
  }
  // Tells a refusal while reading the arguments from one by the command itself, such as "error:
  // not an account".
  static bool refused_as_argument(const std::string& answer) { return answer.starts_with("error: invalid argument `"); }
  std::size_t live_entries() {
    std::lock_guard lock(leases_->live_mutex);
    return leases_->live_by_label.size();
  }

  std::shared_ptr<runtime::headless::ManualClock> clock_ = std::make_shared<runtime::headless::ManualClock>();
  std::shared_ptr<windows::Leases> leases_ = std::make_shared<windows::Leases>();
  std::shared_ptr<windows::Pace> pace_ = std::make_shared<windows::Pace>();
  test::AppHarness harness_;
};

// The first lease gets token 1, the second window is turned down with token 0, and after the
// release the next lease gets token 2. The final check on last_token shows that the refused calls
// in between used up no number.
TEST_F(Rows, LeaseAnswersHeldThenToken) {
  const std::string args = R"({"account":")" + kAlice + R"("})";
  EXPECT_EQ(call("main", "zov_pilot_lease", args), R"({"held":true,"token":1})");
  EXPECT_EQ(call("desk-2", "zov_pilot_lease", args), R"({"held":false,"token":0})");
  EXPECT_EQ(call("desk-2", "zov_pilot_release", args), "null");
  EXPECT_EQ(call("main", "zov_pilot_release", args), "null");
  EXPECT_EQ(call("desk-2", "zov_pilot_lease", args), R"({"held":true,"token":2})");
  EXPECT_EQ(call("main", "zov_pilot_lease", R"({"account":"0x12"})"), "error: not an account");
  EXPECT_EQ(call("other", "zov_pilot_lease", args), "error: not a desk window of ZOV");
  EXPECT_TRUE(refused_as_argument(call("main", "zov_pilot_lease", R"({"account":7})")));
  EXPECT_EQ(leases_->last_token, 2u);
}

TEST_F(Rows, LiveReportsOfTheWrongShapeAreRefusedAndStoreNothing) {
  // The count must be a JSON integer that fits 32 unsigned bits: 1.0 is refused for being written
  // as a fraction, and 4294967296 is one past the largest value. Inside "words" a null is refused,
  // although a null in place of the whole object is accepted below.
  const std::string bad[] = {
      R"({})",
      R"({"live":1.5})",
      R"({"live":1.0})",
      R"({"live":-1})",
      R"({"live":4294967296})",
      R"({"live":"3"})",
      R"({"live":3,"words":{"running":5}})",
      R"({"live":3,"words":{"open":"x","quit":null}})",
      R"({"live":3,"words":"Open"})",
      R"({"live":3,"doc":12})",
  };
  for (const auto& args : bad) {
    EXPECT_TRUE(refused_as_argument(call("main", "zov_pilot_live", args))) << args;
  }
  EXPECT_EQ(live_entries(), 0u);

  // The largest 32-bit count is read without error and then stored as 999. In the next call the
  // unknown word "x" is ignored, and the missing "quit" falls back to its default text.
  EXPECT_EQ(call("main", "zov_pilot_live", R"({"live":4294967295,"words":null,"doc":null})"), "null");
  EXPECT_EQ(call("desk-2", "zov_pilot_live", R"({"live":2,"words":{"open":"Abrir","x":1},"doc":"0123456789abcdef"})"),
            "null");
  // Held until the test ends, so neither live_entries() nor another live report may follow below:
  // they would need the same mutex.
  std::lock_guard lock(leases_->live_mutex);
  EXPECT_EQ(leases_->live_by_label.at("main").count, 999u);
  const auto& desk = leases_->live_by_label.at("desk-2");
  EXPECT_EQ(desk.words.open, "Abrir");
  EXPECT_EQ(desk.words.quit, "Quit ZOV");
  EXPECT_EQ(desk.doc, "0123456789abcdef");
}

TEST_F(Rows, NotesAreReadStrictlyAndLimitedOverAllWindows) {
  for (const char* args : {R"({})", R"({"note":{"body":"b"}})", R"({"note":{"title":"t","urgent":1}})",
                           R"({"note":{"title":"t","body":false}})", R"({"note":"t"})"}) {
    EXPECT_TRUE(refused_as_argument(call("main", "zov_notify", args))) << args;
  }
  EXPECT_EQ(call("other", "zov_notify", R"({"note":{"title":"t"}})"), "error: not a window of ZOV");
  EXPECT_EQ(call("main", "zov_notify", R"({"note":{"title":" \n "}})"), "error: an empty note");
  // Refused notes leave no time behind, so they do not count towards the limit.
  EXPECT_TRUE(pace_->times.empty());

  // Six rounds from two windows make 12 notes. The 13th is refused although "main" has sent none
  // so far, which shows that the windows share one limit.
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(call("zov-window-a", "zov_notify", R"({"note":{"title":"Alert","tag":"x","urgent":true}})"), "null");
    EXPECT_EQ(call("desk-2", "zov_notify", R"({"note":{"title":"Alert","body":"b","extra":[]}})"), "null");
  }
  EXPECT_EQ(call("main", "zov_notify", R"({"note":{"title":"Alert"}})"), "error: too many notifications");
  // A minute later the earlier notes no longer count. The backend has then shown 12 + 1 = 13
  // notes; the refused one never reached it.
  clock_->advance(60s);
  EXPECT_EQ(call("main", "zov_notify", R"({"note":{"title":"Alert"}})"), "null");
  EXPECT_EQ(harness_.backend().notifications().size(), 13u);
}

}  // namespace
}  // namespace zov::core
