// The GTK backend's pieces that need no display: menu texts, tray pixels, desktop-entry quoting and
// the per-user single-instance lock.
#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

#include "runtime/gtk/desktop_entry.h"
#include "runtime/gtk/instance_lock.h"
#include "runtime/gtk/sni_tray.h"
#include "support/harness.h"

namespace zov::runtime::gtk {
namespace {

// A directory of the test's own (mode 0700), removed afterwards.
class Sandbox : public ::testing::Test {
 protected:
  // box_ has to stay above dir_: members are initialised in the order they are declared, and dir_
  // is read from box_.
  test::Sandbox box_;
  std::filesystem::path dir_ = box_.path();
};

TEST(MenuLabel, WindowsMnemonicsBecomeTrayText) {
  struct Case {
    const char* in;
    const char* out;
  };
  // A single & marks a mnemonic and is dropped, while a pair stands for one literal &, so "&&&&"
  // becomes "&&". An underscore is doubled because the tray's menu text would take a single one as
  // its own mnemonic mark. An & at the end has no letter to mark and disappears.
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
  // Two pixels in one row, four bytes each with alpha last. Alpha moves to the front: 1,2,3,4
  // becomes 4,1,2,3, and 10,20,30,40 becomes 28,0a,14,1e in hexadecimal.
  Icon icon{2, 1, {1, 2, 3, 4, 10, 20, 30, 40}};
  EXPECT_EQ(argb_pixels(icon), std::string("\x04\x01\x02\x03\x28\x0a\x14\x1e", 8));
  // A 2 by 2 icon needs 2 * 2 * 4 = 16 bytes. With only 4 the answer is empty, not a partial
  // picture.
  Icon broken{2, 2, {1, 2, 3, 4}};
  EXPECT_EQ(argb_pixels(broken), "");
}

TEST(ExecQuoted, ReservedCharactersAreEscapedTwice) {
  EXPECT_EQ(exec_quoted("/opt/zov/zov"), "\"/opt/zov/zov\"");
  EXPECT_EQ(exec_quoted("/a b/zov"), "\"/a b/zov\"");
  // $ ` " are escaped with a backslash, which the string value then doubles; % is doubled.
  EXPECT_EQ(exec_quoted("/x$y`z\"%"), "\"/x\\\\$y\\\\`z\\\\\"%%\"");
  // One backslash in the path becomes two by quoting and four by the string value's own escaping;
  // the C++ literal doubles them again to eight.
  EXPECT_EQ(exec_quoted("/back\\slash"), "\"/back\\\\\\\\slash\"");
  std::string entry = desktop_entry_text("/opt/zov", "Some App", "zov");
  EXPECT_NE(entry.find("Name=Some App\n"), std::string::npos);
  // %u stands outside the quotes, since the desktop entry format does not allow a field code
  // inside a quoted argument. It is also not doubled, unlike a % that belongs to the path.
  EXPECT_NE(entry.find("Exec=\"/opt/zov\" %u\n"), std::string::npos);
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/zov;\n"), std::string::npos);
}

using SchemeHandlerTest = Sandbox;

// Reads the bytes unchanged. A file that cannot be opened gives an empty string, the same as an
// empty file.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(SchemeHandlerTest, TheDesktopLaunchesTheProgramAtAnyPathAsItself) {
  // Each program is a script that writes down how it was started; GLib's own launcher reads the entry.
  for (const std::string name : {"my zov", "100%", "%u %f", "$HOME", "`id`", "\"quoted\"", "back\\slash", "a;b'c"}) {
    SCOPED_TRACE(name);
    // The directory is named by a number made from the name, so the path of "out", which is pasted
    // into the script below, has none of the special characters being tested. They occur only in
    // the program's own path.
    const auto root = dir_ / std::to_string(std::hash<std::string>{}(name));
    const auto program = root / name / "zov";
    const auto out = root / "out";
    std::filesystem::create_directories(program.parent_path());
    // The script writes to a temporary name and then renames it. The loop below waits only for
    // "out" to exist, so without the rename it could read a half-written file.
    std::ofstream(program) << "#!/bin/sh\nprintf '%s\\n%s' \"$0\" \"$1\" > \"" << out.string() << ".tmp\" && mv \""
                           << out.string() << ".tmp\" \"" << out.string() << "\"\n";
    std::filesystem::permissions(program, std::filesystem::perms::owner_all);
    HandlerPlaces places{program.string(), root / "data", root / "config"};
    auto made = register_scheme_handler(places, "test.app", "ZOV", "zovtest");
    ASSERT_TRUE(made.ok()) << made.error();

    GDesktopAppInfo* info = g_desktop_app_info_new_from_filename((root / "data/applications/test.app.desktop").c_str());
    ASSERT_NE(info, nullptr) << slurp(root / "data/applications/test.app.desktop");
    // A list of one element on the stack, given as data, next and previous, so there is no list to
    // free afterwards.
    GList uris{const_cast<char*>("zovtest://probe?x=1"), nullptr, nullptr};
    GError* error = nullptr;
    ASSERT_TRUE(g_app_info_launch_uris(G_APP_INFO(info), &uris, nullptr, &error)) << error->message;
    g_object_unref(info);
    // The launch does not wait for the program to finish, so this polls for up to 500 * 20 ms = 10
    // seconds.
    for (int i = 0; i < 500 && !std::filesystem::exists(out); ++i) ::usleep(20000);
    // The first line is $0, the path the script was started by, and the second is $1, the address
    // put in place of %u.
    EXPECT_EQ(slurp(out), program.string() + "\nzovtest://probe?x=1");
  }
}

TEST_F(SchemeHandlerTest, MimeappsListKeepsEverythingElse) {
  const auto config = dir_ / "config";
  std::filesystem::create_directories(config);
  const std::string before =
      "# kept by hand\n"
      "[Default Applications]\n"
      "text/html=browser.desktop\n"
      "x-scheme-handler/zovtest=old.desktop\n"
      "\n"
      "[Added Associations]\n"
      "x-scheme-handler/zovtest=other.desktop;\n"
      "\n"
      "[Removed Associations]\n"
      "image/png=viewer.desktop;\n";
  // Linked from elsewhere, as dotfile managers keep it.
  std::filesystem::create_directories(dir_ / "dotfiles");
  // The unnamed stream closes at the end of the statement, so the text is on disk before anything
  // reads it.
  std::ofstream(dir_ / "dotfiles/mimeapps.list") << before;
  std::filesystem::create_symlink(dir_ / "dotfiles/mimeapps.list", config / "mimeapps.list");
  HandlerPlaces places{"/opt/zov/zov", dir_ / "data", config};
  // The second round meets a list that already names test.app.desktop and must not add it again;
  // the exact comparison of the added associations below would show a duplicate.
  for (int twice = 0; twice < 2; ++twice) {
    auto made = register_scheme_handler(places, "test.app", "ZOV", "zovtest");
    ASSERT_TRUE(made.ok()) << made.error();
  }
  // The list has to be written through the link. Renaming a new file over it would leave a regular
  // file here and the linked one unchanged.
  EXPECT_TRUE(std::filesystem::is_symlink(config / "mimeapps.list"));
  GKeyFile* keys = g_key_file_new();
  ASSERT_TRUE(
      g_key_file_load_from_file(keys, (dir_ / "dotfiles/mimeapps.list").c_str(), G_KEY_FILE_KEEP_COMMENTS, nullptr));
  // GLib returns an allocated string or null. It is copied before being freed, and a missing key
  // becomes "(none)", so a failure shows that the key is absent.
  auto get = [&](const char* group, const char* key) {
    gchar* v = g_key_file_get_string(keys, group, key, nullptr);
    std::string out = v ? v : "(none)";
    g_free(v);
    return out;
  };
  EXPECT_EQ(get("Default Applications", "x-scheme-handler/zovtest"), "test.app.desktop");
  EXPECT_EQ(get("Default Applications", "text/html"), "browser.desktop");
  // The new handler goes in front, and the one already there keeps its place behind it. The
  // default above holds a single handler, so there old.desktop is replaced.
  EXPECT_EQ(get("Added Associations", "x-scheme-handler/zovtest"), "test.app.desktop;other.desktop;");
  EXPECT_EQ(get("Removed Associations", "image/png"), "viewer.desktop;");
  g_key_file_unref(keys);
  EXPECT_NE(slurp(dir_ / "dotfiles/mimeapps.list").find("# kept by hand"), std::string::npos);
}

TEST_F(SchemeHandlerTest, APathThatIsNotTextIsRefusedAndNothingIsWritten) {
  // The byte 0xff never occurs in UTF-8, and a line break would end the entry's Exec line early.
  for (const std::string& exe : {std::string("/opt/\xff/zov"), std::string("/opt/a\nb/zov")}) {
    HandlerPlaces places{exe, dir_ / "data", dir_ / "config"};
    auto made = register_scheme_handler(places, "test.app", "ZOV", "zovtest");
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), "the program's path cannot stand in a desktop entry");
  }
  // The test creates neither directory, so finding one would mean that registration had begun to
  // write before it refused the path.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "data"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "config"));
}

TEST_F(SchemeHandlerTest, AnUnwritableListIsAnError) {
  // A directory where the list should be.
  std::filesystem::create_directories(dir_ / "config/mimeapps.list");
  HandlerPlaces places{"/opt/zov/zov", dir_ / "data", dir_ / "config"};
  EXPECT_FALSE(register_scheme_handler(places, "test.app", "ZOV", "zovtest").ok());
}

using InstanceLockTest = Sandbox;

// Collects what a first instance is handed, and answers with `take`.
struct Inbox {
  // Guards argvs and cwds, which the delivery callback fills while a test waits in wait_for().
  std::mutex m;
  std::condition_variable cv;
  std::vector<std::vector<std::string>> argvs;
  std::vector<std::string> cwds;
  // The callback's answer: true accepts the arguments, false turns them away. A test sets it
  // without holding m, so it must do so before serve().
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
  // n is the total since the inbox was made, not the number of new arrivals. Launches that came
  // before the call count too, and there is no time limit.
  void wait_for(std::size_t n) {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return argvs.size() >= n; });
  }
};

TEST_F(InstanceLockTest, SecondLaunchHandsItsArgumentsToTheFirstByteForByte) {
  auto first = InstanceLock::claim("test.app", "zov", {"zov"}, "/", dir_);
  ASSERT_TRUE(first.ok()) << first.error();
  // A claim that succeeds holds a pointer: non-null means the caller is now the first instance,
  // null means its arguments went to one already running.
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
    // The second launch also comes from a directory whose name has lone 0xe9 bytes, which are not
    // valid UTF-8.
    const std::string cwd = i == 1 ? std::string("/home/\xe9t\xe9") : "/home/p";
    auto second = InstanceLock::claim("test.app", "zov", launches[i], cwd, dir_);
    ASSERT_TRUE(second.ok()) << second.error();
    EXPECT_FALSE(*second);
    inbox.wait_for(i + 1);
    EXPECT_EQ(inbox.argvs[i], launches[i]) << i;
    EXPECT_EQ(inbox.cwds[i], cwd) << i;
  }
}

TEST_F(InstanceLockTest, ALaunchRacingAnEndingFirstBecomesTheFirst) {
  auto first = InstanceLock::claim("test.app", "zov", {"zov"}, "/", dir_);
  ASSERT_TRUE(first.ok() && *first);
  // The first is ending: it still holds the lock but takes no more arguments.
  Inbox inbox;
  inbox.take = false;
  (*first)->serve(inbox.deliver());
  // Only a starting value; the thread below overwrites it, and it is read again only after join().
  base::Result<std::unique_ptr<InstanceLock>> second = base::fail("not run");
  // The claim needs a thread of its own because the first instance has to be ended while the claim
  // is still in progress.
  std::thread launch([&] { second = InstanceLock::claim("test.app", "zov", {"zov", "x"}, "/", dir_); });
  // Makes sure the launch has reached the first instance before that one goes away. Without this,
  // reset() could come first and the claim would simply find a free lock.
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
  // The child leaves through _exit, which runs no destructors, so its lock object never gets to
  // clean up. The kernel still closes its descriptors.
  if (child == 0) {
    auto crashed = InstanceLock::claim("test.app", "zov", {"zov"}, "/", dir_);
    ::_exit(crashed.ok() && *crashed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Confirms the starting point: without a leftover socket file, the next claim would prove
  // nothing about a crash.
  ASSERT_TRUE(std::filesystem::exists(dir_ / "test.app.sock"));
  auto next = InstanceLock::claim("test.app", "zov", {"zov"}, "/", dir_);
  ASSERT_TRUE(next.ok()) << next.error();
  EXPECT_TRUE(*next);
  // And it really serves: a third launch hands over to it.
  Inbox inbox;
  (*next)->serve(inbox.deliver());
  auto third = InstanceLock::claim("test.app", "zov", {"zov", "y"}, "/", dir_);
  ASSERT_TRUE(third.ok()) << third.error();
  EXPECT_FALSE(*third);
}

TEST_F(InstanceLockTest, AnotherAppIdIsAnotherInstance) {
  auto a = InstanceLock::claim("one.app", "zov", {"zov"}, "/", dir_);
  auto b = InstanceLock::claim("two.app", "zov", {"zov"}, "/", dir_);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_TRUE(*a);
  EXPECT_TRUE(*b);
}

TEST_F(InstanceLockTest, TheLockIsFreeAgainWhenTheFirstEnds) {
  {
    // The inner block destroys the lock object before the next claim is made.
    auto first = InstanceLock::claim("test.app", "zov", {"zov"}, "/", dir_);
    ASSERT_TRUE(first.ok() && *first);
  }
  auto again = InstanceLock::claim("test.app", "zov", {"zov"}, "/", dir_);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_TRUE(*again);
}

TEST_F(InstanceLockTest, ARuntimeDirectoryOthersCouldUseIsNotTrusted) {
  // The text is copied because setenv may change what getenv pointed to. Later kept is only tested
  // for null, to tell an unset variable from an empty one.
  const char* kept = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved = kept ? kept : "";
  const auto open_dir = dir_ / "open";
  const auto foreign = dir_ / "foreign";
  const auto own = dir_ / "own";
  for (const auto& d : {open_dir, foreign, own}) std::filesystem::create_directory(d);
  // The mode is set explicitly because the one create_directory gives depends on the umask.
  ASSERT_EQ(::chmod(open_dir.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(foreign.c_str(), 0700), 0);
  // Giving a directory to another user id needs root's rights, so for an ordinary user the test
  // fails at this step.
  ASSERT_EQ(::chown(foreign.c_str(), ::getuid() + 4242, ::getgid()), 0);
  ASSERT_EQ(::chmod(own.c_str(), 0700), 0);
  // The fallback carries the user id, for example /tmp/zov-0 for root.
  const auto fallback = std::filesystem::path("/tmp/zov-" + std::to_string(::getuid()));
  for (const auto& d : {open_dir, foreign}) {
    ::setenv("XDG_RUNTIME_DIR", d.c_str(), 1);
    auto got = instance_dir("zov");
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, fallback) << d;
  }
  ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
  auto got = instance_dir("zov");
  ASSERT_TRUE(got.ok()) << got.error();
  EXPECT_EQ(*got, own);
  if (kept)
    ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  else
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST_F(InstanceLockTest, ArgumentsGoToNoListenerOfAnotherUser) {
  // Another user holds the lock and listens on the socket: a launch hands it nothing.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const auto lock_path = dir_ / "test.app.lock";
  const auto heard = dir_ / "heard";
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock_fd, 0);
  // An flock belongs to the open file, not to the process, so another open of the same path finds
  // it taken even from within this process.
  ASSERT_EQ(::flock(lock_fd, LOCK_EX), 0);
  // The child sends one byte after listen() has succeeded, and the parent blocks on it, so the
  // claim cannot run before the socket is there.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: once the user id is given up, the process may no longer
    // change its group.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // Copying one byte less than the array holds keeps the final zero set by addr{}.
    std::strncpy(addr.sun_path, (dir_ / "test.app.sock").c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0) ::_exit(3);
    (void)!::write(ready[1], "r", 1);
    int c = ::accept(fd, nullptr, nullptr);
    std::string got;
    char buf[256];
    // Reads until the other side closes or stops sending, so anything the launch wrote would end
    // up in got.
    for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) got.append(buf, std::size_t(n));
    (void)::send(c, "ok\n", 3, MSG_NOSIGNAL);
    std::ofstream(heard) << got;
    ::_exit(0);
  }
  char r;
  ASSERT_EQ(::read(ready[0], &r, 1), 1);
  auto claimed = InstanceLock::claim("test.app", "zov", {"zov", "zov://wallet?id=1"}, "/", dir_);
  EXPECT_FALSE(claimed.ok());
  if (!claimed.ok()) {
    EXPECT_EQ(claimed.error(), "the instance socket is not this user's");
  }
  int status = 0;
  // The child writes "heard" just before it exits, so the file may be read only after this wait.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(slurp(heard), "");
  ::close(lock_fd);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(InstanceLockTest, AnUnusableDirectoryIsAnError) {
  // A regular file where the directory should be: root cannot open a path under it either.
  std::ofstream(dir_ / "file") << "x";
  auto claimed = InstanceLock::claim("test.app", "zov", {"zov"}, "/", dir_ / "file");
  EXPECT_FALSE(claimed.ok());
}

}  // namespace
}  // namespace zov::runtime::gtk
