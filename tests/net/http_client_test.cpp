/*
 * Runs clients made by build_http_client against real local peers and checks how far a request
 * got, its status, its error text and the server's echo of what arrived. The fixture creates a CA,
 * makes it trusted and starts an HTTPS server with it; a test then builds a client and posts
 * through it. Proxy variables and certificate paths are set in the process environment through
 * EnvVar before the client under test is built. The SOCKS5 greeting and the build errors are
 * tested without that fixture.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "support/harness.h"
#include "support/peers.h"

namespace zov::net {
namespace {

using std::chrono::milliseconds;
using test::Credentials;

const Credentials kGood{"testuser", "s3cret-pass"};
// Same user name as kGood, so the password alone makes a proxy refuse it. Tests also search error
// texts for this password to see that it does not leak into them.
const Credentials kWrong{"testuser", "wrong-pass-xyz"};

// Sets an environment variable for one test and restores it after.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    // Copied into a string before setenv runs, because the pointer from getenv may no longer be
    // valid once the variable changes.
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      // A variable that was not set before must vanish again; an empty string would leave it
      // present for later tests.
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

NetConfig proxy_config(std::string_view mode, std::uint16_t port, std::optional<Credentials> auth = std::nullopt) {
  NetConfig c;
  c.mode = std::string(mode);
  c.host = "127.0.0.1";
  c.port = port;
  if (auth) {
    c.username = auth->username;
    c.password = auth->password;
  }
  return c;
}

class HttpClientTest : public ::testing::Test {
 protected:
  // A failed ASSERT here makes gtest skip the test body, so tests may use trust_ and server_
  // without checking them.
  void SetUp() override {
    ASSERT_TRUE(ca_.ok());
    trust_.emplace(ca_);
    server_.emplace(ca_, box_.path());
    ASSERT_TRUE(server_->ok());
  }

  HttpClient client(const NetConfig& config, milliseconds timeout = milliseconds(10000)) {
    auto built = build_http_client(config, timeout);
    EXPECT_TRUE(built.ok()) << built.error();
    return std::move(built).value();
  }

  HttpOutcome post(const HttpClient& c, const std::string& body, ReplyPart part = ReplyPart::Whole) {
    return c.post_json_wait(server_->url("/info"), body, part);
  }

  // The server's echo of one request.
  static base::Json echo(const HttpOutcome& out) {
    EXPECT_EQ(out.stage, HttpOutcome::Stage::Done) << out.error;
    auto parsed = base::parse_json(out.reply.body);
    EXPECT_TRUE(parsed.ok()) << out.reply.body;
    return parsed ? *parsed : base::Json();
  }

  // Declaration order counts: ca_ is built from a path inside box_, and destruction runs
  // backwards, so the server and the trust go before the CA and the directory they were built
  // from.
  test::Sandbox box_;
  test::TestCa ca_{box_ / "ca"};
  std::optional<test::TrustCa> trust_;
  std::optional<test::HttpsPeer> server_;
};

TEST_F(HttpClientTest, EveryRouteReachesTheServerWithTheBodyAndNoHeaderOfOurOwn) {
  test::TinyproxyPeer tinyproxy(box_ / "tp");
  test::TinyproxyPeer tinyproxy_auth(box_ / "tpa", kGood);
  test::MicrosocksPeer socks(box_ / "ms");
  test::MicrosocksPeer socks_auth(box_ / "msa", kGood);
  ASSERT_TRUE(tinyproxy.ok() && tinyproxy_auth.ok() && socks.ok() && socks_auth.ok());

  struct Case {
    const char* name;
    NetConfig config;
    const test::TinyproxyPeer* logged_by;
  };
  NetConfig custom;
  custom.mode = "custom";
  const Case cases[] = {
      {"direct", NetConfig{}, nullptr},
      {"custom", custom, nullptr},
      {"http", proxy_config("http", tinyproxy.port()), &tinyproxy},
      {"http with credentials", proxy_config("http", tinyproxy_auth.port(), kGood), &tinyproxy_auth},
      {"socks5", proxy_config("socks5", socks.port()), nullptr},
      {"socks5 with credentials", proxy_config("socks5", socks_auth.port(), kGood), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = R"({"type":"meta","route":")" + std::string(c.name) + "\"}";
    HttpOutcome out = post(client(c.config), body);
    ASSERT_EQ(out.reply.status, 200) << out.error;
    base::Json got = echo(out);
    EXPECT_EQ(got["method"], "POST");
    EXPECT_EQ(got["path"], "/info");
    EXPECT_EQ(got["body"], body);
    EXPECT_EQ(got["headers"]["content-type"], "application/json");
    EXPECT_FALSE(got["headers"].contains("user-agent"));
    EXPECT_FALSE(got["headers"].contains("expect"));
    if (c.logged_by != nullptr) {
      // A 200 alone would not show that the proxy was used. The logged CONNECT also shows that the
      // proxy was given the name localhost and not an address.
      EXPECT_NE(c.logged_by->log().find("CONNECT localhost:" + std::to_string(server_->port())), std::string::npos);
    }
  }
}

TEST_F(HttpClientTest, ProxyFailuresAreSendErrorsThatNeverCarryTheCredentials) {
  test::TinyproxyPeer tinyproxy_auth(box_ / "tpa", kGood);
  test::MicrosocksPeer socks_auth(box_ / "msa", kGood);
  ASSERT_TRUE(tinyproxy_auth.ok() && socks_auth.ok());
  const std::uint16_t down = test::free_port();  // nothing listens there

  struct Case {
    const char* name;
    NetConfig config;
  };
  const Case cases[] = {
      {"http, wrong password", proxy_config("http", tinyproxy_auth.port(), kWrong)},
      {"http, no credentials", proxy_config("http", tinyproxy_auth.port())},
      {"socks5, wrong password", proxy_config("socks5", socks_auth.port(), kWrong)},
      {"socks5, no credentials", proxy_config("socks5", socks_auth.port())},
      {"http proxy down", proxy_config("http", down, kWrong)},
      {"socks5 proxy down", proxy_config("socks5", down, kWrong)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpOutcome out = post(client(c.config), "{}");
    // A proxy that refuses the credentials or is down fails the request before the server can
    // reply, so the stage is Send and not Done with the proxy's own status.
    EXPECT_EQ(out.stage, HttpOutcome::Stage::Send);
    EXPECT_FALSE(out.error.empty());
    EXPECT_EQ(out.error.find(kWrong.password), std::string::npos) << out.error;
  }
}

TEST_F(HttpClientTest, NoProxyModeIgnoresEveryProxyOfTheEnvironment) {
  // Nothing listens on this port, so a client that took up one of the variables would fail instead
  // of getting 200.
  const std::string dead = "http://127.0.0.1:" + std::to_string(test::free_port());
  // Environment names are case-sensitive, hence both spellings. The objects live to the end of the
  // test, past the building of both clients.
  EnvVar a("https_proxy", dead), b("HTTPS_PROXY", dead), c("ALL_PROXY", dead), d("all_proxy", dead);
  for (const char* mode : {"direct", "custom"}) {
    SCOPED_TRACE(mode);
    NetConfig config;
    config.mode = mode;
    EXPECT_EQ(post(client(config), "{}").reply.status, 200);
  }
}

TEST_F(HttpClientTest, AnExplicitProxyCarriesEveryTargetWhateverNoProxySays) {
  test::TinyproxyPeer tinyproxy(box_ / "tp");
  ASSERT_TRUE(tinyproxy.ok());
  EnvVar a("NO_PROXY", "*"), b("no_proxy", "localhost,127.0.0.1");
  EXPECT_EQ(post(client(proxy_config("http", tinyproxy.port())), "{}").reply.status, 200);
  // Both NO_PROXY values cover localhost, so a client that obeyed them would still get 200 by a
  // direct connection; only the log tells the two apart.
  EXPECT_NE(tinyproxy.log().find("CONNECT localhost:"), std::string::npos);
}

TEST_F(HttpClientTest, TheTimeOutCoversTheWaitForHeadersAndTheBody) {
  struct Case {
    const char* name;
    const char* body;
    ReplyPart part;
    HttpOutcome::Stage stage;
  };
  const Case cases[] = {
      {"headers late", R"({"headersDelay":1500})", ReplyPart::Whole, HttpOutcome::Stage::Send},
      {"body late", R"({"bodyDelay":1500})", ReplyPart::Whole, HttpOutcome::Stage::BodyRead},
      // Only the headers are awaited: a late body is never waited for.
      {"body late, headers only", R"({"bodyDelay":3000})", ReplyPart::HeadersOnly, HttpOutcome::Stage::Done},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The limit of 600 ms lies well below the delays. With headers held for 1500 ms no reply has
    // begun, giving Send; with the body held for 1500 ms the headers are in, giving BodyRead.
    HttpOutcome out = post(client(NetConfig{}, milliseconds(600)), c.body, c.part);
    EXPECT_EQ(out.stage, c.stage) << out.error;
    if (c.stage == HttpOutcome::Stage::Done) {
      EXPECT_EQ(out.reply.status, 200);
      EXPECT_TRUE(out.reply.body.empty());
    } else {
      EXPECT_NE(out.error.find("imed out"), std::string::npos) << out.error;
    }
  }
}

TEST_F(HttpClientTest, CopiesOfAClientShareItsConnectionsAndANewClientDoesNot) {
  const HttpClient first = client(NetConfig{});
  const HttpClient copy = first;  // NOLINT: the copy is the point
  // remotePort is the client's end of the connection as the server sees it: equal ports mean the
  // same connection was used again.
  auto port_of = [&](const HttpClient& c) { return echo(post(c, "{}"))["remotePort"]; };
  const base::Json port = port_of(first);
  EXPECT_EQ(port_of(first), port);
  EXPECT_EQ(port_of(copy), port);
  // The first client still holds its connection, so a fresh one has to come from another port.
  EXPECT_NE(port_of(client(NetConfig{})), port);
}

TEST_F(HttpClientTest, RepliesComeBackAsSentWhateverTheirStatusOrBytes) {
  HttpOutcome out = post(client(NetConfig{}), R"({"status":429,"bodyHex":"66ff6f00c3"})");
  ASSERT_EQ(out.stage, HttpOutcome::Stage::Done) << out.error;
  EXPECT_EQ(out.reply.status, 429);
  // The length is given because the bytes include a NUL, where a plain string literal would end.
  // The bytes ff and c3 are not valid UTF-8 here and must come through unchanged at this layer.
  EXPECT_EQ(out.reply.body, std::string("f\xff"
                                        "o\0\xc3",
                                        5));
}

TEST_F(HttpClientTest, AServerTheTrustStoreDoesNotVouchForIsRefused) {
  test::TestCa other(box_ / "other");
  ASSERT_TRUE(other.ok());
  test::TrustCa trust_other(other);  // the client reads the trust store when it is built
  HttpOutcome out = post(client(NetConfig{}), "{}");
  EXPECT_EQ(out.stage, HttpOutcome::Stage::Send);
  EXPECT_FALSE(out.error.empty());
}

// The name OpenSSL looks a CA up by in a certificate directory.
std::string hashed_name(const std::filesystem::path& cert) {
  BIO* in = BIO_new_file(cert.c_str(), "r");
  X509* x = in ? PEM_read_bio_X509(in, nullptr, nullptr, nullptr) : nullptr;
  char name[16] = {};
  // Eight hex digits of the subject hash, then .0 for the first certificate with that hash: ten
  // characters and the NUL fit in 16. If the file cannot be read the name stays empty, which the
  // caller checks.
  if (x) std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(x));
  X509_free(x);
  BIO_free(in);
  return name;
}

TEST_F(HttpClientTest, ACertFileThatCannotBeLoadedLeavesTheCertDirectoryTrusted) {
  const auto roots = box_ / "roots";
  std::filesystem::create_directories(roots);
  const std::string name = hashed_name(ca_.ca_cert);
  ASSERT_FALSE(name.empty());
  std::filesystem::copy_file(ca_.ca_cert, roots / name);
  for (const auto& file : {box_ / "missing.pem", roots}) {  // absent, and a directory
    EnvVar cert_file("SSL_CERT_FILE", file.string());
    EnvVar cert_dir("SSL_CERT_DIR", roots.string());
    HttpOutcome out = post(client(NetConfig{}), "{}");
    EXPECT_EQ(out.stage, HttpOutcome::Stage::Done) << file << ": " << out.error;
  }
}

// The authentication methods a SOCKS5 client offers in its greeting (the connection is then dropped).
std::vector<int> socks5_methods_offered(const std::optional<Credentials>& auth) {
  test::Listener proxy;
  // No method byte is negative, so a listener that failed cannot match an expected list.
  if (!proxy.ok()) return {-1};
  std::vector<int> methods;
  std::thread server([&] {
    const int conn = proxy.accept_one();
    unsigned char head[2];
    // The greeting is the version byte 5, a count, then that many method bytes. For 05 02 00 02
    // the count is 2 and the methods are 00 and 02.
    if (conn >= 0 && recv(conn, head, 2, MSG_WAITALL) == 2 && head[0] == 5) {
      std::vector<unsigned char> got(head[1]);
      if (recv(conn, got.data(), got.size(), MSG_WAITALL) == static_cast<ssize_t>(got.size())) {
        methods.assign(got.begin(), got.end());
      }
    }
    if (conn >= 0) close(conn);
  });
  auto built = build_http_client(proxy_config("socks5", proxy.port(), auth), milliseconds(5000));
  if (built) (void)built->post_json_wait("https://localhost:1/info", "{}");
  // The thread writes methods, so it must have ended before the vector is returned.
  server.join();
  return methods;
}

TEST(Socks5Route, OffersNoAuthenticationAndWithCredentialsUserAndPasswordOnly) {
  // In SOCKS5, 0x00 is no authentication and 0x02 is user name and password.
  EXPECT_EQ(socks5_methods_offered(std::nullopt), std::vector<int>{0x00});
  EXPECT_EQ(socks5_methods_offered(kGood), (std::vector<int>{0x00, 0x02}));
}

TEST(BuildHttpClient, RefusesRoutesItCannotMake) {
  struct Case {
    const char* name;
    NetConfig config;
    std::string error_start;
  };
  NetConfig no_host = proxy_config("http", 8080);
  no_host.host.clear();
  NetConfig no_port = proxy_config("socks5", 1080);
  no_port.port.reset();
  // Carries a password so that the search for it in the error text below has something to find.
  NetConfig bad_host = proxy_config("http", 8080, kWrong);
  bad_host.host = "bad host";  // never passes the settings' cleaning; the client's own check holds
  const Case cases[] = {
      {"no host", no_host, "proxy host is empty"},
      {"no port", no_port, "proxy port is missing"},
      {"a host the client refuses", bad_host, "invalid proxy: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = build_http_client(c.config, milliseconds(1000));
    ASSERT_FALSE(built.ok());
    EXPECT_EQ(built.error().rfind(c.error_start, 0), 0u) << built.error();
    EXPECT_EQ(built.error().find(kWrong.password), std::string::npos);
  }
}

}  // namespace
}  // namespace zov::net
