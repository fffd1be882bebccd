#include "runtime/gtk/instance_lock.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace zov::runtime::gtk {

namespace {

constexpr std::size_t max_message = 1 << 20;
constexpr int io_timeout_ms = 5000;

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

std::string safe_name(const std::string& app_id, const std::string& file_name) {
  std::string out;
  for (char c : app_id.empty() ? file_name : app_id)
    out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
  return out;
}

bool write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += std::size_t(n);
  }
  return true;
}

// Reads until the peer closes its side, within a bound and a time limit per read.
bool read_all(int fd, std::string& out, std::size_t limit, bool* timed_out = nullptr) {
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, io_timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && timed_out) *timed_out = true;
    if (ready <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buf, std::size_t(n));
    if (out.size() > limit) return false;
  }
}

base::Result<sockaddr_un> address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof addr.sun_path) return base::fail("the instance socket's path is too long");
  std::memcpy(addr.sun_path, path.c_str(), path.native().size() + 1);
  return addr;
}

}  // namespace

// The hand-over as length-prefixed fields, "<bytes>:<text>" each, the working directory first: argv is
// bytes, not text, and must reach the first instance exactly as it was given.
std::string encode_hand_over(const std::vector<std::string>& argv, const std::string& cwd) {
  std::string out;
  auto field = [&out](const std::string& s) { out += std::to_string(s.size()) + ":" + s; };
  field(cwd);
  for (const auto& a : argv) field(a);
  return out;
}

bool decode_hand_over(const std::string& message, std::vector<std::string>& argv, std::string& cwd) {
  std::vector<std::string> fields;
  std::size_t at = 0;
  while (at < message.size()) {
    std::size_t colon = message.find(':', at);
    if (colon == std::string::npos || colon == at || colon - at > 9) return false;
    std::size_t n = 0;
    for (std::size_t i = at; i < colon; ++i) {
      if (message[i] < '0' || message[i] > '9') return false;
      n = n * 10 + std::size_t(message[i] - '0');
    }
    if (n > message.size() - colon - 1) return false;
    fields.push_back(message.substr(colon + 1, n));
    at = colon + 1 + n;
  }
  if (fields.empty()) return false;
  cwd = std::move(fields.front());
  argv.assign(std::make_move_iterator(fields.begin() + 1), std::make_move_iterator(fields.end()));
  return true;
}

namespace {

enum class HandOver { Taken, NoListener, Failed };

// One attempt. NoListener: nobody took the arguments, which is worth another try at the lock (the first
// instance may be starting, ending or gone).
HandOver hand_over(const sockaddr_un& addr, const std::string& message, std::string& why) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = errno_text("socket");
    return HandOver::Failed;
  }
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(sockaddr_un)) != 0) {
    int err = errno;
    ::close(fd);
    errno = err;
    why = errno_text("the running instance could not be reached");
    return (err == ECONNREFUSED || err == ENOENT) ? HandOver::NoListener : HandOver::Failed;
  }
  // The arguments (links among them) go to this user's own instance only.
  ucred peer{};
  socklen_t len = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) != 0 || peer.uid != ::getuid()) {
    ::close(fd);
    why = "the instance socket is not this user's";
    return HandOver::Failed;
  }
  std::string reply;
  bool timed_out = false;
  if (write_all(fd, message) && ::shutdown(fd, SHUT_WR) == 0) read_all(fd, reply, 64, &timed_out);
  ::close(fd);
  if (reply == "ok\n") return HandOver::Taken;
  why = "the running instance did not take the arguments";
  // Closed or reset without a word: it was not taking hand-overs (not yet running, or ending). One
  // that keeps silent is alive but stuck, and one more try would not help.
  return (!timed_out && reply.empty()) ? HandOver::NoListener : HandOver::Failed;
}

// Someone else's directory, or one others may write in, would let them answer for us.
base::Result<std::filesystem::path> private_dir(const std::filesystem::path& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return base::fail(errno_text(dir.c_str()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return base::fail(dir.string() + " is not a private directory of this user");
  return dir;
}

}  // namespace

base::Result<std::filesystem::path> instance_dir(const std::string& file_name) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime && *runtime) {
    if (auto dir = private_dir(runtime)) return dir;
  }
  std::filesystem::path dir = "/tmp/" + file_name + "-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return base::fail(errno_text(dir.c_str()));
  return private_dir(dir);
}

base::Result<std::unique_ptr<InstanceLock>> InstanceLock::claim(const std::string& app_id, const std::string& file_name,
                                                                const std::vector<std::string>& argv,
                                                                const std::string& cwd, std::filesystem::path dir) {
  if (dir.empty()) {
    auto found = instance_dir(file_name);
    if (!found) return std::move(found).take_error();
    dir = std::move(*found);
  }
  std::string name = safe_name(app_id, file_name);
  std::filesystem::path lock_path = dir / (name + ".lock");
  std::filesystem::path socket_path = dir / (name + ".sock");
  auto addr = address_of(socket_path);
  if (!addr) return std::move(addr).take_error();
  const std::string message = encode_hand_over(argv, cwd);
  // Whoever holds the lock is the first. A holder that does not listen (still starting, ending, or gone
  // between our lock attempt and the connect) makes us try the lock again, so a launch racing an ending
  // instance becomes the first instead of failing.
  std::string why;
  for (int attempt = 0; attempt < 150; ++attempt) {
    if (attempt > 0) ::usleep(20000);
    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock_fd < 0) return base::fail(errno_text(lock_path.c_str()));
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) {
      // Holding the lock makes any socket left there a stale one.
      ::unlink(socket_path.c_str());
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&*addr), sizeof(sockaddr_un)) != 0 ||
          ::listen(fd, 16) != 0) {
        std::string failed = errno_text(socket_path.c_str());
        if (fd >= 0) ::close(fd);
        ::close(lock_fd);
        return base::fail(failed);
      }
      return std::unique_ptr<InstanceLock>(new InstanceLock(lock_fd, fd, socket_path));
    }
    int err = errno;
    ::close(lock_fd);
    if (err != EWOULDBLOCK) {
      errno = err;
      return base::fail(errno_text(lock_path.c_str()));
    }
    switch (hand_over(*addr, message, why)) {
      case HandOver::Taken:
        return std::unique_ptr<InstanceLock>();
      case HandOver::Failed:
        return base::fail(why);
      case HandOver::NoListener:
        break;
    }
  }
  return base::fail(why);
}

InstanceLock::InstanceLock(int lock_fd, int listen_fd, std::filesystem::path socket_path)
    : lock_fd_(lock_fd), listen_fd_(listen_fd), socket_path_(std::move(socket_path)) {}

InstanceLock::~InstanceLock() {
  stop();
  ::unlink(socket_path_.c_str());
  ::close(listen_fd_);
  ::close(lock_fd_);
}

void InstanceLock::serve(Deliver deliver) {
  if (thread_.joinable()) return;
  deliver_ = std::move(deliver);
  thread_ = std::thread([this] { accept_loop(); });
}

void InstanceLock::stop() {
  if (stopping_.exchange(true)) return;
  // Wakes the blocked accept.
  ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
}

void InstanceLock::accept_loop() {
  while (!stopping_) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    // Only this user's own launches hand over arguments.
    ucred peer{};
    socklen_t len = sizeof peer;
    std::string message;
    std::vector<std::string> argv;
    std::string cwd;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &len) == 0 && peer.uid == ::getuid() &&
        read_all(fd, message, max_message) && decode_hand_over(message, argv, cwd)) {
      // The later launch ends on "ok": only once the arguments are really on their way.
      if (deliver_ && deliver_(std::move(argv), std::move(cwd))) write_all(fd, "ok\n");
    }
    ::close(fd);
  }
}

}  // namespace zov::runtime::gtk
