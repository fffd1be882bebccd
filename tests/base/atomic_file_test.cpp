/*
 * Checks the atomic writer and the bounded reader against real files. Each fixture test gets its
 * own temporary directory, and slurp and put reach the disk without the code under test, so a
 * mistake there cannot hide itself. The failure cases pin which file survives and how the error
 * text begins. The kill test goes further and stops a writing process at random moments.
 */
#include "base/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "base/json.h"

namespace zov::base {
namespace {
namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so it needs a writable buffer; the string
    // then holds the real directory name.
    std::string pattern = (fs::temp_directory_path() / "zov-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload does not throw, so a failed cleanup cannot fail a test that passed.
    fs::remove_all(dir_, ec);
  }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static void put(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
  }

  fs::path dir_;
};

// Only the last extension is replaced: file.txt becomes file.json.next, while a.b.json keeps its
// a.b. The leading dot of .hidden and the dot in the directory conf.d do not count as extensions.
TEST(TempPathFor, ReplacesTheExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"conf/layout.json", "conf/layout.json.next"}, {"network.json", "network.json.next"},
      {"conf/settings", "conf/settings.json.next"},  {"conf/file.txt", "conf/file.json.next"},
      {"conf/a.b.json", "conf/a.b.json.next"},       {"conf/.hidden", "conf/.hidden.json.next"},
      {"conf.d/layout", "conf.d/layout.json.next"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(temp_path_for(in), fs::path(out)) << in;
}

TEST_F(AtomicFileTest, CreatesMissingDirectoriesAndLeavesNoTemporaryFile) {
  const fs::path target = dir_ / "a" / "b" / "layout.json";
  ASSERT_TRUE(write_file_atomically(target, R"({"v":1})").ok());
  EXPECT_EQ(slurp(target), R"({"v":1})");
  EXPECT_FALSE(fs::exists(temp_path_for(target)));
}

TEST_F(AtomicFileTest, ReplacesOldContentAndAStaleTemporaryFile) {
  const fs::path target = dir_ / "network.json";
  // The old content is far longer than the new, so a write over it without truncation would leave
  // a tail of o's.
  put(target, std::string(5000, 'o'));
  put(temp_path_for(target), "stale leftover");
  ASSERT_TRUE(write_file_atomically(target, "new").ok());
  EXPECT_EQ(slurp(target), "new");
  EXPECT_FALSE(fs::exists(temp_path_for(target)));
}

TEST_F(AtomicFileTest, ALeftoverIsNeitherFollowedNorReused) {
  const fs::path target = dir_ / "layout.json";
  const fs::path victim = dir_ / "victim";
  put(victim, "keep me");
  // A link where the temporary file goes: its target must not be touched.
  fs::create_symlink(victim, temp_path_for(target));
  ASSERT_TRUE(write_file_atomically(target, "layout").ok());
  EXPECT_EQ(slurp(victim), "keep me");
  EXPECT_EQ(slurp(target), "layout");
  EXPECT_FALSE(fs::is_symlink(target));
  // A leftover open to everyone does not pass its mode on.
  put(temp_path_for(target), "old");
  ASSERT_EQ(::chmod(temp_path_for(target).c_str(), 0644), 0);
  ASSERT_TRUE(write_file_atomically(target, "again").ok());
  struct stat st {};
  ASSERT_EQ(::lstat(target.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // A writer that reopened the leftover would keep its 0644, and the rename would carry that mode
  // to the target. 0600 shows that a new file was made.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(slurp(target), "again");
}

TEST_F(AtomicFileTest, TemporaryPathTakenByADirectoryLeavesTheOldFile) {
  const fs::path target = dir_ / "layout.json";
  put(target, "old");
  fs::create_directory(temp_path_for(target));
  Result<void> r = write_file_atomically(target, "new");
  ASSERT_FALSE(r.ok());
  // The error names the failed step, the bare file name without its directory, and the system's
  // text.
  EXPECT_EQ(r.error(), "open layout.json.next: Is a directory");
  EXPECT_EQ(slurp(target), "old");
}

TEST_F(AtomicFileTest, DirectoryUnderARegularFileFails) {
  put(dir_ / "plain", "x");
  Result<void> r = write_file_atomically(dir_ / "plain" / "conf" / "layout.json", "new");
  ASSERT_FALSE(r.ok());
  // rfind with position 0 is a starts-with test. The system's reason after the prefix is left
  // open, and "conf" is the last part of the directory that could not be made.
  EXPECT_EQ(r.error().rfind("create directory conf: ", 0), 0u) << r.error();
  EXPECT_EQ(slurp(dir_ / "plain"), "x");
}

TEST_F(AtomicFileTest, FailedRenameKeepsTheWrittenTemporaryFile) {
  const fs::path target = dir_ / "layout.json";
  fs::create_directories(target / "inside");  // a non-empty directory cannot be renamed over
  Result<void> r = write_file_atomically(target, "new");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().rfind("rename layout.json.next: ", 0), 0u) << r.error();
  // The new content stays on disk under the temporary name when only the last step fails.
  EXPECT_EQ(slurp(temp_path_for(target)), "new");
  EXPECT_TRUE(fs::is_directory(target / "inside"));
}

TEST_F(AtomicFileTest, PathWithoutFileNameIsRefused) {
  // Appending an empty path leaves a trailing separator, so the path has a directory but no file
  // name.
  Result<void> r = write_file_atomically(dir_ / "", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "the file path has no file name");
}

// Version n of the file: its "pad" is as long as n says, so a torn file cannot pass.
std::string version_text(int n) {
  Json doc = Json::object();
  doc["n"] = n;
  // For n = 10 the pad is 20000 + 3 * 9000 = 47000 bytes of 'k'. Neighbouring versions differ in
  // both length and letter, so a mix of two cannot match either.
  doc["pad"] = std::string(static_cast<std::size_t>(20000 + (n % 7) * 9000), static_cast<char>('a' + n % 26));
  return to_compact_json(doc);
}

bool is_whole_version(const std::string& text, int newest) {
  Result<Json> doc = parse_json(text);
  // On a missing member, operator[] adds a null, which is not an unsigned number, so such a
  // document is refused here.
  if (!doc || !doc->is_object() || !(*doc)["n"].is_number_unsigned()) return false;
  const int n = (*doc)["n"].get<int>();
  // The range is checked first, then the version is built again from n and compared byte for byte.
  return n >= 0 && n <= newest && text == version_text(n);
}

// Each round forks a writer that replaces the file in a loop, kills it after at most 3 ms, and
// reads the file back. The kill may land before the child's first write, so a version from an
// earlier round is as good as a new one.
TEST_F(AtomicFileTest, KillAtAnyMomentLeavesOneWholeVersion) {
  const fs::path target = dir_ / "conf" / "layout.json";
  ASSERT_TRUE(write_file_atomically(target, version_text(0)).ok());
  std::mt19937 rng(12345);
  constexpr int kRounds = 40;
  constexpr int kVersionsPerChild = 1000000;
  for (int round = 0; round < kRounds; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      for (int n = 1; n < kVersionsPerChild; ++n) {
        // _exit skips the exit handlers and stream buffers the child inherited from the test
        // process. Code 3 marks a failed write.
        if (!write_file_atomically(target, version_text(n)).ok()) ::_exit(3);
      }
      ::_exit(0);
    }
    ::usleep(std::uniform_int_distribution<int>(0, 3000)(rng));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Only a child ended by a signal was still in its loop. A failed write (3) or a finished loop
    // (0) would mean the kill tested nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

    // The longest pad is 20000 + 6 * 9000 = 74000 bytes, so the 1048576 byte limit never hides a
    // whole version.
    const std::optional<std::string> text = read_file_bounded(target, 1 << 20);
    ASSERT_TRUE(text.has_value()) << "round " << round;
    ASSERT_TRUE(is_whole_version(*text, kVersionsPerChild)) << "round " << round << ": " << text->size() << " bytes";
  }
  // The next write still succeeds over whatever a killed writer left.
  ASSERT_TRUE(write_file_atomically(target, version_text(3)).ok());
  EXPECT_EQ(read_file_bounded(target, 1 << 20), version_text(3));
}

TEST_F(AtomicFileTest, BoundedReadTakesAtMostTheLimit) {
  const fs::path exact = dir_ / "exact.json";
  const fs::path over = dir_ / "over.json";
  const fs::path empty = dir_ / "empty.json";
  put(exact, std::string(kSettingsFileLimit, 'x'));
  put(over, std::string(kSettingsFileLimit + 1, 'x'));
  put(empty, "");
  // The limit is inclusive: a file of exactly that size is read, and one byte more gives nullopt,
  // not a cut text.
  EXPECT_EQ(read_file_bounded(exact, kSettingsFileLimit), std::string(kSettingsFileLimit, 'x'));
  EXPECT_EQ(read_file_bounded(over, kSettingsFileLimit), std::nullopt);
  EXPECT_EQ(read_file_bounded(over, kSettingsFileLimit + 1), std::string(kSettingsFileLimit + 1, 'x'));
  // An empty file is present and empty, which callers can tell from an absent one.
  EXPECT_EQ(read_file_bounded(empty, kSettingsFileLimit), std::string());
}

TEST_F(AtomicFileTest, BoundedReadOfWhatIsNoReadableFileIsAbsent) {
  put(dir_ / "plain", "x");
  fs::create_directory(dir_ / "folder");
  // The pipe has no writer, so a plain blocking open for reading would hang the test here.
  ASSERT_EQ(::mkfifo((dir_ / "pipe").c_str(), 0600), 0);
  for (const fs::path& p : {dir_ / "missing.json", dir_ / "folder", dir_ / "plain" / "under.json", dir_ / "pipe"}) {
    EXPECT_EQ(read_file_bounded(p, kSettingsFileLimit), std::nullopt) << p;
  }
}

}  // namespace
}  // namespace zov::base
