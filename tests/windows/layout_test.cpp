/*
 * Follows the saved window layout through its whole round: collecting it from open windows,
 * writing it as JSON, reading it back and dropping entries that break the rules. The early tests
 * use plain values and strings, the next ones a layout file in a sandbox, and the last ones real
 * windows on the headless backend. Reading is forgiving towards its caller: a missing, oversized
 * or malformed file gives an empty layout. Writing reports a failure on standard error and goes
 * through a neighbouring file that is renamed into place.
 */
#include "windows/layout.h"

#include <gtest/gtest.h>

#include "shell_app.h"
#include "windows/openers.h"
#include "windows/shell.h"

namespace zov::windows {
namespace {

using test::ShellApp;
using test::url;

const Kept kDesk2{"desk-2", "/desk"};

TEST(LayoutJson, IsCompactInFileOrder) {
  EXPECT_EQ(layout_json(Layout{}), R"({"v":1,"desks":[],"blocks":[]})");
  Layout layout{1, {kDesk2}, {{"zov-window-a1", "/window?market=BTC&id=a1"}}};
  EXPECT_EQ(
      layout_json(layout),
      R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"}],"blocks":[{"label":"zov-window-a1","path":"/window?market=BTC&id=a1"}]})");
  Layout odd{1, {{"desk-2", "/a\"b\\c\x01\xc3\xa9"}}, {}};
  EXPECT_EQ(layout_json(odd),
            "{\"v\":1,\"desks\":[{\"label\":\"desk-2\",\"path\":\"/a\\\"b\\\\c\\u0001\xc3\xa9\"}],\"blocks\":[]}");
}

// A layout may be an object or an array in member order. Unknown members are skipped and absent
// lists are empty, but a repeated member, a null list or an entry without its path refuses the
// whole text. The version must be a whole number that fits 32 bits: 4294967295 passes, 4294967296
// does not.
TEST(ParseLayout, FollowsTheReaderRules) {
  struct Case {
    const char* text;
    bool ok;
    // The counts are compared for accepted texts alone, so refused cases leave them at zero.
    std::uint32_t v = 0;
    std::size_t desks = 0;
    std::size_t blocks = 0;
  } cases[] = {
      {R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"}],"blocks":[]})", true, 1, 1, 0},
      {" \t\r\n{\"v\":1} \n", true, 1, 0, 0},
      {R"({"v":1,"extra":{"x":[1]},"desks":[{"label":"desk-2","path":"/d","more":3}]})", true, 1, 1, 0},
      {R"({"desks":[]})", true, 0, 0, 0},
      {R"({"v":4294967295})", true, 4294967295u, 0, 0},
      {R"([1,[["desk-2","/desk"]],[]])", true, 1, 1, 0},
      {R"([1])", true, 1, 0, 0},
      {R"([1,[],[],4])", false},
      {R"({"v":1,"desks":[["desk-2"]]})", false},
      {R"({"v":1,"desks":[["desk-2","/a","/b"]]})", false},
      {R"({"v":1,"desks":[],"desks":[]})", false},
      {R"({"v":1,"desks":[{"label":"desk-2","label":"desk-3","path":"/"}]})", false},
      {R"({"v":1.0})", false},
      {R"({"v":-1})", false},
      {R"({"v":"1"})", false},
      {R"({"v":null})", false},
      {R"({"v":4294967296})", false},
      {R"({"v":1,"desks":null})", false},
      {R"({"v":1,"blocks":{}})", false},
      {R"({"v":1,"desks":[{"label":"desk-2"}]})", false},
      {R"({"v":1,"desks":[{"label":2,"path":"/"}]})", false},
      {R"({"v":1} x)", false},
      {"\xef\xbb\xbf{\"v\":1}", false},
      {"", false},
      {"null", false},
  };
  for (const auto& c : cases) {
    auto layout = parse_layout(c.text);
    // Stops the test on a mismatch, since the lines below read through the result.
    ASSERT_EQ(layout.ok(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(layout->v, c.v) << c.text;
    EXPECT_EQ(layout->desks.size(), c.desks) << c.text;
    EXPECT_EQ(layout->blocks.size(), c.blocks) << c.text;
  }
}

TEST(NormalizeLayout, DropsBadEntriesAndKeepsTheLimits) {
  auto shell = test::make_shell(std::nullopt);
  // The slash counts towards the length: 1 + 511 is 512 bytes, the longest path kept, and 1 + 512
  // is one too many.
  const std::string long512 = "/" + std::string(511, 'p');
  const std::string long513 = "/" + std::string(512, 'p');
  // Bad entries do not use up a place: desk-2 fails four times and is still kept with its fifth
  // path. The output keeps the order of the input and is not sorted.
  std::vector<Kept> desks = {
      {"desk-3", "/journal?tab=1"},
      {"desk-3", "/other"},  // the same label twice keeps the first
      {"desk-9", "/desk"},
      {"zov-window-a", "/window?market=BTC&id=a"},  // not a desk label
      {"desk-2", "//evil.test/"},
      {"desk-2", "desk"},
      {"desk-2", ""},
      {"desk-2", long513},
      {"desk-2", long512},
      {"desk-4", "/desk"},
      {"desk-03", "/desk"},  // over the limit of three
  };
  // A block's path must be /window with a market and with the id its label names. None of the
  // entries for b meets all of that, so b is missing from the result.
  std::vector<Kept> blocks = {
      {"zov-window-a", "/window?market=BTC&id=a"},
      {"zov-window-b", "/window?market=BTC&id=c"},  // names another id
      {"zov-window-b", "/journal"},
      {"zov-window-b", "/window?id=b"},
      {"desk-3", "/window?market=BTC&id=b"},  // kept as a desk already, and not a block
  };
  // Adds nine valid blocks, c to k. Together with a that makes ten for eight places, so a and c to
  // i stay, and i is the last.
  for (char c = 'c'; c <= 'k'; ++c) {
    blocks.push_back({std::string("zov-window-") + c, std::string("/window?market=X&id=") + c});
  }
  Layout out = normalize_layout(desks, blocks, *shell);
  EXPECT_EQ(out.v, 1u);
  EXPECT_EQ(out.desks, (std::vector<Kept>{{"desk-3", "/journal?tab=1"}, {"desk-2", long512}, {"desk-4", "/desk"}}));
  ASSERT_EQ(out.blocks.size(), 8u);
  EXPECT_EQ(out.blocks.front(), (Kept{"zov-window-a", "/window?market=BTC&id=a"}));
  EXPECT_EQ(out.blocks.back().label, "zov-window-i");
}

class LayoutFile : public testing::Test {
 protected:
  ShellApp app_;
  Shell& shell() { return app_.shell(); }
  // Puts the text on disk directly, not through write_layout, so the reader can be given files the
  // writer would not produce.
  void write(const std::string& text) { app_.harness().sandbox().write("config/layout.json", text); }
};

TEST_F(LayoutFile, LoadReadsAFileOfAtMost16384Bytes) {
  EXPECT_EQ(load_layout(shell()), Layout{}) << "missing";

  const std::string head = R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"}],"blocks":[]})";
  // Padding with spaces keeps the JSON valid, so the size alone decides between this file and the
  // one a byte longer.
  std::string exact = head + std::string(16384 - head.size(), ' ');
  write(exact);
  EXPECT_EQ(load_layout(shell()).desks, std::vector<Kept>{kDesk2});
  write(exact + " ");
  EXPECT_EQ(load_layout(shell()), Layout{}) << "16,385 bytes";

  // The entry is fine in itself; version 2 alone makes the whole file count as empty.
  write(R"({"v":2,"desks":[{"label":"desk-2","path":"/desk"}],"blocks":[]})");
  EXPECT_EQ(load_layout(shell()), Layout{});
  write(R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"}],"desks":[]})");
  EXPECT_EQ(load_layout(shell()), Layout{});
  // This text parses, yet the second desk-2 and the block on /journal are gone afterwards: loading
  // applies the same rules as normalize_layout.
  write(
      R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"},{"label":"desk-2","path":"/x"}],"blocks":[{"label":"zov-window-a","path":"/journal"}]})");
  EXPECT_EQ(load_layout(shell()), (Layout{1, {kDesk2}, {}}));
}

TEST_F(LayoutFile, ADirectoryInPlaceOfTheFileReadsAsEmpty) {
  std::filesystem::create_directories(app_.layout_path());
  EXPECT_EQ(load_layout(shell()), Layout{});
}

TEST_F(LayoutFile, WriteCreatesTheDirectoryAndLeavesNoTemporaryFile) {
  // The test means something only if the directory is absent at first, so that write_layout has to
  // create it.
  ASSERT_FALSE(std::filesystem::exists(app_.harness().config_dir()));
  write_layout(shell(), Layout{1, {kDesk2}, {}});
  EXPECT_EQ(app_.layout_file_text(), R"({"v":1,"desks":[{"label":"desk-2","path":"/desk"}],"blocks":[]})");
  EXPECT_FALSE(std::filesystem::exists(app_.harness().config_dir() / "layout.json.next"));
  EXPECT_EQ(load_layout(shell()), (Layout{1, {kDesk2}, {}})) << "the reader reads the writer back unchanged";
}

TEST_F(LayoutFile, AFailedRenameIsReportedAndKeepsTheOldFile) {
  // A non-empty directory where layout.json should be: the rename over it fails.
  std::filesystem::create_directories(app_.layout_path() / "inside");
  testing::internal::CaptureStderr();
  write_layout(shell(), Layout{1, {kDesk2}, {}});
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("ZOV: the layout was not kept (")) << err;
  EXPECT_TRUE(err.ends_with(")\n")) << err;
  // Exactly one line is reported for one failed write.
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_TRUE(std::filesystem::is_directory(app_.layout_path()));
  EXPECT_TRUE(std::filesystem::exists(app_.harness().config_dir() / "layout.json.next"));
}

TEST(LayoutWrite, ADirectoryUnderARegularFileIsReported) {
  test::Sandbox sandbox;
  sandbox.write("plain", "x");
  // A regular file stands where a parent directory is needed, so this write fails earlier than the
  // one above, before there is a file to rename.
  auto shell = test::make_shell(sandbox / "plain" / "config" / "layout.json");
  testing::internal::CaptureStderr();
  write_layout(*shell, Layout{});
  EXPECT_TRUE(testing::internal::GetCapturedStderr().starts_with("ZOV: the layout was not kept ("));
}

// Having no layout file is a valid setting, not a failure, hence no message on standard error.
TEST(LayoutWrite, NoLayoutFileWritesNothingAndReadsEmpty) {
  auto shell = test::make_shell(std::nullopt);
  testing::internal::CaptureStderr();
  write_layout(*shell, Layout{1, {kDesk2}, {}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(load_layout(*shell), Layout{});
}

class Collect : public testing::Test {
 protected:
  ShellApp app_;
  void open_desk(const std::string& label, const std::string& address) {
    // A failed ASSERT in a helper leaves the helper but not the test that called it; the test is
    // marked failed and goes on.
    ASSERT_TRUE(open_desk_window(app_.app(), label, url(address), {}, true)) << label;
  }
  void open_block(const std::string& id) {
    ASSERT_TRUE(open_block_window(app_.app(), id, url("https://desk.test/window?market=BTC&id=" + id), {}, false).ok());
  }
  void go(const std::string& label, const std::string& address) {
    ASSERT_TRUE(app_.backend().request_navigation(label, address)) << address;
  }
  Layout collect(std::optional<std::string> leaving = std::nullopt) {
    Layout out;
    // Windows are read on the main thread. The lambda fills a local by reference, which works
    // because sync returns after the lambda has run.
    app_.backend().sync([&] { out = collect_layout(app_.app(), leaving); });
    return out;
  }
};

TEST_F(Collect, NoSecondaryWindowGivesEmptyListsAndMainIsNeverKept) {
  // The main window is moved to a page that a desk could be kept on, so its absence is due to its
  // label and not to its address.
  go("main", "https://desk.test/journal");
  EXPECT_EQ(collect(), Layout{});
  // An empty layout is written out as well; otherwise an older file would bring closed windows
  // back.
  app_.backend().sync([&] { keep_layout(app_.app()); });
  EXPECT_EQ(app_.layout_file_text(), R"({"v":1,"desks":[],"blocks":[]})");
}

TEST_F(Collect, SortsByLabelAndEachOpenerSavesTheLayout) {
  // Opened out of order, so the sorted result cannot come from the order of opening.
  open_block("b");
  open_desk("desk-3", "https://desk.test/three");
  open_block("a");
  open_desk("desk-2", "https://desk.test/two");
  const Layout expected{1,
                        {{"desk-2", "/two"}, {"desk-3", "/three"}},
                        {{"zov-window-a", "/window?market=BTC&id=a"}, {"zov-window-b", "/window?market=BTC&id=b"}}};
  EXPECT_EQ(collect(), expected);
  // Nothing here calls keep_layout, so the text on disk must come from the openers themselves.
  EXPECT_EQ(app_.layout_file_text(), layout_json(expected)) << "written by the last opener";
}

TEST_F(Collect, KeepsPathAndQueryButNeverTheFragment) {
  open_desk("desk-2", "https://desk.test/j?tab=2#frag");
  // An empty query keeps its question mark, so the path is cut from the address as it stands and
  // not rebuilt from parts.
  open_desk("desk-3", "https://desk.test/bare?");
  open_desk("desk-4", "https://desk.test/plain#x");
  EXPECT_EQ(collect().desks, (std::vector<Kept>{{"desk-2", "/j?tab=2"}, {"desk-3", "/bare?"}, {"desk-4", "/plain"}}));
}

TEST_F(Collect, UnusableAddressesFallBackForDesksAndDropBlocks) {
  ASSERT_TRUE(open_desk_window(app_.app(), "desk-2", std::nullopt, {}, false));  // on the local start page
  open_desk("desk-3", "https://desk.test/x");
  open_desk("desk-4", "https://desk.test/y");
  open_block("a");
  open_block("b");
  // The fixed part is 28 bytes long, so 485 more make 513, one over the limit. The path for block
  // a below gets 484 and lands on exactly 512.
  const std::string p513 = "/window?market=BTC&id=b&pad=" + std::string(513 - 28, 'x');
  ASSERT_EQ(p513.size(), 513u);
  go("zov-window-b", "https://desk.test" + p513);
  go("desk-3", "https://desk.test/" + std::string(512, 'q'));  // 513 bytes of path
  go("desk-4", "https://desk.test//double");
  const std::string p512 = "/window?market=BTC&id=a&pad=" + std::string(512 - 28, 'x');
  go("zov-window-a", "https://desk.test" + p512);
  Layout got = collect();
  // The start page and the path that is too long are replaced by /desk. An address with a double
  // slash is not replaced, and that desk drops out.
  EXPECT_EQ(got.desks, (std::vector<Kept>{{"desk-2", "/desk"}, {"desk-3", "/desk"}})) << "desk-4 on // is dropped";
  EXPECT_EQ(got.blocks, (std::vector<Kept>{{"zov-window-a", p512}}));

  // Now no address can be read at all. Every desk falls back to /desk, desk-4 included, while
  // blocks have no fallback because their path carries the market and id they show.
  app_.backend().fail(runtime::headless::Op::WindowUrl, "gone");
  got = collect();
  EXPECT_EQ(got.desks.size(), 3u);
  for (const auto& d : got.desks) EXPECT_EQ(d.path, "/desk");
  EXPECT_TRUE(got.blocks.empty());
}

TEST_F(Collect, LeavesOutTheLeavingAndClosingWindows) {
  open_desk("desk-2", "https://desk.test/two");
  open_desk("desk-3", "https://desk.test/three");
  open_block("a");
  app_.shell().add_closing("desk-3");
  // Both windows are still open here. One is left out because the caller names it as leaving, the
  // other because the shell has it marked as closing.
  EXPECT_EQ(collect("zov-window-a"), (Layout{1, {{"desk-2", "/two"}}, {}}));
}

TEST_F(Collect, NothingIsWrittenOnceQuitting) {
  open_desk("desk-2", "https://desk.test/two");
  const auto before = app_.layout_file_text();
  // Makes sure a file exists, so the comparison at the end is not between two missing files.
  ASSERT_TRUE(before);
  {
    // The flag is set while the layout lock is held, and the inner scope gives the lock back
    // before the calls below try to save.
    auto lock = app_.shell().lock_layout();
    EXPECT_FALSE(app_.shell().set_quitting());
  }
  // Neither an opener nor a direct save may change the file now, so the windows that close during
  // a quit stay in the layout for the next start.
  open_desk("desk-3", "https://desk.test/three");
  app_.backend().sync([&] { keep_layout(app_.app(), "desk-2"); });
  EXPECT_EQ(app_.layout_file_text(), before);
}

TEST_F(Collect, SavesFromWorkerThreadsDoNotInterleave) {
  open_desk("desk-2", "https://desk.test/two");
  std::vector<std::thread> savers;
  // These threads call keep_layout directly and not through sync, so the saves can overlap. A mix
  // of two writes would show up as text that differs from the one expected line.
  for (int i = 0; i < 8; ++i) savers.emplace_back([&] { keep_layout(app_.app()); });
  for (auto& t : savers) t.join();
  EXPECT_EQ(app_.layout_file_text(), R"({"v":1,"desks":[{"label":"desk-2","path":"/two"}],"blocks":[]})");
}

}  // namespace
}  // namespace zov::windows
