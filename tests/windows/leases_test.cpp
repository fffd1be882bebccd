/*
 * Exercises the two records a Leases value keeps: which desk window holds the lease on an account,
 * and the latest live report of a window. Lease tests go through zov_pilot_lease and
 * zov_pilot_release and compare held flags and tokens; report tests call take_live_report and
 * end_live_report, then read the stored state back through entry(). Tests that need a Leases build
 * a fresh one, so tokens start at 1 and no label is known yet. The report functions take the time
 * as an argument, while the PilotLive fixture runs the command inside an application with a manual
 * clock.
 */
#include "windows/leases.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

#include "runtime/headless/manual_clock.h"
#include "support/harness.h"

namespace zov::windows {
namespace {

using namespace std::chrono_literals;

const std::string kAlice = "0x" + std::string(40, 'a');
const std::string kBob = "0x00112233445566778899aabbccddeeff00112233";
// One hour past the clock's zero leaves room for report times before it: the oldest one used, kT0
// - 1h, is exactly zero and not negative.
const TimePoint kT0 = TimePoint(1h);

// Adding 10 keeps the number at two digits for n from 0 to 89, and the cut from the left fixes the
// length whatever the number's width. doc_id(1) ends in 11 and doc_id(9) in 19, so the ids differ
// and hold digits alone, which doc_of accepts.
std::string doc_id(int n) {
  std::string id = "00000000000000" + std::to_string(10 + n);
  return id.substr(id.size() - kDocIdLength);
}

// Asks for a lease where the command itself must succeed. A lease held by another window is still
// a success, with held false, so a failure here means a refused caller or account; the test then
// records it and goes on with an empty reply.
LeaseReply lease(Leases& leases, const std::string& caller, const std::string& account) {
  auto got = zov_pilot_lease(leases, caller, account);
  EXPECT_TRUE(got.ok()) << got.error();
  return got.ok() ? got.value() : LeaseReply{};
}

// Hands back a copy made under the lock, so what a test inspects stays unchanged when a later
// report replaces the entry. No entry gives nullopt, which tests compare against directly.
std::optional<LiveEntry> entry(Leases& leases, const std::string& label) {
  std::lock_guard lock(leases.live_mutex);
  auto found = leases.live_by_label.find(label);
  if (found == leases.live_by_label.end()) return std::nullopt;
  return found->second;
}

TEST(AccountOf, TakesTrimmedAddressesInSmallLettersAndNothingElse) {
  struct Case {
    std::string text;
    std::optional<std::string> account;
  };
  // The refused texts each break one rule. The one with an inner space and the one of 42 letters
  // have the full length of 42, so they fail on their characters and not on their size. The
  // accepted one shows that trimming also covers the wide space U+3000 and that a capital X in the
  // prefix is lowered too.
  const std::vector<Case> cases = {
      {kBob, kBob},
      {" \t0X00112233445566778899AABBCCDDEEFF00112233\n\u3000", kBob},
      {"0x" + std::string(41, 'a'), std::nullopt},
      {"0x" + std::string(39, 'a'), std::nullopt},
      {"00" + std::string(40, 'a'), std::nullopt},
      {std::string(42, 'a'), std::nullopt},
      {"0x" + std::string(39, 'a') + "g", std::nullopt},
      {"0x" + std::string(20, 'a') + " " + std::string(19, 'a'), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(account_of(c.text), c.account) << c.text;
}

TEST(DocOf, TakesSixteenSmallHexDigitsOnly) {
  EXPECT_EQ(doc_of(std::string("0123456789abcdef")), "0123456789abcdef");
  // Unlike account_of, nothing is trimmed or lowered here: capitals are refused, and so is a text
  // of 16 characters that starts with a space.
  for (const char* bad :
       {"0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0", "0123456789abcdeg", " 123456789abcdef", ""}) {
    EXPECT_EQ(doc_of(std::string(bad)), std::nullopt) << bad;
  }
  EXPECT_EQ(doc_of(std::nullopt), std::nullopt);
}

TEST(RequireDeskWindow, PassesMainAndSecondaryDesksOnly) {
  for (const char* label : {"main", "desk-2", "desk-4"}) {
    auto got = require_desk_window(label);
    ASSERT_TRUE(got.ok()) << label;
    EXPECT_EQ(got.value(), label);
  }
  // Labels are compared with their case, and the secondary desks end at 4, so both "Main" and
  // "desk-5" are refused.
  for (const char* label : {"zov-window-a", "desk-5", "Main", "other", ""}) {
    auto got = require_desk_window(label);
    ASSERT_FALSE(got.ok()) << label;
    EXPECT_EQ(got.error(), "not a desk window of ZOV");
  }
}

TEST(PilotLease, AskingAgainKeepsTheToken) {
  Leases leases;
  EXPECT_EQ(lease(leases, "main", kAlice), (LeaseReply{true, 1}));
  EXPECT_EQ(lease(leases, "main", kAlice), (LeaseReply{true, 1}));
  // Tokens come from one counter shared by all accounts, so the first lease on a second account
  // gets 2 and not 1.
  EXPECT_EQ(lease(leases, "main", kBob), (LeaseReply{true, 2}));
}

TEST(PilotLease, AnotherWindowWaitsUntilTheHolderReleases) {
  Leases leases;
  const LeaseReply held = lease(leases, "main", kAlice);
  // A refused window gets token 0, which is no holder's token, since the first one given out is 1.
  EXPECT_EQ(lease(leases, "desk-2", kAlice), (LeaseReply{false, 0}));

  // The call succeeds but must leave the lease alone; the next line proves it, as main still gets
  // its old token back.
  ASSERT_TRUE(zov_pilot_release(leases, "desk-2", kAlice).ok()) << "a release by the wrong window is silent";
  EXPECT_EQ(lease(leases, "main", kAlice), held);

  ASSERT_TRUE(zov_pilot_release(leases, "main", kAlice).ok());
  const LeaseReply next = lease(leases, "desk-2", kAlice);
  EXPECT_TRUE(next.held);
  // A lease that changes hands gets a higher token, so work done under the earlier holder's token
  // can be told from the new holder's.
  EXPECT_GT(next.token, held.token);
  EXPECT_EQ(lease(leases, "main", kAlice), (LeaseReply{false, 0}));
  EXPECT_TRUE(zov_pilot_release(leases, "main", kBob).ok()) << "releasing a lease nobody holds";
}

TEST(PilotLease, CapitalsAndSpacesNameTheSameLease) {
  Leases leases;
  const LeaseReply held = lease(leases, "main", kBob);
  EXPECT_EQ(lease(leases, "desk-3", "  0X00112233445566778899AABBCCDDEEFF00112233 "), (LeaseReply{false, 0}));
  ASSERT_TRUE(zov_pilot_release(leases, "main", " 0x00112233445566778899AABBCCDDEEFF00112233").ok());
  EXPECT_GT(lease(leases, "desk-3", kBob).token, held.token);
  // One key in small letters shows that the account is normalized before the map is searched. With
  // raw text as the key, the spellings above would make separate leases and two windows could hold
  // the same account.
  ASSERT_EQ(leases.by_account.size(), 1u);
  EXPECT_EQ(leases.by_account.begin()->first, kBob);
}

TEST(PilotLease, RefusesOtherCallersAndMalformedAccounts) {
  Leases leases;
  // The unary plus turns both lambdas into plain function pointers of one type, which the braced
  // list needs to loop over them. Each wraps its command's result as an optional error, because
  // the two commands return different result types.
  for (auto* command : {+[](Leases&l, std::string_view c, std::string_view a) -> std::optional<std::string> {
                          auto r = zov_pilot_lease(l, c, a);
                          return r ? std::nullopt : std::optional(r.error());
                        },
                        +[](Leases&l, std::string_view c, std::string_view a) -> std::optional<std::string> {
                          auto r = zov_pilot_release(l, c, a);
                          return r ? std::nullopt : std::optional(r.error());
                        }}) {
    EXPECT_EQ(command(leases, "zov-window-a", kAlice), "not a desk window of ZOV");
    // Both arguments are bad here, so the error tells which check runs first: a caller that is no
    // desk window learns nothing about the account.
    EXPECT_EQ(command(leases, "desk-9", "not even an account"), "not a desk window of ZOV") << "the window first";
    EXPECT_EQ(command(leases, "main", "0x" + std::string(41, 'a')), "not an account");
    EXPECT_EQ(command(leases, "main", std::string(40, 'a')), "not an account");
  }
  // A refusal must happen before any state changes: no account entry appears and no token is used
  // up.
  EXPECT_TRUE(leases.by_account.empty());
  EXPECT_EQ(leases.last_token, 0u);
}

TEST(PilotLease, AReloadKeepsTheWindowsLeases) {
  Leases leases;
  const LeaseReply held = lease(leases, "desk-2", kAlice);
  ASSERT_TRUE(take_live_report(leases, "desk-2", 2, std::nullopt, doc_id(1), kT0));
  // Ending the report stands for the page going away during a reload. Leases belong to the
  // window's label and not to its document, so the token survives and another desk is still turned
  // away.
  ASSERT_TRUE(end_live_report(leases, "desk-2"));
  EXPECT_EQ(lease(leases, "desk-2", kAlice), held);
  EXPECT_EQ(lease(leases, "main", kAlice), (LeaseReply{false, 0}));
}

TEST(PilotLease, RacingWindowsGetOneHolderAndDistinctTokens) {
  Leases leases;
  const std::vector<std::string> labels = {"main", "desk-2", "desk-3", "desk-4"};
  // Sized before the threads start, so each thread writes to its own element and the vector never
  // moves. The replies are read after all the joins.
  std::vector<LeaseReply> replies(labels.size());
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < labels.size(); ++i) {
    // The index is captured by value because the loop goes on changing it while the threads run;
    // the rest is shared by reference and outlives them thanks to the joins.
    callers.emplace_back([&, i] { replies[i] = zov_pilot_lease(leases, labels[i], kAlice).value(); });
  }
  for (auto& t : callers) t.join();
  int held = 0;
  for (const auto& r : replies) held += r.held ? 1 : 0;
  EXPECT_EQ(held, 1);
  // The three losers must not use up tokens, so the counter stands at 1 whichever window wins.
  EXPECT_EQ(leases.last_token, 1u);
}

TEST(LiveReport, IsStoredWithTheCountCappedAndTheTimeItWasTaken) {
  Leases leases;
  struct Case {
    std::uint32_t live;
    std::uint32_t stored;
  };
  // Counts above 999 are stored as 999, up to the largest 32-bit value, and the report is still
  // taken.
  for (const Case c : {Case{0, 0}, Case{3, 3}, Case{999, 999}, Case{1000, 999}, Case{4294967295u, 999}}) {
    ASSERT_TRUE(take_live_report(leases, "desk-2", c.live, std::nullopt, std::nullopt, kT0));
    auto e = entry(leases, "desk-2");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->count, c.stored) << c.live;
    EXPECT_EQ(e->at, kT0);
    EXPECT_EQ(e->doc, std::nullopt);
  }
}

TEST(LiveReport, WordsAreCleanedAndEmptyOnesTakeTheDefault) {
  Leases leases;
  Words first = default_words();
  first.running = "Robots at work";
  ASSERT_TRUE(take_live_report(leases, "main", 1, first, std::nullopt, kT0));
  EXPECT_EQ(entry(leases, "main")->words.running, "Robots at work");

  Words given;
  // The newline between the words ends up as a single space, while the control characters and
  // spaces at both ends vanish, leaving "Ouvrir ZOV".
  given.open = "  \x01Ouvrir\nZOV\x7f ";
  given.running = "\t\x02 ";  // cleans to nothing: the default, not the earlier word
  given.quit = std::string(60, 'q');
  given.awayBody = std::string(400, 'b');
  given.awayTitle = std::string(130, 't');
  ASSERT_TRUE(take_live_report(leases, "main", 1, given, std::nullopt, kT0));
  // Starting from the defaults also covers stopAll, which the report left empty. The long words
  // are cut to their own limits: 60 to 48 for quit, 130 to 120 for awayTitle and 400 to 300 for
  // awayBody.
  Words expected = default_words();
  expected.open = "Ouvrir ZOV";
  expected.quit = std::string(48, 'q');
  expected.awayTitle = std::string(120, 't');
  expected.awayBody = std::string(300, 'b');
  EXPECT_EQ(entry(leases, "main")->words, expected);
}

// A report with no words at all differs from one with empty words: the first keeps what the
// window's entry already has, the second falls back to the defaults word by word.
TEST(LiveReport, WithoutWordsKeepsTheWindowsEarlierWords) {
  Leases leases;
  ASSERT_TRUE(take_live_report(leases, "desk-2", 1, std::nullopt, std::nullopt, kT0));
  EXPECT_EQ(entry(leases, "desk-2")->words, default_words());

  Words mine = default_words();
  mine.stopAll = "Alle Bots stoppen";
  ASSERT_TRUE(take_live_report(leases, "desk-2", 2, mine, std::nullopt, kT0));
  ASSERT_TRUE(take_live_report(leases, "desk-2", 3, std::nullopt, std::nullopt, kT0 + 1s));
  EXPECT_EQ(entry(leases, "desk-2")->words, mine);
  EXPECT_EQ(entry(leases, "desk-3"), std::nullopt) << "another window's words are not taken";
  ASSERT_TRUE(take_live_report(leases, "desk-3", 1, std::nullopt, std::nullopt, kT0));
  EXPECT_EQ(entry(leases, "desk-3")->words, default_words());
}

TEST(LiveReport, AnInvalidDocumentIdIsStoredAsNoneAndNeverRefused) {
  Leases leases;
  const std::string upper = "0123456789ABCDEF";
  // Capitals make the id invalid, so the report counts as one without an id. It is still stored,
  // since refusing it would lose the count.
  ASSERT_TRUE(take_live_report(leases, "main", 2, std::nullopt, upper, kT0));
  EXPECT_EQ(entry(leases, "main")->doc, std::nullopt);
  EXPECT_TRUE(end_live_report(leases, "main"));
  EXPECT_TRUE(leases.ended_by_label.empty()) << "an entry without an id ends no document";
  EXPECT_TRUE(take_live_report(leases, "main", 2, std::nullopt, upper, kT0));
}

TEST(LiveReport, ALateReportOfAnEndedDocumentChangesNothing) {
  Leases leases;
  const std::string old_doc = doc_id(1), new_doc = doc_id(2);
  ASSERT_TRUE(take_live_report(leases, "main", 4, std::nullopt, old_doc, kT0));
  ASSERT_TRUE(end_live_report(leases, "main"));
  EXPECT_EQ(entry(leases, "main"), std::nullopt);

  // After a reload, a report sent by the old page can arrive late. Its id is on the window's ended
  // list, so it is refused and cannot bring the removed entry back.
  EXPECT_FALSE(take_live_report(leases, "main", 9, std::nullopt, old_doc, kT0 + 1s));
  EXPECT_EQ(entry(leases, "main"), std::nullopt);

  ASSERT_TRUE(take_live_report(leases, "main", 5, std::nullopt, new_doc, kT0 + 2s));
  // The ended list is consulted even when a newer document has an entry, so the late count of 9
  // must not overwrite the 5, nor the time.
  EXPECT_FALSE(take_live_report(leases, "main", 9, std::nullopt, old_doc, kT0 + 3s));
  auto e = entry(leases, "main");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->count, 5u);
  EXPECT_EQ(e->doc, new_doc);
  EXPECT_EQ(e->at, kT0 + 2s);

  EXPECT_TRUE(take_live_report(leases, "desk-2", 1, std::nullopt, old_doc, kT0)) << "ended per window";
  // A report without an id cannot be matched against the ended list, so it is taken, and the
  // document id stored before is cleared and not kept.
  EXPECT_TRUE(take_live_report(leases, "main", 6, std::nullopt, std::nullopt, kT0 + 4s));
  EXPECT_EQ(entry(leases, "main")->doc, std::nullopt) << "a report replaces the entry whole";
}

TEST(LiveReport, OnlyTheLastEightEndedDocumentsAreRemembered) {
  Leases leases;
  // Nine documents end, one more than is remembered, so the oldest, doc_id(1), drops out. Ids 2 to
  // 9 are still refused, and the last line shows that the forgotten one is accepted again.
  for (int reload = 1; reload <= 9; ++reload) {
    ASSERT_TRUE(take_live_report(leases, "desk-2", 1, std::nullopt, doc_id(reload), kT0));
    ASSERT_TRUE(end_live_report(leases, "desk-2"));
  }
  EXPECT_EQ(leases.ended_by_label["desk-2"].size(), 8u);
  for (int doc = 2; doc <= 9; ++doc) {
    EXPECT_FALSE(take_live_report(leases, "desk-2", 1, std::nullopt, doc_id(doc), kT0)) << doc;
  }
  EXPECT_TRUE(take_live_report(leases, "desk-2", 1, std::nullopt, doc_id(1), kT0));
}

TEST(LiveReport, EndingWithoutAnEntryRecordsNothing) {
  Leases leases;
  EXPECT_FALSE(end_live_report(leases, "main"));
  EXPECT_TRUE(leases.ended_by_label.empty());
}

TEST(LiveReport, IsLiveForAMinuteAndOnlyWithBots) {
  struct Case {
    std::uint32_t count;
    TimePoint at;
    bool live;
  };
  // The limit is exclusive: an age of 59999 ms is live and one of exactly 60 s is not. A count of
  // zero is not live even when fresh.
  const std::vector<Case> cases = {
      {1, kT0, true},  {999, kT0 - 59999ms, true}, {3, kT0 - 60s, false}, {3, kT0 - 1h, false},
      {0, kT0, false}, {2, kT0 + 5min, true},  // a report time after now counts as age 0
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_live(LiveEntry{default_words(), std::nullopt, c.at, c.count}, kT0), c.live)
        << c.count << " at " << (c.at - kT0).count();
  }
}

TEST(Words, ReadFromAPageObject) {
  // The second argument names the value in error messages, which is why the last check finds the
  // path `words.stopAll`. The parse result is used unchecked, so the texts given here must be
  // valid JSON.
  auto read = [](const char* json) { return read_words(*base::parse_json(json), "words"); };
  auto words = read(R"({"open":"Öffnen","awayBody":"b","other":5})");
  ASSERT_TRUE(words.ok()) << words.error();
  EXPECT_EQ(words->open, "Öffnen");
  EXPECT_EQ(words->awayBody, "b");
  EXPECT_EQ(words->quit, "") << "a missing member is empty until the report is cleaned";

  // A null is refused although a missing member is allowed, and a value that is no object fails as
  // a whole. Unknown members, like "other" above, are ignored whatever their type.
  for (const char* bad : {R"({"running":5})", R"({"quit":null})", R"({"open":["x"]})", R"("words")", "[]"}) {
    EXPECT_FALSE(read(bad).ok()) << bad;
  }
  EXPECT_EQ(read(R"({"stopAll":true})").error(), "invalid type: boolean `true`, expected a string at `words.stopAll`");
}

TEST(Words, TheDefaultsAreTheShellsEnglish) {
  const Words d = default_words();
  EXPECT_EQ(d.open, "Open ZOV");
  EXPECT_EQ(d.stopAll, "Stop all bots");
  EXPECT_EQ(d.quit, "Quit ZOV");
  // The middle dot is spelled as its two UTF-8 bytes, so the comparison does not depend on how the
  // compiler reads the source.
  EXPECT_EQ(d.running, "ZOV \xc2\xb7 your bots are running");
  EXPECT_EQ(d.awayTitle, "Your bots keep running");
  EXPECT_EQ(d.awayBody, "ZOV runs them while your computer is on. Open or quit ZOV from its icon.");
}

// The command as the dispatcher runs it: on the main thread, timed by the application's clock.
class PilotLive : public testing::Test {
 protected:
  // The clock goes in before the application starts, so nothing that runs from the start on sees
  // another time.
  PilotLive() {
    harness_.app().set_clock(clock_);
    EXPECT_TRUE(harness_.start());
  }
  base::Result<void> live(const std::string& caller, std::uint32_t count) {
    base::Result<void> out;
    // The lambda fills a local by reference that is returned right after, which relies on sync
    // finishing the work before it returns.
    harness_.backend().sync([&] { out = zov_pilot_live(harness_.app(), leases_, caller, count, std::nullopt, {}); });
    return out;
  }

  std::shared_ptr<runtime::headless::ManualClock> clock_ = std::make_shared<runtime::headless::ManualClock>();
  test::AppHarness harness_;
  Leases leases_;
};

TEST_F(PilotLive, TakesTheReportTimeFromTheApplicationsClock) {
  clock_->advance(90s);
  ASSERT_TRUE(live("desk-2", 3).ok());
  EXPECT_EQ(entry(leases_, "desk-2")->at, runtime::Clock::TimePoint(90s));
  EXPECT_TRUE(is_live(*entry(leases_, "desk-2"), clock_->now()));
  // The report was taken at 90 s and the clock now shows 150 s, so its age is exactly the 60 s at
  // which it stops being live.
  clock_->advance(60s);
  EXPECT_FALSE(is_live(*entry(leases_, "desk-2"), clock_->now()));
}

TEST_F(PilotLive, RefusesBlockWindowsAndStoresNothing) {
  auto r = live("zov-window-chart", 3);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "not a desk window of ZOV");
  EXPECT_TRUE(leases_.live_by_label.empty());
}

}  // namespace
}  // namespace zov::windows
