#include "base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace zov::base {
namespace fs = std::filesystem;

namespace {

std::string os_reason(int err) { return std::strerror(err); }

Error step_failed(const std::string& step, const fs::path& subject, int err) {
  return fail(step + " " + subject.filename().string() + ": " + os_reason(err));
}

// Closes on every path out, so an early return leaks nothing.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

fs::path temp_path_for(const fs::path& path) {
  fs::path temp = path;
  temp.replace_extension("json.next");
  return temp;
}

Result<void> write_file_atomically(const fs::path& path, std::string_view contents) {
  if (path.filename().empty()) return fail("the file path has no file name");

  const fs::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail("create directory " + parent.filename().string() + ": " + ec.message());
  }

  const fs::path temp = temp_path_for(path);
  // A leftover (or a link planted in its place) is removed, never written through or reused with
  // its mode: the file is made afresh, the user's alone, as settings may hold proxy credentials.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return step_failed("open", temp, errno);
  Fd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return step_failed("open", temp, errno);
  // The umask may have taken bits away, never added any; this only makes the mode exact.
  if (::fchmod(fd.get(), 0600) != 0) return step_failed("open", temp, errno);
  if (!write_all(fd.get(), contents)) return step_failed("write", temp, errno);
  // Without this the rename can reach the disk before the data, and a crash leaves an empty file.
  if (::fsync(fd.get()) != 0) return step_failed("sync", temp, errno);
  if (::close(fd.release()) != 0) return step_failed("close", temp, errno);

  if (::rename(temp.c_str(), path.c_str()) != 0) return step_failed("rename", temp, errno);

  // The new name is in place; flushing the directory only makes it survive a power loss,
  // so a failure here does not undo the write.
  const fs::path dir = parent.empty() ? fs::path(".") : parent;
  Fd dir_fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd.get() >= 0) (void)::fsync(dir_fd.get());
  return {};
}

std::optional<std::string> read_file_bounded(const fs::path& path, std::size_t max_bytes) {
  // Non-blocking so that a FIFO in the file's place cannot hang the reader.
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) return std::nullopt;

  // Read one byte past the limit: the file may have grown since fstat.
  std::string out;
  out.resize(max_bytes + 1);
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > max_bytes) return std::nullopt;
  out.resize(got);
  return out;
}

}  // namespace zov::base
