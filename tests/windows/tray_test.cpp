/*
 * Checks the tray's pure functions: which window's report supplies the words, the order of labels
 * for stopping all, and the escaping of menu text. No application runs; the reports and the
 * current time are passed in as plain values.
 */
#include "windows/tray.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace zov::windows {
namespace {

using namespace std::chrono_literals;

// A fixed time, so the ages given to entry() are exact and the results do not depend on when the
// test runs.
const TimePoint kNow = TimePoint{} + 1h;

Words words_named(const std::string& name) {
  Words w = default_words();
  w.running = name;
  return w;
}

LiveEntry entry(const std::string& name, std::uint32_t count, std::chrono::milliseconds age = 0ms) {
  // A negative age puts the report after kNow.
  return LiveEntry{words_named(name), std::nullopt, kNow - age, count};
}

struct WordsCase {
  std::vector<std::pair<std::string, LiveEntry>> reports;
  std::string running;
};

// Each report carries its own `running` text, so the text that comes out tells which report was
// chosen.
class TrayWords : public testing::TestWithParam<WordsCase> {};

TEST_P(TrayWords, ComeFromTheFirstLiveReport) {
  Leases leases;
  for (const auto& [label, e] : GetParam().reports) leases.live_by_label[label] = e;
  EXPECT_EQ(tray_words_now(leases, kNow).running, GetParam().running);
}

// "main" goes ahead of the desks, but a count of 0 passes the turn on. A report is live below 60
// s: at 59,999 ms desk-2 still wins over desk-3, at exactly 60 s it no longer does.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrayWords,
    testing::Values(WordsCase{{}, "ZOV \u00b7 your bots are running"},
                    WordsCase{{{"desk-2", entry("d2", 2)}, {"main", entry("m", 1)}}, "m"},
                    WordsCase{{{"desk-2", entry("d2", 2)}, {"main", entry("m", 0)}}, "d2"},
                    WordsCase{{{"desk-3", entry("d3", 1)}, {"desk-2", entry("d2", 1, 60s)}}, "d3"},
                    WordsCase{{{"desk-3", entry("d3", 1)}, {"desk-2", entry("d2", 1, 59999ms)}}, "d2"},
                    // only stale reports: "main" first, then by label
                    WordsCase{{{"desk-3", entry("d3", 0)}, {"desk-2", entry("d2", 4, 2h)}}, "d2"},
                    WordsCase{{{"desk-2", entry("d2", 0)}, {"main", entry("m", 3, 2h)}}, "m"},
                    // a report time after now is fresh
                    WordsCase{{{"desk-2", entry("d2", 1, -5s)}, {"main", entry("m", 1, 61s)}}, "d2"}));

TEST(StopAllLabelOrder, PutsMainFirstThenByteOrder) {
  std::vector<std::string> labels{"desk-3", "zov-window-a", "main", "desk-2", "desk", "Main"};
  std::sort(labels.begin(), labels.end(), [](const auto& a, const auto& b) { return stop_all_label_order(a, b); });
  // Only the exact "main" is special. "Main" merely sorts early because upper-case letters have
  // lower byte values, and "desk" comes before "desk-2" as its prefix.
  EXPECT_EQ(labels, (std::vector<std::string>{"main", "Main", "desk", "desk-2", "desk-3", "zov-window-a"}));
  // std::sort needs a strict order, so a label must not come before itself.
  EXPECT_FALSE(stop_all_label_order("main", "main"));
}

TEST(MenuText, DoublesEveryAmpersand) {
  EXPECT_EQ(menu_text("Open ZOV"), "Open ZOV");
  // Each ampersand is doubled by itself, so an existing pair becomes four; pairs are not taken as
  // already escaped.
  EXPECT_EQ(menu_text("A & B && C&"), "A && B &&&& C&&");
  EXPECT_EQ(menu_text(""), "");
}

}  // namespace
}  // namespace zov::windows
