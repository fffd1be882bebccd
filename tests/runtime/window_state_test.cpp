/*
 * Checks that window places survive a round trip through the state file, and that a file which is
 * damaged, too large or not a regular file gives an empty state. Each test works in a temporary
 * directory of its own, and file() is only a path until the test puts something there.
 */
#include "runtime/window_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace zov::runtime {
namespace {
namespace fs = std::filesystem;

class WindowStateFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random suffix keeps test runs at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("zov-state-" + std::to_string(std::random_device{}()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path file() const { return dir_ / window_state_file; }
  // The temporary stream is closed at the end of the statement, so the text is on disk before it
  // is read.
  void put(const std::string& text) const { std::ofstream(file(), std::ios::binary | std::ios::trunc) << text; }
  fs::path dir_;
};

TEST_F(WindowStateFile, WhatWasWrittenIsReadBack) {
  // A negative x is valid, as for a monitor to the left of the main one.
  std::map<std::string, WindowPlace> places{{"main", {-1200, 20, 1440, 900, true, false}},
                                            {"zov-window-a1", {0, 0, 700, 520, false, true}}};
  ASSERT_TRUE(write_window_state(file(), places).ok());
  EXPECT_EQ(read_window_state(file()), places);
}

TEST_F(WindowStateFile, ValuesNoScreenHoldsMakeTheFileDamaged) {
  // One bad value discards the whole file: the sound "ok" entry is lost along with its neighbour
  // of height 2e9. 1e400 does not even fit a double.
  for (const char* bad :
       {R"({"main":{"x":0,"y":0,"width":1e300,"height":900}})", R"({"main":{"x":0,"y":0,"width":1e400,"height":900}})",
        R"({"main":{"x":-1e300,"y":0,"width":800,"height":900}})", R"({"main":{"x":0,"y":0,"width":-5,"height":900}})",
        R"({"main":{"x":0,"y":"1","width":800,"height":900}})",
        R"({"ok":{"x":1,"y":1,"width":800,"height":600},"main":{"x":0,"y":0,"width":800,"height":2e9}})",
        R"({"main":{"x":0,"x":5,"width":800,"height":900}})"}) {
    put(bad);
    EXPECT_TRUE(read_window_state(file()).empty()) << bad;
  }
}

TEST_F(WindowStateFile, WhatIsNoSmallRegularFileIsNoState) {
  // A FIFO must not hang the start, an endless device must not exhaust it, a directory is nothing.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_TRUE(read_window_state(file()).empty());
  fs::remove(file());
  // The link's target counts, not the link: /dev/zero would supply bytes without end.
  fs::create_symlink("/dev/zero", file());
  EXPECT_TRUE(read_window_state(file()).empty());
  fs::remove(file());
  fs::create_directory(file());
  EXPECT_TRUE(read_window_state(file()).empty());
  fs::remove(file());
  // The entry is valid and JSON allows trailing spaces, so only the file's size can be the reason
  // for the empty result.
  put(R"({"main":{"x":1,"y":2,"width":3,"height":4}})" + std::string(20000, ' '));
  EXPECT_TRUE(read_window_state(file()).empty());
}

}  // namespace
}  // namespace zov::runtime
