#pragma once
// Real network peers for tests, on loopback ports chosen at run time: an HTTPS server (Node) with a
// test CA made by openssl, tinyproxy and microsocks. Each peer is a child process that is stopped and
// reaped when the object goes.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zov::test {

// A loopback TCP port that was free a moment ago.
std::uint16_t free_port();
// A socket listening on a free loopback port, for tests that play a peer byte by byte; closed with
// the object.
class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  bool ok() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // The next connection, or -1 after the time-out; the caller closes it.
  int accept_one(std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

// True once 127.0.0.1:port accepts a connection, false after the time-out.
bool wait_for_port(std::uint16_t port, std::chrono::milliseconds timeout = std::chrono::seconds(10));
// Runs a program (looked up on PATH) to its end with its output into `log`; its exit status, -1 if it
// could not start.
int run_program(const std::vector<std::string>& argv, const std::filesystem::path& log);

class Process {
 public:
  // Output goes to `log`.
  Process(const std::vector<std::string>& argv, const std::filesystem::path& log);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  bool started() const { return pid_ > 0; }
  void stop();

 private:
  pid_t pid_ = -1;
};

struct Credentials {
  std::string username;
  std::string password;
};

// A test CA and a server certificate for localhost, 127.0.0.1 and ::1, made in `dir`.
class TestCa {
 public:
  explicit TestCa(const std::filesystem::path& dir);
  bool ok() const { return ok_; }
  std::filesystem::path ca_cert, server_cert, server_key;

 private:
  bool ok_ = false;
};

// Sets SSL_CERT_FILE to the CA for the life of the object (the client reads it when it is built).
class TrustCa {
 public:
  explicit TrustCa(const TestCa& ca);
  ~TrustCa();

 private:
  std::optional<std::string> old_;
};

// tests/peers/https_server.mjs: echoes what arrives, or answers as the request body steers it.
class HttpsPeer {
 public:
  HttpsPeer(const TestCa& ca, const std::filesystem::path& dir, int default_status = 200,
            int default_headers_delay_ms = 0, int default_body_delay_ms = 0);
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  // "localhost:PORT", usable as the exchange's API host.
  std::string host() const { return "localhost:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "https://" + host() + path; }

 private:
  std::uint16_t port_;
  Process process_;
  bool ok_ = false;
};

// A proxy started on a free loopback port, writing its log into the test's directory.
class ProxyPeer {
 public:
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  // Everything the proxy logged so far.
  std::string log() const;

 protected:
  ProxyPeer();
  std::filesystem::path log_;
  std::uint16_t port_;
  std::optional<Process> process_;
  bool ok_ = false;
};

class TinyproxyPeer : public ProxyPeer {
 public:
  TinyproxyPeer(const std::filesystem::path& dir, std::optional<Credentials> auth = std::nullopt);
};

class MicrosocksPeer : public ProxyPeer {
 public:
  MicrosocksPeer(const std::filesystem::path& dir, std::optional<Credentials> auth = std::nullopt);
};

}  // namespace zov::test
