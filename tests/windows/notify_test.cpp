/*
 * Checks how a note from a page becomes a desktop notification: who may send it, how its text is
 * trimmed, how often it may happen, and how the JSON form is read. The tests go through zov_notify
 * with a Pace that holds the times of counted notes, then look at what the headless backend
 * recorded. Time comes from a manual clock, so the one-minute limit is tested to the millisecond
 * without waiting. The reader of a page's JSON is tested by itself, with no application running.
 */
#include "windows/notify.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "runtime/headless/manual_clock.h"
#include "support/harness.h"

namespace zov::windows {
namespace {

using namespace std::chrono_literals;
using runtime::headless::Op;

using Shown = std::pair<std::string, std::optional<std::string>>;  // title, body

// GoogleTest builds a new fixture for each test, so pace_ starts empty and no test uses up
// another's allowance. Within one test every caller shares that one Pace.
class Notify : public testing::Test {
 protected:
  Notify() {
    // The clock goes in before start(), so the application runs on manual time from the beginning.
    harness_.app().set_clock(clock_);
    EXPECT_TRUE(harness_.start());
  }
  // From a worker thread, as the dispatcher's caller is off the facility's thread too.
  base::Result<void> notify(const std::string& caller, Note note) {
    return zov_notify(harness_.app(), pace_, caller, note);
  }
  base::Result<void> notify(const std::string& title) { return notify("main", Note{title}); }
  std::vector<Shown> shown() {
    std::vector<Shown> out;
    for (const auto& n : harness_.backend().notifications()) out.emplace_back(n.title, n.body);
    return out;
  }

  std::shared_ptr<runtime::headless::ManualClock> clock_ = std::make_shared<runtime::headless::ManualClock>();
  test::AppHarness harness_;
  Pace pace_;
};

TEST_F(Notify, DeskAndBlockWindowsShowTheirNotes) {
  for (const char* caller : {"main", "desk-3", "zov-window-chart"}) {
    ASSERT_TRUE(notify(caller, Note{"Guard fired", "BTC stop at 61,200"}).ok()) << caller;
  }
  EXPECT_EQ(shown(), (std::vector<Shown>(3, Shown{"Guard fired", "BTC stop at 61,200"})));
}

TEST_F(Notify, NotesFromNoWindowOfTheApplicationOrWithoutATitleAreRefusedAndNotCounted) {
  struct Case {
    std::string caller;
    std::string title;
    std::string error;
  };
  // The error shows which check refused the note. Control characters and the ideographic space
  // U+3000 count as blank, so a title made only of them is empty.
  const std::vector<Case> cases = {
      {"other", "Price alert", "not a window of ZOV"},
      {"desk-7", "Price alert", "not a window of ZOV"},
      {"main", " \x01\t\n\x7f\u3000", "an empty note"},
      {"zov-window-a", "", "an empty note"},
  };
  for (const auto& c : cases) {
    for (int i = 0; i < 20; ++i) {
      auto r = notify(c.caller, Note{c.title, "body"});
      ASSERT_FALSE(r.ok()) << c.caller;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_TRUE(shown().empty());
  // The 80 refusals above must leave the full allowance of twelve; had even one been counted, the
  // last of these would fail.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(notify("note").ok()) << i;
}

TEST_F(Notify, TwelveNotesAMinuteOverAllWindows) {
  const std::vector<std::string> callers = {"main", "desk-2", "zov-window-a"};
  for (int i = 0; i < 12; ++i) {
    ASSERT_TRUE(notify(callers[i % 3], Note{"note " + std::to_string(i)}).ok()) << i;
    clock_->advance(1s);  // the first at 0 s, the twelfth at 11 s
  }
  // The three callers sent four notes each, yet each is refused now: the limit is on the sum, not
  // per window.
  for (const auto& caller : callers) {
    auto r = notify(caller, Note{"one too many"});
    ASSERT_FALSE(r.ok()) << caller;
    EXPECT_EQ(r.error(), "too many notifications");
  }

  clock_->advance(47s + 999ms);  // 59.999 s after the first
  EXPECT_FALSE(notify("still too many").ok()) << "refused notes are not recorded, so they do not extend the wait";
  // A note leaves the count at an age of exactly 60 s. At 60 s the note from 0 s is gone but the
  // one from 1 s is not, so one slot opens; at 61 s the next one does.
  clock_->advance(1ms);
  ASSERT_TRUE(notify("the first has aged out").ok());
  EXPECT_FALSE(notify("the slot is taken again").ok());
  clock_->advance(1s);
  EXPECT_TRUE(notify("the second has aged out").ok());
  EXPECT_EQ(shown().size(), 14u);
  // Of the 14 shown, those from 0 s and 1 s were dropped from the record; ten old times plus those
  // at 60 s and 61 s remain.
  EXPECT_EQ(pace_.times.size(), 12u);
}

TEST_F(Notify, TitlesAndBodiesAreCleanedAndCut) {
  ASSERT_TRUE(notify("main", Note{std::string(200, 'T'), std::string(500, 'b')}).ok());
  // A run of line breaks and control characters becomes a single space, and one at the end
  // disappears.
  ASSERT_TRUE(notify("main", Note{"Near\nliquidation", "ETH\r\n\x01margin 3%\t"}).ok());
  ASSERT_TRUE(notify("main", Note{"Funding", " \x02 "}).ok());
  EXPECT_EQ(shown(), (std::vector<Shown>{
                         {std::string(120, 'T'), std::string(300, 'b')},
                         {"Near liquidation", "ETH margin 3%"},
                         {"Funding", std::nullopt},  // an empty body is not set at all
                     }));
}

TEST_F(Notify, TagAndUrgentChangeNothing) {
  ASSERT_TRUE(notify("main", Note{"Alert", "", "btc", true}).ok());
  ASSERT_TRUE(notify("main", Note{"Alert", "", "btc", false}).ok());
  EXPECT_EQ(shown(), (std::vector<Shown>(2, Shown{"Alert", std::nullopt})));
}

TEST_F(Notify, TheFacilitysOwnErrorIsTheAnswerAndTheNoteStillCounts) {
  const std::string error = "GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown: no notification daemon";
  harness_.backend().fail(Op::Notify, error);
  auto r = notify("lost");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), error);
  harness_.backend().clear_failure(Op::Notify);
  // The failed note took one of the twelve places, so eleven more fit and the next is refused.
  for (int i = 0; i < 11; ++i) ASSERT_TRUE(notify("shown").ok()) << i;
  EXPECT_EQ(notify("over").error(), "too many notifications");
}

TEST(NoteReader, ReadsAPagesNote) {
  // The second argument is the path that error messages name, as in "at `note`" below.
  auto read = [](const char* json) { return read_note(*base::parse_json(json), "note"); };
  auto note = read(R"({"title":"Alert","other":[1]})");
  ASSERT_TRUE(note.ok()) << note.error();
  EXPECT_EQ(note->title, "Alert");
  EXPECT_EQ(note->body, "");
  EXPECT_FALSE(note->urgent);
  note = read(R"({"title":"A","body":"b","tag":"t","urgent":true})");
  ASSERT_TRUE(note.ok());
  EXPECT_EQ(note->body, "b");
  EXPECT_EQ(note->tag, "t");
  EXPECT_TRUE(note->urgent);

  EXPECT_EQ(read(R"({"body":"b"})").error(), "missing field `title` at `note`");
  // Optional members may be left out but not mistyped: a missing body reads as empty, while a null
  // one is refused.
  for (const char* bad : {R"({"title":5})", R"({"title":"A","body":1})", R"({"title":"A","tag":false})",
                          R"({"title":"A","urgent":"yes"})", R"({"title":"A","body":null})", R"("A")"}) {
    EXPECT_FALSE(read(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace zov::windows
