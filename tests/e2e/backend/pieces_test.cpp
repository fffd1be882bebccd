// The GTK backend's pieces that need no display: menu texts, tray pixels, desktop-entry quoting and
// the per-user single-instance lock.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <random>

#include "runtime/gtk/desktop_entry.h"
#include "runtime/gtk/instance_lock.h"
#include "runtime/gtk/sni_tray.h"

namespace zov::runtime::gtk {
namespace {

class Sandbox : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zov-gtk-test-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
    ::chmod(dir_.c_str(), 0700);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path dir_;
};

TEST(MenuLabel, WindowsMnemonicsBecomeTrayText) {
  struct Case { const char* in; const char* out; };
  for (const Case& c : std::vector<Case>{{"Open ZOV", "Open ZOV"},
                                         {"Stop && go", "Stop & go"},
                                         {"&Quit", "Quit"},
                                         {"a_b", "a__b"},
                                         {"&&&&", "&&"},
                                         {"end&", "end"}}) {
    EXPECT_EQ(menu_label(c.in), c.out) << c.in;
  }
}

TEST(ArgbPixels, EachPixelTurnsIntoAlphaRedGreenBlue) {
  Icon icon{2, 1, {1, 2, 3, 4, 10, 20, 30, 40}};
  EXPECT_EQ(argb_pixels(icon), std::string("\x04\x01\x02\x03\x28\x0a\x14\x1e", 8));
  Icon broken{2, 2, {1, 2, 3, 4}};
  EXPECT_EQ(argb_pixels(broken), "");
}

TEST(ExecQuoted, ReservedCharactersAreEscapedTwice) {
  EXPECT_EQ(exec_quoted("/opt/zov/zov"), "\"/opt/zov/zov\"");
  EXPECT_EQ(exec_quoted("/a b/zov"), "\"/a b/zov\"");
  // $ ` " are escaped with a backslash, which the string value then doubles; % is doubled.
  EXPECT_EQ(exec_quoted("/x$y`z\"%"), "\"/x\\\\$y\\\\`z\\\\\"%%\"");
  EXPECT_EQ(exec_quoted("/back\\slash"), "\"/back\\\\\\\\slash\"");
  std::string entry = desktop_entry_text("/opt/zov", "zov");
  EXPECT_NE(entry.find("Exec=\"/opt/zov\" %u\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/zov;\n"), std::string::npos);
}

using InstanceLockTest = Sandbox;

TEST_F(InstanceLockTest, SecondLaunchHandsItsArgumentsToTheFirst) {
  auto first = InstanceLock::claim("test.app", {"zov"}, "/", dir_);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(*first);
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::string> got_argv;
  std::string got_cwd;
  (*first)->serve([&](std::vector<std::string> argv, std::string cwd) {
    std::lock_guard lock(m);
    got_argv = std::move(argv);
    got_cwd = std::move(cwd);
    cv.notify_all();
  });
  auto second = InstanceLock::claim("test.app", {"zov", "zov://wallet?x=1", "ünï"}, "/home/p", dir_);
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(*second);
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return !got_argv.empty(); });
  EXPECT_EQ(got_argv, (std::vector<std::string>{"zov", "zov://wallet?x=1", "ünï"}));
  EXPECT_EQ(got_cwd, "/home/p");
}

TEST_F(InstanceLockTest, AnotherAppIdIsAnotherInstance) {
  auto a = InstanceLock::claim("one.app", {"zov"}, "/", dir_);
  auto b = InstanceLock::claim("two.app", {"zov"}, "/", dir_);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(*a);
  EXPECT_TRUE(*b);
}

TEST_F(InstanceLockTest, TheLockIsFreeAgainWhenTheFirstEnds) {
  {
    auto first = InstanceLock::claim("test.app", {"zov"}, "/", dir_);
    ASSERT_TRUE(first.ok() && *first);
  }
  auto again = InstanceLock::claim("test.app", {"zov"}, "/", dir_);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(*again);
}

TEST_F(InstanceLockTest, AnUnusableDirectoryIsAnError) {
  // A regular file where the directory should be: root cannot open a path under it either.
  std::ofstream(dir_ / "file") << "x";
  auto claimed = InstanceLock::claim("test.app", {"zov"}, "/", dir_ / "file");
  EXPECT_FALSE(claimed.ok());
}

}  // namespace
}  // namespace zov::runtime::gtk
