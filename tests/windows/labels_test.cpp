/*
 * Covers the path from a window label to its kind and back, and the bookkeeping that keeps two
 * windows from taking one label. The first tests work on plain strings. The later ones share a
 * running shell, where a label is unavailable while it is reserved, marked as closing or in use by
 * a window. Reservations last until released, so each test's steps depend on the ones before.
 */
#include "windows/labels.h"

#include <gtest/gtest.h>

#include <barrier>
#include <thread>

#include "shell_app.h"

namespace zov::windows {
namespace {

using test::ShellApp;

// An empty kind means that the label must be refused.
struct KindCase {
  const char* label;
  std::optional<WindowKind> kind;
};

// The desk number is read as a number and must be 2, 3 or 4, so a leading zero or plus sign passes
// while a trailing space does not. Values that do not fit a small integer must be refused, not
// wrapped into range.
TEST(WindowKindOf, ClassifiesEveryFormByteForByte) {
  const std::string id32(32, 'a');
  const std::string id33(33, 'a');
  const KindCase cases[] = {
      {"main", MainKind{}},
      {"main ", std::nullopt},
      {"Main", std::nullopt},
      {"mai", std::nullopt},
      {"desk", std::nullopt},
      {"desk-", std::nullopt},
      {"desk-2", DeskKind{2}},
      {"desk-3", DeskKind{3}},
      {"desk-4", DeskKind{4}},
      {"desk-0", std::nullopt},
      {"desk-1", std::nullopt},
      {"desk-5", std::nullopt},
      {"desk-255", std::nullopt},
      {"desk-256", std::nullopt},
      {"desk-99999999999999999999", std::nullopt},
      {"desk--3", std::nullopt},
      {"desk-+", std::nullopt},
      {"desk--", std::nullopt},
      {"desk-02", DeskKind{2}},
      {"desk-+2", DeskKind{2}},
      {"desk-003", DeskKind{3}},
      {"desk-2 ", std::nullopt},
      {"DESK-2", std::nullopt},
      {"zov-window-a", BlockKind{"a"}},
      {"zov-window-a1b2", BlockKind{"a1b2"}},
      {"zov-window-", std::nullopt},
      {"zov-window-1abc", std::nullopt},
      {"zov-window-abC", std::nullopt},
      {"zov-window-a-b", std::nullopt},
      {"zov-window-a_b", std::nullopt},
      {"Zov-window-a", std::nullopt},
      {"", std::nullopt},
      {"other", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(window_kind_of(c.label), c.kind) << c.label;
  }
  // An id may have up to 32 characters; these two sit on either side of the limit.
  EXPECT_EQ(window_kind_of("zov-window-" + id32), WindowKind{BlockKind{id32}});
  EXPECT_EQ(window_kind_of("zov-window-" + id33), std::nullopt);
}

TEST(IsBlockId, AcceptsOnlyLowerCaseLetterThenLettersOrDigits) {
  EXPECT_TRUE(is_block_id("a"));
  EXPECT_TRUE(is_block_id("z9"));
  EXPECT_TRUE(is_block_id(std::string(32, 'q')));
  EXPECT_FALSE(is_block_id(std::string(33, 'q')));
  EXPECT_FALSE(is_block_id(""));
  EXPECT_FALSE(is_block_id("9a"));
  EXPECT_FALSE(is_block_id("aB"));
  // The last two bytes are one accented letter in UTF-8: letters outside ASCII do not count.
  EXPECT_FALSE(is_block_id("a\xc3\xa9"));
}

TEST(LabelOf, GivesTheCanonicalLabel) {
  EXPECT_EQ(label_of(MainKind{}), "main");
  EXPECT_EQ(label_of(DeskKind{3}), "desk-3");
  // Different spellings of one desk number end in the same label, so they cannot stand for two
  // windows.
  EXPECT_EQ(label_of(*window_kind_of("desk-03")), "desk-3");
  EXPECT_EQ(label_of(*window_kind_of("desk-+2")), "desk-2");
  EXPECT_EQ(label_of(BlockKind{"a1"}), "zov-window-a1");
}

TEST(ReserveLabel, RefusesReservedClosingAndExistingLabels) {
  ShellApp app;
  auto& shell = app.shell();
  EXPECT_FALSE(reserve_label(shell, app.app(), "main")) << "its window exists";
  EXPECT_TRUE(reserve_label(shell, app.app(), "desk-2"));
  EXPECT_FALSE(reserve_label(shell, app.app(), "desk-2")) << "reserved already";
  release_label(shell, "desk-2");
  EXPECT_TRUE(reserve_label(shell, app.app(), "desk-2")) << "free again after release";
  release_label(shell, "desk-2");

  // The closing mark blocks a label by itself, without a window or a reservation behind it.
  shell.add_closing("desk-3");
  EXPECT_FALSE(reserve_label(shell, app.app(), "desk-3")) << "closing, even with no window";
  shell.remove_closing("desk-3");
  EXPECT_TRUE(reserve_label(shell, app.app(), "desk-3"));
  release_label(shell, "desk-3");
  release_label(shell, "never-reserved");  // harmless
}

// The barrier lets both threads go at the same moment, and 200 rounds give an overlap many chances
// to occur. A reservation that looked first and stored later without a lock could give two
// winners.
TEST(ReserveLabel, TwoThreadsReservingOneLabelGetExactlyOneTrue) {
  ShellApp app;
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> wins{0};
    std::barrier start(2);
    auto racer = [&] {
      start.arrive_and_wait();
      if (reserve_label(app.shell(), app.app(), "zov-window-race")) ++wins;
    };
    std::thread a(racer), b(racer);
    a.join();
    b.join();
    // Both threads are joined before this line, because leaving the test with a joinable thread
    // would terminate the program.
    ASSERT_EQ(wins.load(), 1) << "round " << round;
    // Without this release the next round would have no winner.
    release_label(app.shell(), "zov-window-race");
  }
}

TEST(NextDeskLabel, TakesTheLowestFreeNumberAndNoneWhenAllAreTaken) {
  ShellApp app;
  auto& shell = app.shell();
  // The call reserves the label it returns, as the is_reserved line below shows, so the caller has
  // to release it if no window comes of it.
  auto first = next_desk_label(shell, app.app());
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, WindowKind{DeskKind{2}});
  EXPECT_TRUE(shell.is_reserved("desk-2"));

  // desk-2 reserved (as if open), desk-3 being built, desk-4 closing: nothing is free.
  ASSERT_TRUE(reserve_label(shell, app.app(), "desk-3"));
  shell.add_closing("desk-4");
  EXPECT_EQ(next_desk_label(shell, app.app()), std::nullopt);

  // With desk-2 still reserved and desk-4 still closing, 3 is the one number left.
  release_label(shell, "desk-3");
  EXPECT_EQ(next_desk_label(shell, app.app()), WindowKind{DeskKind{3}});
}

}  // namespace
}  // namespace zov::windows
