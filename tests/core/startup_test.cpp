/*
 * Covers start-up from the release address to the end of the run. The address check is tested
 * alone, then fatal settings are tested in a child process, since they end the process. The
 * Started fixture runs the whole shell on the headless backend with its event loop on a second
 * thread, and the tests act from the first: they call commands as a page, launch the program a
 * second time and read the windows. The last test quits while a request is waiting and checks from
 * the peer's side that its connection is closed.
 */
#include "core/startup.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "core/local_assets.h"
#include "net/ws_hub.h"
#include "runtime/headless/headless.h"
#include "support/harness.h"
#include "support/peers.h"
#include "windows/asks.h"
#include "windows/away.h"
#include "windows/leases.h"
#include "windows/pace.h"
#include "windows/vault.h"

namespace zov::core {
namespace {

using runtime::headless::HeadlessBackend;
using runtime::headless::Op;

const char* const kStart = "https://desk.example.com/desk?desktop=1";
const char* const kDeskPage = "https://desk.example.com/desk?desktop=1";

// Valid settings throughout, so a test spoils or replaces one value and knows what its outcome
// comes from.
Settings settings(std::string start = kStart) {
  return Settings{std::move(start), "com.example.zov.test", "0.2.0", "127.0.0.1", "127.0.0.1"};
}

struct AddressCase {
  const char* text;
  const char* expected;  // the origin, or the error text (a prefix for parser errors)
  // Selects how expected is read: true compares it with the whole origin, false with the beginning
  // of the error.
  bool ok;
};

class ReleaseAddress : public testing::TestWithParam<AddressCase> {};

TEST_P(ReleaseAddress, ChecksInOrder) {
  const AddressCase& c = GetParam();
  auto got = check_release_address(c.text);
  ASSERT_EQ(got.ok(), c.ok) << c.text << (got ? "" : " " + got.error());
  if (c.ok) {
    EXPECT_EQ(got->origin, c.expected);
  } else {
    // rfind with position 0 can match only at the start, so this is a prefix test. It leaves open
    // what the address parser adds after "not an address: ".
    EXPECT_EQ(got.error().rfind(c.expected, 0), 0u) << got.error();
  }
}

// Among the accepted ones, white space around the address goes, including the wide space U+3000,
// scheme and host become lower case, and port 443 is dropped as the default while 8443 stays.
// Among the refused ones, a password without a user still counts as credentials, and "mailto:" is
// refused for its missing host and not for its scheme, so the host is checked first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReleaseAddress,
    testing::Values(
        AddressCase{kStart, "https://desk.example.com", true},
        AddressCase{" \t https://desk.example.com/desk?desktop=1\n\u3000", "https://desk.example.com", true},
        AddressCase{"HTTPS://Desk.Example.COM/desk?desktop=1", "https://desk.example.com", true},
        AddressCase{"https://desk.example.com:443/desk", "https://desk.example.com", true},
        AddressCase{"https://desk.example.com:8443/desk", "https://desk.example.com:8443", true},
        AddressCase{"http://desk.example.com/desk?desktop=1", "the shell opens https only, not http", false},
        AddressCase{"wss://desk.example.com/", "the shell opens https only, not wss", false},
        AddressCase{"https://user@desk.example.com/desk", "an address with credentials", false},
        AddressCase{"https://:secret@desk.example.com/desk", "an address with credentials", false},
        AddressCase{"mailto:desk@example.com", "an address without a host", false},
        AddressCase{"not an address", "not an address: ", false}, AddressCase{"", "not an address: ", false},
        AddressCase{"https://", "not an address: ", false}));

using StartupDeathTest = testing::Test;

TEST_F(StartupDeathTest, BadStartAddressesEndStartUpWithTheirMessage) {
  // This style runs the program again for the child process instead of continuing from a bare
  // fork, which is unreliable once a process has threads, and other tests here start some.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct C {
    const char* address;
    const char* message;
  };
  for (const C& c :
       {C{"http://desk.example.com/desk?desktop=1",
          "the release address is valid: the shell opens https only, not http"},
        C{"https://user@desk.example.com/desk?desktop=1", "the release address is valid: an address with credentials"},
        C{"mailto:desk@example.com", "the release address is valid: an address without a host"},
        C{"::nothing", "the release address is valid: not an address: "}}) {
    // Runs in the child alone, so the exit does not end the test program. The message is a pattern
    // that may match anywhere in the child's standard error.
    EXPECT_EXIT(run(settings(c.address), {"zov"}, "/", std::make_unique<HeadlessBackend>()),
                testing::ExitedWithCode(101), c.message)
        << c.address;
  }
}

TEST_F(StartupDeathTest, ContextThatCannotBeBuiltExitsWith101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Settings s = settings();
  // Only the version is spoiled; the address stays valid, so start-up gets past the address check
  // and fails at the context.
  s.version = "not a version";
  // Anchored at both ends: this one line must be all that the child prints. The reason inside the
  // parentheses is left open.
  EXPECT_EXIT(run(s, {"zov"}, "/", std::make_unique<HeadlessBackend>()), testing::ExitedWithCode(101),
              "^ZOV: the generated context failed during its creation \\(.*\\)\n$");
}

// Start-up on the headless backend, with the event loop on a thread of its own.
class Started : public testing::Test {
 protected:
  // prepare gets the backend before start_app takes it over, so a failure planted there already
  // applies during start-up. Whatever start-up prints ends up in stderr_.
  void start(std::function<void(HeadlessBackend&)> prepare = {}, Settings with = settings()) {
    auto backend = std::make_unique<HeadlessBackend>(sandbox_ / "config");
    // Ownership moves to the application below; this plain pointer stays usable for as long as
    // app_ lives.
    backend_ = backend.get();
    if (prepare) prepare(*backend_);
    // Through the setup step: the key store is asked while the loop starts.
    testing::internal::CaptureStderr();
    app_ = start_app(with, {"zov"}, "/", std::move(backend));
    app_->listen("deep-link://new-url", [this](const std::string& payload) {
      std::lock_guard lock(mutex_);
      links_.push_back(payload);
    });
    loop_ = std::thread([this] { code_ = app_->run([](runtime::App&, runtime::RunEvent) {}); });
    // Checked only after the capture has been ended, so a start that never gets ready does not
    // leave standard error redirected for the tests after it.
    const bool ready = backend_->wait_ready();
    stderr_ = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ready);
  }

  // The loop must end before the members go: its listener uses mutex_ and links_, which are
  // destroyed before app_, and destroying a thread that was not joined ends the process. A test
  // that failed before the loop began has nothing to join.
  ~Started() override {
    if (loop_.joinable()) {
      app_->exit(0);
      loop_.join();
    }
  }

  std::vector<std::string> links() {
    std::vector<std::string> out;
    // The listener appends under the same mutex, so the list is copied under it and never read
    // directly by a test.
    backend_->sync([&] {
      std::lock_guard lock(mutex_);
      out = links_;
    });
    return out;
  }

  // Puts "main" out of sight, as a person would.
  void put_main_away() {
    // Minimized and hidden are separate states, and coming back has to undo both. They are checked
    // here so that main_is_back() cannot succeed merely because the window never went away.
    backend_->sync([&] {
      (void)backend_->minimize("main");
      (void)backend_->hide("main");
    });
    auto main = backend_->window("main");
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->minimized);
    ASSERT_FALSE(main->shown);
  }

  bool main_is_back() {
    auto main = backend_->window("main");
    return main && main->shown && !main->minimized && main->focused;
  }

  test::Sandbox sandbox_;
  HeadlessBackend* backend_ = nullptr;
  std::unique_ptr<runtime::App> app_;
  std::thread loop_;
  // -1 until the loop has returned, which keeps it apart from an exit code of 0; atomic because
  // the loop's thread writes it.
  std::atomic<int> code_{-1};
  std::string stderr_;
  std::mutex mutex_;
  std::vector<std::string> links_;
};

TEST_F(Started, PutsTheSharedStateAndTheContextInPlace) {
  start();
  EXPECT_EQ(stderr_, "");
  EXPECT_TRUE(app_->try_state<windows::Pace>());
  ASSERT_TRUE(app_->try_state<windows::Vault>());
  EXPECT_TRUE(app_->state<windows::Vault>().backend);
  EXPECT_TRUE(app_->try_state<windows::Asks>());
  EXPECT_TRUE(app_->try_state<windows::Leases>());
  EXPECT_TRUE(app_->try_state<windows::Away>());
  EXPECT_TRUE(app_->try_state<net::WsHub>());
  EXPECT_EQ(app_->info().deep_link_schemes, std::vector<std::string>{"zov"});
  // The runtime's parts are named by the shell: the runtime carries no product name of its own.
  EXPECT_EQ(app_->info().name, "ZOV");
  EXPECT_EQ(app_->info().file_name, "zov");
  EXPECT_EQ(app_->info().ipc_global, "__ZOV_IPC__");
  ASSERT_TRUE(app_->default_icon());
  EXPECT_EQ(app_->default_icon()->width, 128u);
  EXPECT_TRUE(backend_->window("main"));

  auto index = backend_->fetch_local("/index.html");
  ASSERT_TRUE(index);
  ASSERT_TRUE(index->csp);
  auto js = LocalAssets::embedded().get("/shell.js");
  ASSERT_TRUE(js);
  // The semicolon right after the hash shows that no further script source follows it in the
  // policy.
  EXPECT_NE(index->csp->find("script-src 'self' " + script_hash_source(*js) + ";"), std::string::npos);
  // Taken from the start address, reduced to its origin: the path and the query do not appear.
  EXPECT_NE(index->csp->find("connect-src https://desk.example.com;"), std::string::npos);
  EXPECT_FALSE(backend_->fetch_local("/nothing.html"));
}

TEST_F(Started, AccessCheckGuardsEveryCall) {
  start();
  // The window is right and the command exists; the page's local address alone is the ground for
  // refusal. The next two calls come from the desk's page and fail for other reasons: a command
  // meant for another kind of window, and a name that is no command at all.
  auto local = backend_->call("main", "app://localhost/index.html?start=x", "zov_notify",
                              runtime::Json{{"note", {{"title", "t"}}}});
  ASSERT_TRUE(local);
  EXPECT_FALSE(local->ok);
  EXPECT_EQ(local->value, "command zov_notify is not allowed in window main: a local page reaches no command");
  auto block_only = backend_->call("main", kDeskPage, "zov_close_block");
  ASSERT_TRUE(block_only);
  EXPECT_FALSE(block_only->ok);
  EXPECT_NE(block_only->value.get<std::string>().find("not open to this window"), std::string::npos);
  auto unknown = backend_->call("main", kDeskPage, "zov_format_disk");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->ok);
  EXPECT_NE(unknown->value.get<std::string>().find("not a command of this application"), std::string::npos);
}

TEST_F(Started, UnavailableKeyStoreLeavesTheVaultWithoutBackend) {
  // The missing key store costs one line on standard error and the vault's backend, and nothing
  // else: the shell goes on and opens "main".
  start([](HeadlessBackend& b) { b.fail(Op::CredentialStore, "no secret service here"); });
  EXPECT_EQ(stderr_,
            "ZOV: the system's key store is not available (no secret service here); the key stays in the app's web "
            "storage\n");
  EXPECT_FALSE(app_->state<windows::Vault>().backend);
  EXPECT_TRUE(backend_->window("main"));
}

TEST_F(Started, PagesAreToldTheBuildsOwnVersion) {
  Settings with = settings();
  // A version unlike the usual one of the tests, so a fixed value in the script could not pass.
  with.version = "3.14.1";
  start({}, with);
  auto main = backend_->window("main");
  ASSERT_TRUE(main);
  ASSERT_EQ(main->init_scripts.size(), 1u);
  EXPECT_NE(main->init_scripts[0].find(R"("version":"3.14.1","platform")"), std::string::npos);
}

TEST_F(Started, SecondLaunchWithoutArgumentsBringsMainBack) {
  start();
  put_main_away();
  // The first argument is the program's own name, so this is a launch without arguments.
  backend_->launch_second({"zov"});
  EXPECT_TRUE(main_is_back());
  EXPECT_TRUE(links().empty());
}

TEST_F(Started, SecondLaunchWithOneZovLinkDeliversItAndLeavesTheWindows) {
  start();
  put_main_away();
  backend_->launch_second({"zov", "zov://wallet?id=1"});
  // The payload is a JSON array of links, even for a single one. "main" stays hidden, so an answer
  // from the browser does not pull the shell to the front.
  EXPECT_EQ(links(), std::vector<std::string>{R"(["zov://wallet?id=1"])"});
  auto main = backend_->window("main");
  ASSERT_TRUE(main);
  EXPECT_TRUE(main->minimized);
  EXPECT_FALSE(main->shown);
}

TEST_F(Started, ALinkThatIsNotUtf8ReachesTheListenerAndTheShellRunsOn) {
  start();
  // The byte FF cannot occur in UTF-8, and the payload is JSON, so it arrives as the replacement
  // character U+FFFD, the bytes EF BF BD.
  backend_->launch_second({"zov", "zov://wallet?id=\xFF"});
  EXPECT_EQ(links(), std::vector<std::string>{"[\"zov://wallet?id=\xEF\xBF\xBD\"]"});
  // C3 opens a two-byte character that never comes, and here it is the whole argument. It is no
  // link; the check is that the shell survives it.
  backend_->launch_second({"zov", "\xC3"});
  EXPECT_TRUE(backend_->window("main"));
}

TEST_F(Started, SecondLaunchWithALinkAmongOtherArgumentsDoesNothing) {
  start();
  put_main_away();
  // A link counts only as the sole argument. With a flag beside it the launch delivers nothing,
  // and it does not bring "main" back as a launch without arguments would.
  backend_->launch_second({"zov", "--flag", "zov://wallet?id=1"});
  EXPECT_TRUE(links().empty());
  EXPECT_FALSE(main_is_back());
}

TEST_F(Started, SecondLaunchWithCapitalSchemeDeliversAndComesBack) {
  start();
  put_main_away();
  // Delivery accepts the scheme in capitals, but the rule that leaves the windows alone for a link
  // does not recognise it, so both things happen: the link arrives and "main" returns.
  backend_->launch_second({"zov", "ZOV://wallet?id=2"});
  EXPECT_EQ(links(), std::vector<std::string>{R"(["ZOV://wallet?id=2"])"});
  EXPECT_TRUE(main_is_back());
}

}  // namespace
}  // namespace zov::core

namespace zov::core {
namespace {

// A loopback peer that takes a connection and never answers.
class SilentServer {
 public:
  ~SilentServer() {
    if (conn_ >= 0) close(conn_);
  }
  int port() const { return listener_.port(); }
  // Keeps the connection open without reading or answering, so the client stays in the middle of
  // its request.
  bool take() {
    conn_ = listener_.accept_one();
    return conn_ >= 0;
  }
  // Whether the peer has closed its end by now (whatever it sent first is read and dropped).
  bool peer_closed() {
    // The bytes sent first lie ahead of the end of the stream, so they are read away until recv
    // returns 0. A reset counts as closed too; any other error, such as nothing to read yet, means
    // still open. MSG_DONTWAIT makes this a look at the present state, not a wait.
    char buf[4096];
    for (;;) {
      const ssize_t n = recv(conn_, buf, sizeof buf, MSG_DONTWAIT);
      if (n == 0) return true;
      if (n < 0) return errno == ECONNRESET;
    }
  }

 private:
  test::Listener listener_;
  int conn_ = -1;
};

TEST(RunToEnd, QuittingWithARequestUnderWayCancelsItBeforeTheApplicationGoes) {
  test::Sandbox sandbox;
  SilentServer server;
  auto backend = std::make_unique<HeadlessBackend>(sandbox / "config");
  HeadlessBackend* driver = backend.get();  // owned by the application, which run_to_end ends
  testing::internal::CaptureStderr();
  auto app = start_app(settings(), {"zov"}, "/", std::move(backend));
  (void)testing::internal::GetCapturedStderr();
  // Taken before the thread starts, because run_to_end receives the owning pointer. It is good for
  // the exit call below, but not after the join, when the application is gone.
  runtime::App* running = app.get();
  std::atomic<int> code{-1};
  std::thread loop([&] { code = run_to_end(std::move(app)); });
  ASSERT_TRUE(driver->wait_ready());
  // The peer speaks no TLS, so the client's handshake gets no reply and the request can neither
  // finish nor fail on its own.
  const std::string info_url = "https://127.0.0.1:" + std::to_string(server.port()) + "/info";
  auto set = driver->call("main", kDeskPage, "zov_net_set",
                          runtime::Json{{"config",
                                         {{"mode", "custom"},
                                          {"host", ""},
                                          {"port", 0},
                                          {"username", ""},
                                          {"password", ""},
                                          {"customInfoUrl", info_url},
                                          {"customWsUrl", ""},
                                          {"customExchangeUrl", ""}}}});
  ASSERT_TRUE(set && set->ok) << (set ? set->value.dump() : "no answer");
  // The answer never comes; the call is left waiting.
  (void)driver->call("main", kDeskPage, "zov_net_info", runtime::Json{{"body", "{}"}}, std::chrono::milliseconds(1));
  // Quitting comes only after the connection has been accepted, which proves that the request is
  // really under way.
  ASSERT_TRUE(server.take());
  running->exit(0);
  // Returns once run_to_end has ended the application, so the peer can be checked straight after
  // it without a waiting period.
  loop.join();
  EXPECT_EQ(code, 0);
  // Cancelled, not left to run on: the shell's end of the connection is closed by now.
  EXPECT_TRUE(server.peer_closed());
}

}  // namespace
}  // namespace zov::core
