/*
 * Starts and stops the network peers that tests talk to, on loopback addresses. The child-process
 * peers pick a port first, pass it on the command line and count as ok once the process has
 * started and the port accepts a connection. The scripted peer runs inside the test process
 * instead, on a thread that serves one connection. Certificates come from running openssl, and an
 * environment variable points the client at the test CA while its guard object lives.
 */
#include "support/peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

extern char** environ;

namespace zov::test {
namespace {

// Starts a program without waiting for it and gives its pid, or -1 when the spawn fails. Standard
// input is empty, and the log is opened for appending, so several runs can share one log file.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // File actions run in the order they were added, so descriptor 1 is already the log when 2 is
  // made a copy of it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// tests/peers, found from this file's own place in the source tree.
std::filesystem::path peers_dir() { return std::filesystem::path(__FILE__).parent_path().parent_path() / "peers"; }

// A file that cannot be opened reads as an empty string, so a proxy's log can be asked for before
// it exists.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Port 0 asks the kernel to choose a port at bind; getsockname then tells which one it was.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

}  // namespace

// Below the kernel's ephemeral range (32768 and up here), so no port the kernel hands out on its own
// (a client's local port, a listener bound to port 0) can take it between this check and the peer's
// own bind; random, so tests running side by side rarely try the same one.
std::uint16_t free_port() {
  // One generator serves the whole process, so the mutex keeps threads from advancing it at the
  // same time.
  static std::mt19937 pick{std::random_device{}()};
  static std::mutex pick_mutex;
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::uint16_t port;
    {
      std::lock_guard lock(pick_mutex);
      port = static_cast<std::uint16_t>(std::uniform_int_distribution<int>(20000, 32000)(pick));
    }
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(port);
    // The bind is a probe: it fails when the port is taken, and closing the socket gives the port
    // back for the peer to bind. After 200 failed tries the result is 0.
    const bool free = bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (free) return port;
  }
  return 0;
}

Listener::Listener() : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  // The port is stored after bind, listen and getsockname have all worked; otherwise it stays 0,
  // which is what ok() looks at.
  if (bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 && listen(fd_, 8) == 0 &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(addr.sin_port);
  }
}

Listener::~Listener() { close(fd_); }

int Listener::accept_one(std::chrono::milliseconds timeout) const {
  pollfd p{fd_, POLLIN, 0};
  // poll gives 0 on time-out and -1 on error, and both end as -1 here.
  if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return -1;
  return accept(fd_, nullptr, nullptr);
}

bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  // The clock is read before each try, so a zero time-out returns false without connecting. The
  // successful connection is closed at once, and the peer sees it as a client that sends nothing.
  while (std::chrono::steady_clock::now() < until) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = loopback(port);
    const bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (up) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A program ended by a signal has no exit status and gives -1 too, like one that did not start.
// Callers compare with 0, so both count as failure.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log) {
  const pid_t pid = spawn(argv, log);
  if (pid <= 0) return -1;
  int status = 0;
  // A signal can interrupt the wait before the child has ended; the loop then waits again.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Process::Process(const std::vector<std::string>& argv, const std::filesystem::path& log) : pid_(spawn(argv, log)) {}

Process::~Process() { stop(); }

void Process::stop() {
  // This makes a second stop harmless, and it matters for more than tidiness: kill with pid -1
  // would signal every process this user may signal.
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // The killed child stays a zombie until it is waited for. Clearing the pid afterwards keeps a
  // later stop from hitting a process that reuses the number.
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

// Three openssl runs build on each other: a self-signed CA, then a server key with a signing
// request, then the request signed by the CA. The && chain skips the rest after a failure, and
// openssl.log in the same directory tells why.
TestCa::TestCa(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir);
  ca_cert = dir / "ca.crt";
  server_cert = dir / "server.crt";
  server_key = dir / "server.key";
  const auto ca_key = dir / "ca.key";
  const auto csr = dir / "server.csr";
  const auto ext = dir / "server.ext";
  const auto log = dir / "openssl.log";
  // The temporary stream closes at the end of this statement, so the extension file is complete on
  // disk when the third openssl run reads it.
  std::ofstream(ext) << "basicConstraints=critical,CA:FALSE\n"
                        "keyUsage=critical,digitalSignature,keyEncipherment\n"
                        "extendedKeyUsage=serverAuth\n"
                        "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1\n";
  ok_ = run_program({"openssl",
                     "req",
                     "-x509",
                     "-new",
                     "-newkey",
                     "ec",
                     "-pkeyopt",
                     "ec_paramgen_curve:P-256",
                     "-nodes",
                     "-keyout",
                     ca_key,
                     "-out",
                     ca_cert,
                     "-days",
                     "30",
                     "-subj",
                     "/CN=zov test CA",
                     "-addext",
                     "basicConstraints=critical,CA:TRUE",
                     "-addext",
                     "keyUsage=critical,keyCertSign,cRLSign"},
                    log) == 0 &&
        run_program({"openssl", "req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes",
                     "-keyout", server_key, "-out", csr, "-subj", "/CN=localhost"},
                    log) == 0 &&
        run_program({"openssl", "x509", "-req", "-in", csr, "-CA", ca_cert, "-CAkey", ca_key, "-CAcreateserial", "-out",
                     server_cert, "-days", "30", "-extfile", ext},
                    log) == 0;
}

TrustCa::TrustCa(const TestCa& ca) {
  // The value is copied because the setenv below may invalidate the pointer getenv returned.
  if (const char* old = std::getenv("SSL_CERT_FILE")) old_ = old;
  setenv("SSL_CERT_FILE", ca.ca_cert.c_str(), 1);
}

TrustCa::~TrustCa() {
  // A variable that was unset before is removed again rather than left as an empty string.
  if (old_) {
    setenv("SSL_CERT_FILE", old_->c_str(), 1);
  } else {
    unsetenv("SSL_CERT_FILE");
  }
}

// port_ is declared before process_ and so is initialized first, which lets the arguments and the
// log name use it. The port in the name keeps the logs of peers sharing a directory apart.
HttpsPeer::HttpsPeer(const TestCa& ca, const std::filesystem::path& dir, int default_status,
                     int default_headers_delay_ms, int default_body_delay_ms)
    : port_(free_port()),
      process_({"node", (peers_dir() / "https_server.mjs").string(), std::to_string(port_), ca.server_key,
                ca.server_cert, std::to_string(default_status), std::to_string(default_headers_delay_ms),
                std::to_string(default_body_delay_ms)},
               dir / ("https-" + std::to_string(port_) + ".log")) {
  // A started process may still exit on its own, for example when the script fails; that shows up
  // as the port wait timing out.
  ok_ = process_.started() && wait_for_port(port_);
}

WssPeer::WssPeer(const TestCa& ca, const std::filesystem::path& dir)
    : port_(free_port()),
      process_(
          {"node", (peers_dir() / "wss_server.mjs").string(), std::to_string(port_), ca.server_key, ca.server_cert},
          dir / ("wss-" + std::to_string(port_) + ".log")) {
  ok_ = process_.started() && wait_for_port(port_);
}

// The socket listens before the thread starts, so the port is known and clients can connect as
// soon as the constructor returns; they wait in the backlog until the accept.
ScriptedPeer::ScriptedPeer(std::vector<std::string> replies, After after) {
  listener_ = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr = loopback(0);
  socklen_t len = sizeof addr;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && listen(listener_, 4) == 0 &&
      getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(addr.sin_port);
  }
  thread_ = std::thread([this, replies = std::move(replies), after]() mutable { serve(std::move(replies), after); });
}

ScriptedPeer::~ScriptedPeer() {
  // The order matters: the flag ends the waits in the thread, the join proves it has left the
  // socket alone, and then the socket can be closed.
  stop_ = true;
  thread_.join();
  close(listener_);
}

std::string ScriptedPeer::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// Serves one connection. Each chunk received, whatever its size up to the buffer, is answered with
// the next reply; an empty reply means read and say nothing.
void ScriptedPeer::serve(std::vector<std::string> replies, After after) {
  // Waits in short slices so that a stop is seen soon.
  auto ready = [this](int fd) {
    pollfd p{fd, POLLIN, 0};
    while (!stop_) {
      // A connection closed by the client also counts as ready; the recv that follows returns 0
      // and ends the exchange.
      if (poll(&p, 1, 20) > 0) return true;
    }
    return false;
  };
  if (port_ == 0 || !ready(listener_)) return;
  const int fd = accept(listener_, nullptr, nullptr);
  if (fd < 0) return;
  for (const auto& reply : replies) {
    char buf[65536];
    if (!ready(fd)) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    {
      std::lock_guard lock(mutex_);
      received_.append(buf, static_cast<std::size_t>(n));
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the test process.
    if (!reply.empty() && send(fd, reply.data(), reply.size(), MSG_NOSIGNAL) < 0) break;
  }
  // Hold goes on recording what arrives and keeps the connection open until the destructor sets
  // the stop flag; otherwise the connection closes right after the replies.
  while (after == After::Hold && ready(fd)) {
    char buf[65536];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    std::lock_guard lock(mutex_);
    received_.append(buf, static_cast<std::size_t>(n));
  }
  while (after == After::Hold && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  close(fd);
}

ProxyPeer::ProxyPeer() : port_(free_port()) {}

std::string ProxyPeer::log() const { return read_all(log_); }

TinyproxyPeer::TinyproxyPeer(const std::filesystem::path& dir, std::optional<Credentials> auth) {
  std::filesystem::create_directories(dir);
  const auto conf = dir / ("tinyproxy-" + std::to_string(port_) + ".conf");
  log_ = dir / ("tinyproxy-" + std::to_string(port_) + ".log");
  std::ofstream out(conf);
  out << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nMaxClients 100\n"
      << "LogLevel Info\nDisableViaHeader Yes\nLogFile \"" << log_.string() << "\"\n";
  if (auth) out << "BasicAuth " << auth->username << " " << auth->password << "\n";
  // Closing flushes the configuration to disk before the proxy starts and reads it.
  out.close();
  process_.emplace(std::vector<std::string>{"tinyproxy", "-d", "-c", conf.string()}, dir / "tinyproxy.out");
  ok_ = process_->started() && wait_for_port(port_);
}

MicrosocksPeer::MicrosocksPeer(const std::filesystem::path& dir, std::optional<Credentials> auth) {
  std::filesystem::create_directories(dir);
  log_ = dir / ("microsocks-" + std::to_string(port_) + ".log");
  std::vector<std::string> argv{"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port_)};
  if (auth) argv.insert(argv.end(), {"-u", auth->username, "-P", auth->password});
  // The process output itself is the log here, whereas tinyproxy writes a log file of its own and
  // its output goes elsewhere.
  process_.emplace(argv, log_);
  ok_ = process_->started() && wait_for_port(port_);
}

}  // namespace zov::test
