// The GTK backend's pieces that need no display: menu texts, tray pixels, desktop-entry quoting and
// the per-user single-instance lock.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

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

// Collects what a first instance is handed, and answers with `take`.
struct Inbox {
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> argvs;
  std::vector<std::string> cwds;
  bool take = true;

  InstanceLock::Deliver deliver() {
    return [this](std::vector<std::string> argv, std::string cwd) {
      std::lock_guard lock(m);
      argvs.push_back(std::move(argv));
      cwds.push_back(std::move(cwd));
      cv.notify_all();
      return take;
    };
  }
  void wait_for(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return argvs.size() >= n; });
  }
};

TEST_F(InstanceLockTest, SecondLaunchHandsItsArgumentsToTheFirstByteForByte) {
  auto first = InstanceLock::claim("test.app", {"zov"}, "/", dir_);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(*first);
  Inbox inbox;
  (*first)->serve(inbox.deliver());
  // Command lines are bytes: not UTF-8, empty, framing look-alikes and line breaks all arrive as given.
  const std::vector<std::vector<std::string>> launches = {
      {"zov", "zov://wallet?x=1", "ünï"},
      {"zov", "\xff\xfe\x80 not text", "", "3:abc", "a\nb", "100%"},
      {"/opt/my zov/zov"},
  };
  for (std::size_t i = 0; i < launches.size(); ++i) {
    const std::string cwd = i == 1 ? std::string("/home/\xe9t\xe9") : "/home/p";
    auto second = InstanceLock::claim("test.app", launches[i], cwd, dir_);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(*second);
    inbox.wait_for(i + 1);
    EXPECT_EQ(inbox.argvs[i], launches[i]) << i;
    EXPECT_EQ(inbox.cwds[i], cwd) << i;
  }
}

TEST_F(InstanceLockTest, ALaunchRacingAnEndingFirstBecomesTheFirst) {
  auto first = InstanceLock::claim("test.app", {"zov"}, "/", dir_);
  ASSERT_TRUE(first.ok() && *first);
  // The first is ending: it still holds the lock but takes no more arguments.
  Inbox inbox;
  inbox.take = false;
  (*first)->serve(inbox.deliver());
  base::Result<std::unique_ptr<InstanceLock>> second = base::fail("not run");
  std::thread launch([&] { second = InstanceLock::claim("test.app", {"zov", "x"}, "/", dir_); });
  inbox.wait_for(1);
  first->reset();
  launch.join();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_TRUE(*second) << "the arguments were taken by nobody, yet the launch did not become the first";
}

TEST_F(InstanceLockTest, AFirstThatCrashedLeavesNoObstacle) {
  // A first instance that dies without cleaning up leaves its socket file behind.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto crashed = InstanceLock::claim("test.app", {"zov"}, "/", dir_);
    ::_exit(crashed.ok() && *crashed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(std::filesystem::exists(dir_ / "test.app.sock"));
  auto next = InstanceLock::claim("test.app", {"zov"}, "/", dir_);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(*next);
  // And it really serves: a third launch hands over to it.
  Inbox inbox;
  (*next)->serve(inbox.deliver());
  auto third = InstanceLock::claim("test.app", {"zov", "y"}, "/", dir_);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_FALSE(*third);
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
