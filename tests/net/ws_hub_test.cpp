/*
 * Drives the socket hub through the open, send and close calls of a page and reads the outcome
 * from the scripts evaluated in headless windows. The far end is a scripted peer that replies with
 * fixed bytes, a real proxy, or a TLS echo server that takes commands as text. WsTest::use makes
 * the hub and the router for one route and has to run before the first open. After that the tests
 * wait on the page's events, the hub's table and its count of running tasks. Address admission,
 * event scripts and the TLS configuration are also tested without the fixture.
 */
#include "net/ws_hub.h"

#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "net/router.h"
#include "net/ws_event.h"
#include "net/ws_tunnel.h"
#include "support/harness.h"
#include "support/peers.h"

namespace zov::net {
namespace {

using namespace std::chrono_literals;
using base::Json;
using base::to_compact_json;
using test::ScriptedPeer;

// script_events() checks this prefix and takes it off before it parses the event.
constexpr const char* kScriptHead = "window.dispatchEvent(new CustomEvent('zov-desktop-ws',{detail:";

NetConfig route(std::string mode, std::uint16_t port, std::string user = "", std::string pass = "") {
  NetConfig c;
  c.mode = std::move(mode);
  c.host = "127.0.0.1";
  c.port = port;
  c.username = std::move(user);
  c.password = std::move(pass);
  return c;
}

NetConfig custom(std::string ws_url) {
  NetConfig c;
  c.mode = "custom";
  c.custom_ws_url = std::move(ws_url);
  return c;
}

// A harness with two desk windows, a hub and a router whose settings each test chooses.
class WsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harness_.start());
    ASSERT_TRUE(harness_.open_windows({"main", "desk-2"}));
  }

  // Runs after each test, from use() when a hub is replaced, and directly from one test, so it has
  // to bear being repeated. Closing the sockets does not wait for their tasks, which is why the
  // count is polled for up to 10 seconds.
  void TearDown() override {
    // There is no hub if use() was not called or the test has let the hub go.
    if (!hub_) return;
    close_every_socket(*hub_);
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (hub_->tasks_running > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(hub_->tasks_running, 0u);
  }

  // A hub whose exchange host is `api_host`, trusting the test CA; the router holds `config`.
  void use(const NetConfig& config, std::string api_host = "api.test", std::chrono::milliseconds deadline = 10s) {
    // Built once for each test and kept over later calls of use(). The test CA is trusted only
    // while trust lives, so the configuration has to be built inside this block.
    if (!tls_) {
      test::TrustCa trust(ca_);
      tls_.emplace(build_tunnel_tls_config());
    }
    WsOptions o;
    o.main_api_host = api_host;
    o.test_api_host = "api-test.test";
    o.connect_deadline = deadline;
    // The function holds its own copy of the result, so the hub does not reach back into the
    // fixture for it.
    o.tls_config = [tls = *tls_] { return tls; };
    // Copied now: a test that wants a slow name must set lookup_ before it calls use().
    o.name_lookup = lookup_;
    // The old hub's tasks must end before the scripts are counted below. A late event of the old
    // hub could otherwise be taken for one of the new hub, since both number their sockets from 1.
    if (hub_) TearDown();
    // Ids start again with the new hub: only events from now on count.
    for (const char* label : {"main", "desk-2"}) {
      if (auto w = harness_.backend().window(label)) seen_[label] = w->evaluated.size();
    }
    hub_ = std::make_shared<WsHub>(std::move(o));
    NetOptions n;
    n.api_host = api_host;
    // Takes every label that starts with desk-, also one that has no window. A test relies on this
    // to open a socket for desk-3, which is never created.
    n.is_desk_label = [](const std::string& l) { return l == "main" || l.rfind("desk-", 0) == 0; };
    router_ = std::make_shared<NetRouter>(std::nullopt, config, std::nullopt, std::move(n), nullptr);
  }

  base::Result<Json> open(const std::string& url, const std::string& label = "main") {
    return zov_net_ws_open(harness_.app(), *router_, *hub_, label, url);
  }
  std::uint64_t open_id(const std::string& url, const std::string& label = "main") {
    auto r = open(url, label);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    // 0 stands for an error or for the null answer of the direct route. Real ids start at 1, so it
    // cannot be mistaken for a socket.
    return r.ok() && r->is_object() ? (*r)["id"].get<std::uint64_t>() : 0;
  }
  base::Result<Json> send(std::uint64_t id, std::string data, const std::string& label = "main") {
    return zov_net_ws_send(*router_, *hub_, label, id, std::move(data));
  }
  std::size_t table_size() {
    // Socket tasks and other threads change the table, so even a count is taken under the hub's
    // mutex.
    std::lock_guard lock(hub_->mutex);
    return hub_->sockets.size();
  }

  bool table_empties() {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (table_size() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    return table_size() == 0;
  }

  // The socket events evaluated in a window's page, for one id (0: all).
  std::vector<Json> events(const std::string& label, std::uint64_t id = 0) {
    std::vector<Json> out;
    auto w = harness_.backend().window(label);
    if (!w) return out;
    // Starts behind the scripts that were there when use() made the current hub. Settle scripts
    // are skipped because they carry no event.
    for (std::size_t i = seen_[label]; i < w->evaluated.size(); ++i) {
      if (w->evaluated[i] == kSettleScript) continue;
      for (Json& json : script_events(w->evaluated[i])) {
        if (id == 0 || json["id"] == id) out.push_back(std::move(json));
      }
    }
    return out;
  }
  // One evaluation carries exactly one event script.
  static std::vector<Json> script_events(const std::string& script) {
    // The script is read as a stream: the fixed head, then one JSON value, at whose end the
    // extraction stops, then the three closing characters. Anything left after those means that
    // more than one event shared the evaluation.
    std::istringstream in(script);
    std::string head(std::string_view(kScriptHead).size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    EXPECT_EQ(head, kScriptHead) << script;
    Json json;
    in >> json;
    std::string tail(3, '\0');
    in.read(tail.data(), 3);
    EXPECT_EQ(tail, "}))") << script;
    EXPECT_EQ(in.get(), std::char_traits<char>::eof()) << script;
    // Reading at the end sets the fail state as well as the end state, so a failed stream counts
    // as broken only if the end was not reached.
    if (!in && !in.eof()) return {};
    return {std::move(json)};
  }
  // Waits until the socket's close event has been evaluated; its events, in order.
  std::vector<Json> until_closed(std::uint64_t id, const std::string& label = "main",
                                 std::chrono::milliseconds timeout = 15s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      auto got = events(label, id);
      // The whole list is read anew in each round, so the caller gets the events from the first
      // one on, with the close as the last.
      if (!got.empty() && got.back()["kind"] == "close") return got;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "no close event for socket " << id;
    return events(label, id);
  }
  // Waits for the n-th event of the socket.
  Json nth_event(std::uint64_t id, std::size_t n, const std::string& label = "main") {
    // n counts from 0. For a socket that opened, 0 is the open event and 1 is what came after it.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < until) {
      auto got = events(label, id);
      if (got.size() > n) return got[n];
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "socket " << id << " has no event " << n;
    return Json();
  }

  test::AppHarness harness_;
  // Made from the sandbox of harness_, so it must be declared after it.
  test::TestCa ca_{harness_.sandbox() / "ca"};
  std::optional<base::Result<std::shared_ptr<const TlsConfig>>> tls_;
  std::shared_ptr<WsHub> hub_;
  std::shared_ptr<NetRouter> router_;
  // For each window, how many scripts had been evaluated when the current hub was made.
  std::map<std::string, std::size_t> seen_;
  NameLookup lookup_;  // for the next use()
};

// Name lookups in the system's form where the name "slow.test" takes its time and then is localhost;
// `done` counts the slow lookups that have returned.
NameLookup slow_name(std::chrono::milliseconds delay, std::shared_ptr<std::atomic<int>> done) {
  return [delay, done](const char* node, const char* service, const ::addrinfo* hints, ::addrinfo** found) {
    // Only the one name is delayed. It is then resolved as localhost, so the late answer is a real
    // address that a socket could still connect to.
    const bool slow = std::string_view(node) == "slow.test";
    if (slow) std::this_thread::sleep_for(delay);
    const int status = ::getaddrinfo(slow ? "localhost" : node, service, hints, found);
    // Counted after the lookup has returned, so a test that sees the count knows that the late
    // answer exists.
    if (slow) ++*done;
    return status;
  };
}

// key names the member that differs by kind: route for open, data for message, message for error.
Json event(const char* kind, std::uint64_t id, const char* key, const std::string& text) {
  Json j = Json::object();
  j["kind"] = kind;
  j["id"] = id;
  j[key] = text;
  return j;
}

Json close_event(std::uint64_t id, int code, const std::string& reason) {
  Json j = Json::object();
  j["kind"] = "close";
  j["id"] = id;
  j["code"] = code;
  j["reason"] = reason;
  return j;
}

TEST(WsAdmission, UrlChecksComeFirstThenTheRouteDecides) {
  WsOptions o;
  o.main_api_host = "api.test";
  o.test_api_host = "api-test.test";
  const NetConfig http = route("http", 8080);
  // The helper wants a port, so it is taken out afterwards; a port of 0 would be a different case
  // from no port.
  NetConfig no_port = route("socks5", 0);
  no_port.port.reset();
  NetConfig no_host = route("http", 8080);
  no_host.host.clear();
  struct Case {
    NetConfig config;
    std::string url;
    std::string want;  // an error text, "null", or the address admitted
  };
  // The direct route answers null for a good address but still refuses one that does not parse.
  // With a proxy, white space is trimmed and scheme and host are lower-cased. The host must match
  // as a whole, so neither api.test.evil nor evil.api.test passes, while port 444 does because the
  // setting names no port. A custom address replaces the exchange's and drops its path and query;
  // it may also be asked for itself, but not with another path.
  const Case cases[] = {
      {NetConfig{}, "wss://api.test/ws", "null"},
      {NetConfig{}, "no url", std::string(kInvalidWsUrl)},
      {http, " \twss://api.test/ws\n", "wss://api.test/ws"},
      {http, "WSS://API.test/ws?x=1", "wss://api.test/ws?x=1"},
      {http, "wss://api-test.test/ws", "wss://api-test.test/ws"},
      {http, "ws://api.test/ws", std::string(kWssOnly)},
      {http, "wss://u@api.test/ws", std::string(kWssOnly)},
      {http, "wss://:p@api.test/ws", std::string(kWssOnly)},
      {http, "wss://elsewhere.test/ws", std::string(kHostNotAllowed)},
      {http, "wss://api.test:444/ws", "wss://api.test:444/ws"},
      {http, "wss://api.test.evil/ws", std::string(kHostNotAllowed)},
      {http, "wss://evil.api.test/ws", std::string(kHostNotAllowed)},
      {no_port, "wss://api.test/ws", "proxy port is missing"},
      {no_host, "wss://api.test/ws", "proxy host is empty"},
      {custom(""), "wss://api.test/ws", "null"},
      {custom("wss://rpc.test/socket"), "wss://api.test/other?q", "wss://rpc.test/socket"},
      {custom("wss://rpc.test/socket"), "wss://rpc.test/socket", "wss://rpc.test/socket"},
      {custom("wss://rpc.test/socket"), "wss://rpc.test/other", std::string(kHostNotAllowed)},
      {custom("not a url"), "wss://api.test/ws", std::string(kInvalidCustomWsUrl)},
  };
  for (const auto& c : cases) {
    auto got = admit_ws_url(o, c.config, c.url);
    // Folds three outcomes into one string: refused, admitted with no address for the hub, and
    // admitted with the address to connect to.
    const std::string text = !got ? got.error() : (*got ? (*got)->href() : "null");
    EXPECT_EQ(text, c.want) << c.config.mode << " " << c.url;
  }
}

// A test build's API host carries its port: then only that port is the exchange's.
TEST(WsAdmission, APortInTheHostSettingMustMatch) {
  WsOptions o;
  o.main_api_host = "localhost:8443";
  o.test_api_host = "api-test.test:443";
  const NetConfig http = route("http", 8080);
  // 443 is the default port of wss, so api-test.test:443 admits an address without a port and
  // refuses 444. With localhost:8443 it is the other way round: the port must be written out.
  const std::pair<std::string, std::string> cases[] = {
      {"wss://localhost:8443/ws", "wss://localhost:8443/ws"},
      {"wss://LOCALHOST:8443/ws", "wss://localhost:8443/ws"},
      {"wss://localhost/ws", std::string(kHostNotAllowed)},
      {"wss://localhost:8444/ws", std::string(kHostNotAllowed)},
      {"wss://api-test.test/ws", "wss://api-test.test/ws"},
      {"wss://api-test.test:444/ws", std::string(kHostNotAllowed)},
  };
  for (const auto& [url, want] : cases) {
    auto got = admit_ws_url(o, http, url);
    EXPECT_EQ(!got ? got.error() : (*got ? (*got)->href() : "null"), want) << url;
  }
  // In the custom route an exchange host on another port is not the exchange's, so not redirected.
  auto other = admit_ws_url(o, custom("wss://rpc.test/socket"), "wss://localhost:9/ws");
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error(), kHostNotAllowed);
}

TEST(WsEvents, ScriptCarriesTheEventInMemberOrderWithLineSeparatorsEscaped) {
  const std::string head = "window.dispatchEvent(new CustomEvent('zov-desktop-ws',{detail:";
  // Older JavaScript engines take U+2028 and U+2029 for line ends inside a string literal, which
  // would break the script, so both must come out as escapes.
  EXPECT_EQ(ws_event_script({WsEvent::Kind::Message, 3, "a\u2028b\u2029\"", 0}),
            head + "{\"kind\":\"message\",\"id\":3,\"data\":\"a\\u2028b\\u2029\\\"\"}}))");
  // The largest 64-bit id must be written as whole digits, neither rounded nor negative.
  EXPECT_EQ(ws_event_script({WsEvent::Kind::Close, 18446744073709551615u, "bye", 4001}),
            head + "{\"kind\":\"close\",\"id\":18446744073709551615,\"code\":4001,\"reason\":\"bye\"}}))");
  // Code and reason stay in the event even when they are 0 and empty.
  EXPECT_EQ(ws_event_script({WsEvent::Kind::Close, 2, "", 0}),
            head + "{\"kind\":\"close\",\"id\":2,\"code\":0,\"reason\":\"\"}}))");
  EXPECT_EQ(ws_event_script({WsEvent::Kind::Open, 1, "http://h:1", 0}),
            head + "{\"kind\":\"open\",\"id\":1,\"route\":\"http://h:1\"}}))");
  EXPECT_EQ(ws_event_script({WsEvent::Kind::Error, 1, "x", 0}),
            head + "{\"kind\":\"error\",\"id\":1,\"message\":\"x\"}}))");
}

TEST_F(WsTest, OnlyDeskWindowsUseTheHub) {
  use(route("http", 1));
  // The label is judged before the id: socket 1 does not exist, yet the answer is about the
  // window.
  for (const auto& r : {open("wss://api.test/ws", "zov-window-a"), send(1, "x", "zov-window-a"),
                        zov_net_ws_close(*router_, *hub_, "stranger", 1)}) {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), kDeskOnly);
  }
}

TEST_F(WsTest, IdsCountEveryAdmittedOpenAndSixteenSocketsAreTheMost) {
  // Takes the connection and says nothing, so the sockets stay in their connecting phase and keep
  // their places.
  ScriptedPeer silent({}, ScriptedPeer::After::Hold);
  use(NetConfig{});
  auto direct = open("wss://api.test/ws");
  ASSERT_TRUE(direct.ok());
  EXPECT_TRUE(direct->is_null());
  EXPECT_FALSE(open("nope").ok());
  use(route("http", silent.port()));
  // The labels alternate between two windows, which shows that the limit is for the whole hub and
  // not for each window.
  for (std::uint64_t i = 1; i <= kMaxSockets; ++i) {
    auto r = open("wss://api.test/ws", i % 2 ? "main" : "desk-2");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(to_compact_json(*r), "{\"id\":" + std::to_string(i) +
                                       ",\"route\":\"http://127.0.0.1:" + std::to_string(silent.port()) + "\"}");
    // Counted from its open, before its loop has made it: a hub let go at zero has no task left.
    EXPECT_EQ(hub_->tasks_running, i);
  }
  auto refused = open("wss://api.test/ws");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kTooManySockets);
  // A close frees the place at once, so the next open is admitted.
  EXPECT_TRUE(zov_net_ws_close(*router_, *hub_, "main", 1)->is_null());
  // The first sixteen opens took ids 1 to 16. The refused one had passed admission and used up 17,
  // so this one gets 18.
  EXPECT_EQ(open_id("wss://api.test/ws"), kMaxSockets + 2);
}

TEST_F(WsTest, SendsAreBoundedOwnedAndNeverWait) {
  ScriptedPeer silent({}, ScriptedPeer::After::Hold);
  use(route("socks5", silent.port()));
  const auto id = open_id("wss://api.test/ws");
  // A frame of exactly the largest size is taken, and it holds the first place in the queue.
  EXPECT_TRUE(send(id, std::string(kMaxSendBytes, 'a')).ok());
  auto big = send(id, std::string(kMaxSendBytes + 1, 'a'));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), kFrameTooLarge);
  // Starts at 1 because of the frame above. The peer never answers, so nothing leaves the queue
  // and it is full after this loop.
  for (std::size_t i = 1; i < kSendQueueCapacity; ++i) ASSERT_TRUE(send(id, "f").ok()) << i;
  auto full = send(id, "one too many");
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), kQueueFullOrClosed);

  auto foreign = send(id, "x", "desk-2");
  ASSERT_FALSE(foreign.ok());
  EXPECT_EQ(foreign.error(), kOtherWindowsSocket);
  // Closing another window's socket answers null like any close but removes nothing, as the count
  // below shows. Closing one's own socket twice is no error either.
  EXPECT_TRUE(zov_net_ws_close(*router_, *hub_, "desk-2", id)->is_null());
  EXPECT_EQ(table_size(), 1u);
  EXPECT_TRUE(zov_net_ws_close(*router_, *hub_, "main", id)->is_null());
  EXPECT_TRUE(zov_net_ws_close(*router_, *hub_, "main", id)->is_null());
  auto gone = send(id, "x");
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error(), kSocketNotOpen);
  EXPECT_TRUE(events("main").empty());
}

TEST_F(WsTest, AWindowsSocketsGoWithItAndOthersStay) {
  ScriptedPeer silent({}, ScriptedPeer::After::Hold);
  use(route("http", silent.port()));
  const auto a = open_id("wss://api.test/ws", "main");
  const auto b = open_id("wss://api.test/ws", "desk-2");
  const auto c = open_id("wss://api.test/ws", "main");
  // Drops a and c, which belong to main. The send on b afterwards shows that desk-2 keeps its
  // socket.
  close_window_sockets(*hub_, "main");
  EXPECT_EQ(send(a, "x").error(), kSocketNotOpen);
  EXPECT_EQ(send(c, "x").error(), kSocketNotOpen);
  EXPECT_TRUE(send(b, "x", "desk-2").ok());
}

// Each route to the real echo server: open with the route label, a text both ways, the server's code.
TEST_F(WsTest, EveryRouteCarriesTextBothWaysAndTheServersClose) {
  test::WssPeer server(ca_, harness_.sandbox().path());
  test::TinyproxyPeer tinyproxy(harness_.sandbox() / "tp");
  test::TinyproxyPeer tinyproxy_auth(harness_.sandbox() / "tpa", test::Credentials{"testuser", "testpass"});
  test::MicrosocksPeer socks(harness_.sandbox() / "ms");
  test::MicrosocksPeer socks_auth(harness_.sandbox() / "msa", test::Credentials{"testuser", "testpass"});
  ASSERT_TRUE(server.ok() && tinyproxy.ok() && tinyproxy_auth.ok() && socks.ok() && socks_auth.ok());
  // The custom route goes straight to the server. The other four pass through a real HTTP or
  // SOCKS5 proxy, each once without and once with a password.
  const NetConfig routes[] = {
      custom(server.url("/custom")),
      route("http", tinyproxy.port()),
      route("http", tinyproxy_auth.port(), "testuser", "testpass"),
      route("socks5", socks.port()),
      route("socks5", socks_auth.port(), "testuser", "testpass"),
  };
  for (const auto& config : routes) {
    SCOPED_TRACE(config.mode + ":" + std::to_string(config.port.value_or(0)));
    // The server's host is set as the exchange host, or admission would refuse its address on the
    // proxy routes.
    use(config, server.host());
    auto opened = open(server.url());
    ASSERT_TRUE(opened.ok()) << opened.error();
    const auto id = (*opened)["id"].get<std::uint64_t>();
    const std::string text = "hello \u2028 \u2029 \"there\"";
    ASSERT_TRUE(send(id, text).ok());
    // The echo server takes this text as a command to close with the code and reason given. Both
    // frames are sent without waiting for the open event.
    ASSERT_TRUE(send(id, "close 4001 bye now").ok());
    const auto got = until_closed(id);
    // Exactly three events: open, the echoed text, close. The command itself is not echoed.
    ASSERT_EQ(got.size(), 3u) << to_compact_json(Json(got));
    EXPECT_EQ(got[0], event("open", id, "route", (*opened)["route"].get<std::string>()));
    EXPECT_EQ(got[1], event("message", id, "data", text));
    EXPECT_EQ(got[2], close_event(id, 4001, "bye now"));
    EXPECT_EQ(send(id, "late").error(), kSocketNotOpen);
  }
}

// The application can end with a socket still open (its window never destroyed): the pool and its
// services go first, and the hub that outlives them must not own the socket's task.
TEST_F(WsTest, AnOpenSocketOutlivesNeitherTheRuntimeNorTheHub) {
  test::WssPeer server(ca_, harness_.sandbox().path());
  ASSERT_TRUE(server.ok());
  use(custom(server.url()), server.host());
  const auto id = open_id(server.url());
  // The open event shows that the task is really connected before the application ends.
  ASSERT_EQ(nth_event(id, 0)["kind"], "open");
  harness_.app().exit(0);
  ASSERT_EQ(harness_.wait_exit(), 0);
  // The end of the application must have ended the task by now, with nobody closing the socket.
  EXPECT_EQ(hub_->tasks_running, 0u);
  // The entry itself stays, since neither a close call nor an end seen by the task took it out.
  EXPECT_EQ(table_size(), 1u);
  // Destroys the hub after the runtime is gone, which is the order under test. TearDown then finds
  // no hub and returns.
  hub_.reset();
}

TEST_F(WsTest, TheUpgradeRequestHasExactlyItsFiveLines) {
  test::WssPeer server(ca_, harness_.sandbox().path());
  ASSERT_TRUE(server.ok());
  use(custom(server.url("/path?q=1")), server.host());
  // The address opened is the exchange's; the custom route replaces it, so the server must see
  // /path?q=1.
  const auto id = open_id(server.url());
  // The server answers this command with the request it got, as JSON.
  ASSERT_TRUE(send(id, "headers").ok());
  const Json message = nth_event(id, 1);
  auto seen = base::parse_json(message["data"].get<std::string>());
  ASSERT_TRUE(seen.ok());
  EXPECT_EQ((*seen)["url"], "/path?q=1");
  const Json raw = (*seen)["raw"];
  std::vector<std::string> names;
  // raw holds names and values by turns, so names are at even places and their values one behind:
  // raw[7] belongs to Sec-WebSocket-Version.
  for (std::size_t i = 0; i < raw.size(); i += 2) names.push_back(raw[i]);
  // Compared as a full list, so an added header such as Origin or an extension offer fails the
  // test. The key's value is not checked, since it differs with each connection.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Host", "Connection", "Upgrade", "Sec-WebSocket-Version", "Sec-WebSocket-Key"}));
  EXPECT_EQ(raw[1], server.host());
  EXPECT_EQ(raw[3], "Upgrade");
  EXPECT_EQ(raw[5], "websocket");
  EXPECT_EQ(raw[7], "13");
}

// What the server sends after the open, and the events the page sees for it.
TEST_F(WsTest, EachServerEndingGivesItsEvents) {
  test::WssPeer server(ca_, harness_.sandbox().path());
  ASSERT_TRUE(server.ok());
  struct Case {
    const char* name;
    std::vector<std::string> sends;
    std::vector<std::string> kinds;  // the events after open
    int code;
    bool reason_is_error;  // the close reason repeats the error event's text
  };
  // A close frame without a code is told to the page as 1000 with an empty reason. The faults end
  // in an error event followed by a close with 1006. The fragment size 16777217 is 16 MiB, or
  // 16777216, and one byte more.
  const Case cases[] = {
      {"close without a code", {"close"}, {"close"}, 1000, false},
      {"binary is not an event", {"binary"}, {"message", "error", "close"}, 1006, true},
      {"ping answered by the client", {"ping"}, {"message", "error", "close"}, 1006, true},
      {"frame over the message limit", {"raw 817f0000000004000001"}, {"error", "close"}, 1006, true},
      // The whole frame comes; its header alone ends the socket, and nothing of it reaches the page.
      {"frame one byte over the frame limit", {"fragments 1 16777217"}, {"error", "close"}, 1006, true},
      {"close mid-frame", {"raw-end 81056865"}, {"error", "close"}, 1006, true},
      {"masked frame from the server", {"raw 818100000000ff"}, {"error", "close"}, 1006, true},
      {"text that is not UTF-8", {"raw 8102c328"}, {"error", "close"}, 1006, true},
      {"reserved opcode", {"raw 8300"}, {"error", "close"}, 1006, true},
  };
  // One hub serves all the cases, so their events pile up in the same page and are told apart by
  // id.
  use(custom(server.url()), server.host());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto id = open_id(server.url());
    for (const auto& s : c.sends) ASSERT_TRUE(send(id, s).ok());
    if (c.kinds.front() == "message") {
      // The message came; then the socket ends by a fault, so that every event after it is seen.
      nth_event(id, 1);
      ASSERT_TRUE(send(id, "raw-end 8105").ok());
    }
    auto got = until_closed(id);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0]["kind"], "open");
    std::vector<std::string> kinds;
    // Starts behind the open event, which is checked above.
    for (std::size_t i = 1; i < got.size(); ++i) kinds.push_back(got[i]["kind"]);
    EXPECT_EQ(kinds, c.kinds);
    if (c.kinds.front() == "message") {
      // These texts come from the server after the binary frame or the ping, so they show that
      // neither ended the socket. The binary frame itself gave no event.
      EXPECT_EQ(got[1]["data"], c.name == std::string("binary is not an event") ? "after binary" : "pinged");
    }
    EXPECT_EQ(got.back()["code"], c.code);
    if (c.reason_is_error) {
      // The event just before the close is the error, and the close repeats its text.
      EXPECT_EQ(got.back()["reason"], got[got.size() - 2]["message"]);
      EXPECT_FALSE(got.back()["reason"].get<std::string>().empty());
    } else {
      EXPECT_EQ(got.back()["reason"], "");
    }
  }
}

// A message of 64 MiB in four frames of exactly 16 MiB is within both limits and arrives whole.
TEST_F(WsTest, FramesOfExactlyTheFrameLimitMakeAMessageOfTheMessageLimit) {
  test::WssPeer server(ca_, harness_.sandbox().path());
  ASSERT_TRUE(server.ok());
  // The scripts are too large to keep (or to parse, under the sanitizers): each is summed up as it is
  // evaluated, a message by its data's length and letters.
  std::mutex mutex;
  std::vector<std::string> seen;
  // Called as each script is evaluated, away from the test's own thread, so the summaries are
  // shared under a mutex.
  harness_.backend().set_eval_observer([&](const std::string& label, const std::string& script) {
    if (label != "main" || script == kSettleScript) return;
    const std::string_view body = std::string_view(script).substr(std::string_view(kScriptHead).size());
    std::string summary = "unreadable";
    // The id is fixed at 1 because this is the first socket of a new hub. The large message is
    // recognised by its text at both ends and is not parsed.
    const std::string_view message = "{\"kind\":\"message\",\"id\":1,\"data\":\"";
    const std::string_view tail = "\"}}))";
    if (body.starts_with(message) && body.ends_with(tail)) {
      const std::string_view data = body.substr(message.size(), body.size() - message.size() - tail.size());
      summary = "message " + std::to_string(data.size()) +
                (data.find_first_not_of('a') == std::string_view::npos ? " of a" : " mixed");
    } else if (auto json = base::parse_json(body.substr(0, body.size() - 3)); json) {
      summary = (*json)["kind"].get<std::string>();
    }
    // Locked only after the scan of the data, so a reader does not wait for 64 MiB to be searched.
    std::lock_guard lock(mutex);
    seen.push_back(std::move(summary));
  });
  auto summaries = [&] {
    std::lock_guard lock(mutex);
    return seen;
  };
  use(custom(server.url()), server.host());
  const auto id = open_id(server.url());
  // Four fragments of 16777216 bytes each make the 67108864 expected below.
  ASSERT_TRUE(send(id, "fragments 4 16777216").ok());
  ASSERT_TRUE(send(id, "close").ok());
  // The wait is long because the amount of data is large and sanitizers slow it down.
  const auto until = std::chrono::steady_clock::now() + 180s;
  while (summaries().size() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  EXPECT_EQ(summaries(), (std::vector<std::string>{"open", "message 67108864 of a", "close"}));
}

// The server's close frame is the socket's end at once, though the server then never finishes the
// closing handshake: the page hears the code, the slot is free for another socket, and the held
// connection is dropped within the bound.
TEST_F(WsTest, AServersCloseFrameEndsTheSocketThoughTheServerGoesSilent) {
  test::WssPeer server(ca_, harness_.sandbox().path());
  ASSERT_TRUE(server.ok());
  use(custom(server.url()), server.host());
  std::vector<std::uint64_t> ids;
  for (std::size_t i = 0; i < kMaxSockets; ++i) ids.push_back(open_id(server.url()));
  // Every socket has to be open before one is ended, so that the close frame meets a full table of
  // live sockets.
  for (const auto id : ids) ASSERT_EQ(nth_event(id, 0)["kind"], "open");
  ASSERT_EQ(open(server.url()).error(), kTooManySockets);
  const auto held = ids.front();
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(send(held, "raw-hold 88050fa1627965").ok());  // close 4001 "bye", then silence
  const auto got = until_closed(held);
  // The page must hear of the close without waiting for a closing handshake that never comes.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 1500ms);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1], close_event(held, 4001, "bye"));
  EXPECT_EQ(send(held, "x").error(), kSocketNotOpen);
  // Admitted while the held socket's task may still run, so a place in the table is given back
  // earlier than the task ends. For that time there can be 17 tasks for 16 sockets.
  const auto seventeenth = open_id(server.url());
  EXPECT_EQ(nth_event(seventeenth, 0)["kind"], "open");
  // Sixteen sockets live on; the held one's task ends once its connection is dropped.
  const auto until = std::chrono::steady_clock::now() + 6s;
  while (hub_->tasks_running > kMaxSockets && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(hub_->tasks_running, kMaxSockets);
  // Still open and close: dropping the connection later must not add an error or a second close.
  EXPECT_EQ(events("main", held).size(), 2u);
}

// The connect deadline bounds the name lookup too: a name slower than the deadline, and a name
// found after the deadline passed, each end the socket at the deadline with one timeout, and the
// late answer changes nothing.
TEST_F(WsTest, TheDeadlineBoundsASlowNameLookup) {
  ScriptedPeer silent({}, ScriptedPeer::After::Hold);
  for (const auto delay : {4000ms, 2000ms}) {
    SCOPED_TRACE(delay.count());
    // A new counter for each round, so the lookup of one round cannot be counted in the next.
    auto done = std::make_shared<std::atomic<int>>(0);
    lookup_ = slow_name(delay, done);
    // The page asks for api.test, which the custom route replaces with slow.test. The deadline of
    // 1000 ms is shorter than both delays.
    use(custom("wss://slow.test:" + std::to_string(silent.port()) + "/ws"), "api.test", 1000ms);
    const auto started = std::chrono::steady_clock::now();
    const auto id = open_id("wss://api.test/ws");
    const auto got = until_closed(id);
    const auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the deadline ended the socket and not an early failure. The upper
    // bound lies below the shorter delay of 2000 ms.
    EXPECT_GT(took, 500ms);
    EXPECT_LT(took, 1500ms);
    EXPECT_EQ(got, (std::vector<Json>{event("error", id, "message", "websocket connect timeout"),
                                      close_event(id, 1006, "websocket connect timeout")}));
    EXPECT_EQ(table_size(), 0u);
    // Waits until the lookup has returned, then a little longer, so that a late answer would have
    // had time to cause an event.
    const auto until = std::chrono::steady_clock::now() + delay + 2s;
    while (*done == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(*done, 1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(events("main", id).size(), 2u);
    EXPECT_EQ(hub_->tasks_running, 0u);
  }
  // A connection made with the late address would have sent the first TLS bytes to this peer.
  EXPECT_EQ(silent.received(), "");
}

// Each socket looks its name up on its own: a slow name holds up no other socket.
TEST_F(WsTest, ASlowNameHoldsUpNoOtherSocket) {
  test::WssPeer server(ca_, harness_.sandbox().path());
  ASSERT_TRUE(server.ok());
  auto done = std::make_shared<std::atomic<int>>(0);
  lookup_ = slow_name(3000ms, done);
  use(custom("wss://slow.test:" + std::to_string(server.port()) + "/ws"), server.host());
  const auto slow = open_id(server.url());
  // Gives the slow lookup time to begin before the second socket is opened.
  std::this_thread::sleep_for(200ms);
  NetOptions n;
  n.api_host = server.host();
  n.is_desk_label = [](const std::string& l) { return l == "main"; };
  // A second router on the same hub. Calling use() again would close the slow socket and replace
  // the hub, and the two would no longer meet.
  NetRouter fast_route(std::nullopt, custom(server.url()), std::nullopt, std::move(n), nullptr);
  const auto started = std::chrono::steady_clock::now();
  auto fast = zov_net_ws_open(harness_.app(), fast_route, *hub_, "main", server.url());
  ASSERT_TRUE(fast.ok()) << fast.error();
  const auto id = (*fast)["id"].get<std::uint64_t>();
  EXPECT_EQ(nth_event(id, 0)["kind"], "open");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1500ms);
  // The slow lookup was still under way when the other socket opened, and its own socket has no
  // event yet.
  EXPECT_EQ(*done, 0);
  EXPECT_TRUE(events("main", slow).empty());
}

// Replies of hostile proxies and servers, byte for byte, and the text each ends the socket with.
TEST_F(WsTest, EachFailingProxyReplyEndsTheSocketWithItsText) {
  // The length is given because the reply holds a zero byte, at which a plain C string would end.
  const std::string ok_greeting("\x05\x00", 2);
  std::string exactly_8192 = "HTTP/1.0 200 OK\r\nX-Pad: ";
  // The head so far is 24 bytes and the blank line takes 4, so 8164 bytes of filler make 8192. An
  // answer of just that size is accepted, and the failure comes later, in the handshake.
  exactly_8192 += std::string(8192 - exactly_8192.size() - 4, 'p') + "\r\n\r\n";
  struct Case {
    const char* mode;
    std::vector<std::string> replies;
    std::string text;  // the whole text, or its prefix when it ends in ": "
    std::string user, pass;
  };
  // Replies that stop short fail in the read of the missing part, and the text names that step.
  // Some literals are split because a hex escape would take letters such as a and b as further
  // digits.
  const Case cases[] = {
      {"socks5", {"\x05\xff"}, "SOCKS5 proxy accepted no auth method"},
      {"socks5", {std::string("\x04\x00", 2)}, "unexpected SOCKS version: 4"},
      {"socks5", {"\x05\x02"}, "SOCKS5 proxy requires username/password"},
      {"socks5", {"\x05\x03"}, "unsupported SOCKS5 auth method: 3"},
      {"socks5", {"\x05"}, "socks5 greeting read: "},
      {"socks5", {"\x05\x02", "\x01\x01"}, "SOCKS5 authentication failed", "u", "p"},
      {"socks5", {"\x05\x02", "\x01"}, "socks5 auth read: ", "u", "p"},
      {"socks5", {ok_greeting, std::string("\x05\x05\x00\x01", 4)}, "SOCKS5 connect refused (code 0x05)"},
      {"socks5", {ok_greeting, std::string("\x04\x00\x00\x01", 4)}, "invalid SOCKS5 connect reply"},
      {"socks5", {ok_greeting, std::string("\x05\x00\x00\x07", 4)}, "unknown SOCKS5 bound address type: 7"},
      {"socks5", {ok_greeting, std::string("\x05\x00\x00", 3)}, "socks5 connect read: "},
      {"socks5", {ok_greeting, std::string("\x05\x00\x00\x01\x7f\x00", 6)}, "socks5 ipv4 drain: "},
      {"socks5", {ok_greeting, std::string("\x05\x00\x00\x03", 4)}, "socks5 domain len: "},
      {"socks5",
       {ok_greeting, std::string("\x05\x00\x00\x03\x05"
                                 "ab",
                                 7)},
       "socks5 domain drain: "},
      {"socks5", {ok_greeting, std::string("\x05\x00\x00\x04", 4) + std::string(10, '\0')}, "socks5 ipv6 drain: "},
      {"socks5", {ok_greeting, std::string("\x05\x00\x00\x03\x00\x00\x00", 7), ""}, "websocket handshake error: "},
      {"http",
       {"HTTP/1.1 407 Proxy Authentication Required\r\nX: y\r\n\r\n"},
       "http proxy rejected CONNECT: HTTP/1.1 407 Proxy Authentication Required"},
      {"http", {"HTTP/1.1 200"}, "http proxy read: "},
      {"http", {std::string(8192, 'x')}, "http proxy response header too large"},
      {"http", {"HTTP/1.1 200 OK\r\nX: \xff\r\n\r\n"}, "http proxy returned non-utf8 header"},
      {"http", {exactly_8192, ""}, "websocket handshake error: "},
  };
  use(NetConfig{});
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.text);
    // The peer closes after its replies, so a client that waits for more gets an error at once and
    // not the connect deadline.
    ScriptedPeer proxy(c.replies, ScriptedPeer::After::Close);
    use(route(c.mode, proxy.port(), c.user, c.pass));
    const auto id = open_id("wss://api.test/ws");
    const auto got = until_closed(id);
    ASSERT_EQ(got.size(), 2u);
    ASSERT_EQ(got[0]["kind"], "error");
    const std::string message = got[0]["message"];
    // What follows the colon depends on the system or the TLS library, so it is only required to
    // be there.
    if (c.text.ends_with(": ")) {
      EXPECT_EQ(message.rfind(c.text, 0), 0u) << message;
      EXPECT_GT(message.size(), c.text.size());
    } else {
      EXPECT_EQ(message, c.text);
    }
    // The close event repeats the whole error text as its reason.
    EXPECT_EQ(got[1], close_event(id, 1006, message));
    // Before the open the entry leaves after the two events.
    EXPECT_TRUE(table_empties());
  }
}

TEST_F(WsTest, TheTunnelsSendTheirRequestsByteForByte) {
  {
    // Credentials offered; the proxy picks no authentication, so none is sent; after a domain bound
    // address of length 0 exactly two bytes are drained and TLS starts on the next byte.
    ScriptedPeer proxy({std::string("\x05\x00", 2), std::string("\x05\x00\x00\x03\x00\x00\x00", 7), ""},
                       ScriptedPeer::After::Close);
    use(route("socks5", proxy.port(), "user", "pw"));
    until_closed(open_id("wss://api.test/ws"));
    const std::string want = std::string(
        "\x05\x02\x00\x02\x05\x01\x00\x03\x08"
        "api.test\x01\xbb\x16",
        18);
    EXPECT_EQ(proxy.received().substr(0, want.size()), want);
  }
  {
    ScriptedPeer proxy({"HTTP/1.1 200 OK\r\n\r\n", ""}, ScriptedPeer::After::Close);
    use(route("http", proxy.port(), "", "pw"));
    until_closed(open_id("wss://api.test/ws"));
    // The user is empty but a password is set, and that is enough to send credentials. Basic
    // encodes user, colon and password, here :pw.
    const std::string want =
        "CONNECT api.test:443 HTTP/1.1\r\nHost: api.test:443\r\nProxy-Authorization: Basic OnB3\r\n\r\n\x16";
    // Only the start is compared, because the TLS bytes after it differ from run to run.
    EXPECT_EQ(proxy.received().substr(0, want.size()), want);
  }
}

TEST_F(WsTest, SettingsThatCannotWorkFailBeforeAnyConnection) {
  ScriptedPeer proxy({}, ScriptedPeer::After::Hold);
  // 252 letters and .com make 256 bytes, one more than the single length byte of a SOCKS5 request
  // can state.
  const std::string long_host = std::string(252, 'a') + ".com";
  std::string two_byte_name;
  // 128 letters of two bytes each are 256 bytes, so the limit must be applied to bytes: counted as
  // letters the name would pass.
  for (int i = 0; i < 128; ++i) two_byte_name += "\xc3\xa9";
  struct Case {
    NetConfig config;
    std::string api_host;
    std::string text;
  };
  const Case cases[] = {
      {route("socks5", proxy.port()), long_host, "target host length invalid for SOCKS5"},
      {route("socks5", proxy.port(), two_byte_name, ""), "api.test", "SOCKS5 credentials too long"},
      {route("socks5", proxy.port(), "", two_byte_name), "api.test", "SOCKS5 credentials too long"},
  };
  for (const auto& c : cases) {
    use(c.config, c.api_host);
    const auto id = open_id("wss://" + c.api_host + "/ws");
    EXPECT_EQ(until_closed(id),
              (std::vector<Json>{event("error", id, "message", c.text), close_event(id, 1006, c.text)}));
  }
  // The lengths are judged before anything is sent, so the proxy has received no bytes from any of
  // the cases.
  EXPECT_EQ(proxy.received(), "");

  // Nothing listens on a free port, so the connection to the proxy itself is refused. The rest of
  // the text is the system's and is not compared.
  use(route("http", test::free_port()));
  const auto refused = until_closed(open_id("wss://api.test/ws"));
  EXPECT_EQ(refused[0]["message"].get<std::string>().rfind("tcp connect error: ", 0), 0u);
}

TEST_F(WsTest, AServerThatNeverFinishesItsHandshakeTimesOut) {
  ScriptedPeer silent({}, ScriptedPeer::After::Hold);
  const std::string url = "wss://127.0.0.1:" + std::to_string(silent.port()) + "/ws";
  // The TCP connection succeeds, but the TLS handshake gets no answer until the deadline of 300 ms
  // has passed.
  use(custom(url), "api.test", 300ms);
  const auto id = open_id("wss://api.test/ws");
  // A queued frame neither delays the timeout nor gives an event of its own.
  ASSERT_TRUE(send(id, "queued while connecting").ok());
  EXPECT_EQ(until_closed(id), (std::vector<Json>{event("error", id, "message", "websocket connect timeout"),
                                                 close_event(id, 1006, "websocket connect timeout")}));
}

TEST_F(WsTest, AFailedTlsConfigurationEndsEverySocketAtOnce) {
  use(route("http", 1));
  // Starts from the options of the hub made by use() and changes only the TLS configuration. That
  // hub has had no socket, so it can be replaced without being drained.
  WsOptions o = hub_->options;
  o.tls_config = [] { return base::Result<std::shared_ptr<const TlsConfig>>(base::fail("no roots")); };
  hub_ = std::make_shared<WsHub>(std::move(o));
  const auto id = open_id("wss://api.test/ws");
  // Here the two texts differ: the error event carries the cause, while the close reason is a
  // fixed text.
  EXPECT_EQ(until_closed(id),
            (std::vector<Json>{event("error", id, "message", "no roots"), close_event(id, 1006, "tls config error")}));
}

TEST(TunnelTls, AnEmptyRootStoreIsAnErrorAndTheProcessConfigIsBuiltOnce) {
  test::Sandbox box;
  box.write("empty.pem", "");
  std::filesystem::create_directories(box / "nothing");
  const char* old_file = std::getenv("SSL_CERT_FILE");
  const char* old_dir = std::getenv("SSL_CERT_DIR");
  // Copied into strings, because setenv may make the pointers from getenv invalid. An unset
  // variable is kept apart from an empty one so that it can be unset again.
  const std::optional<std::string> keep_file = old_file ? std::optional<std::string>(old_file) : std::nullopt;
  const std::optional<std::string> keep_dir = old_dir ? std::optional<std::string>(old_dir) : std::nullopt;
  setenv("SSL_CERT_FILE", (box / "empty.pem").c_str(), 1);
  setenv("SSL_CERT_DIR", (box / "nothing").c_str(), 1);
  auto none = build_tunnel_tls_config();
  // Restored before the first assertion, since a failed ASSERT leaves the function and later tests
  // would run without root certificates.
  keep_file ? setenv("SSL_CERT_FILE", keep_file->c_str(), 1) : unsetenv("SSL_CERT_FILE");
  keep_dir ? setenv("SSL_CERT_DIR", keep_dir->c_str(), 1) : unsetenv("SSL_CERT_DIR");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error(), kNoRootCertificates);
  // Two calls must give the same object, so the configuration is built once and then shared.
  EXPECT_EQ(&tunnel_tls_config(), &tunnel_tls_config());
}

// A certificate of another CA, and a subprotocol that was never asked for.
TEST_F(WsTest, HandshakesTheClientCannotTrustFail) {
  test::TestCa other(harness_.sandbox() / "other");
  // Its certificate comes from a CA that the client's configuration does not hold, while the
  // second server's CA is trusted.
  test::WssPeer untrusted(other, harness_.sandbox().path());
  test::WssPeer server(ca_, harness_.sandbox().path());
  ASSERT_TRUE(other.ok() && untrusted.ok() && server.ok());
  for (const auto* peer : {&untrusted, &server}) {
    // The trusted server is asked for the path on which it answers with a subprotocol, so its
    // handshake fails for that reason and not for its certificate.
    const std::string url = peer->url(peer == &server ? "/subprotocol" : "/ws");
    use(custom(url), peer->host());
    const auto got = until_closed(open_id(url));
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0]["message"].get<std::string>().rfind("websocket handshake error: ", 0), 0u);
  }
}

TEST_F(WsTest, ASocketWhoseWindowIsGoneEndsWithoutEvents) {
  test::WssPeer server(ca_, harness_.sandbox().path());
  ASSERT_TRUE(server.ok());
  use(custom(server.url()), server.host());
  // desk-3 passes the label check but no such window was opened. The connection succeeds, the open
  // event finds no page, and the socket has to end by itself.
  const auto id = open_id(server.url(), "desk-3");
  ASSERT_TRUE(table_empties());
  EXPECT_EQ(send(id, "x", "desk-3").error(), kSocketNotOpen);
  EXPECT_TRUE(events("main").empty());
  EXPECT_TRUE(events("desk-2").empty());
}

// The server closes a while after it said "armed"; the socket is closed by its page before that, and
// its task ends at once with no close event (without the abort it would live on to the server's close).
TEST_F(WsTest, AnAbortedSocketSendsNoMoreEvents) {
  test::WssPeer server(ca_, harness_.sandbox().path());
  ASSERT_TRUE(server.ok());
  use(custom(server.url()), server.host());
  const auto id = open_id(server.url());
  ASSERT_TRUE(send(id, "armed 400 4000").ok());
  // Once this message is here the server's own close is on its way, so the page's close below
  // comes before it.
  ASSERT_EQ(nth_event(id, 1), event("message", id, "data", "armed"));
  EXPECT_TRUE(zov_net_ws_close(*router_, *hub_, "main", id)->is_null());
  EXPECT_EQ(send(id, "x").error(), kSocketNotOpen);
  // Called here to wait until the task has ended. After that no event can be added, so open and
  // message must still be the only two.
  TearDown();
  EXPECT_EQ(events("main", id).size(), 2u);
}

// Frames queued before the socket is open go out in order once it is.
TEST_F(WsTest, FramesQueuedWhileConnectingAreSentInOrder) {
  test::WssPeer server(ca_, harness_.sandbox().path());
  ASSERT_TRUE(server.ok());
  use(custom(server.url()), server.host());
  const auto id = open_id(server.url());
  for (const char* text : {"one", "two", "three"}) ASSERT_TRUE(send(id, text).ok());
  EXPECT_EQ(nth_event(id, 0)["kind"], "open");
  // Event 0 is the open, so the echo of the i-th text is event i.
  for (std::size_t i = 1; i <= 3; ++i) {
    EXPECT_EQ(nth_event(id, i)["data"], std::vector<std::string>({"one", "two", "three"})[i - 1]);
  }
}

// Threads open, send, close and drop windows' sockets at once (run under ThreadSanitizer too).
TEST_F(WsTest, ManyThreadsMeetAtTheTableAndItsLimitHolds) {
  ScriptedPeer silent({}, ScriptedPeer::After::Hold);
  use(route("http", silent.port()));
  std::vector<std::thread> threads;
  // Guards the set of ids alone; the hub's own mutex is for its table.
  std::mutex ids_mutex;
  std::set<std::uint64_t> ids;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      const std::string label = t % 2 ? "main" : "desk-2";
      for (int i = 0; i < 40; ++i) {
        auto r = open("wss://api.test/ws", label);
        // An open may be refused because the other threads have filled the table, and that is no
        // failure here.
        if (r.ok()) {
          const auto id = (*r)["id"].get<std::uint64_t>();
          {
            std::lock_guard lock(ids_mutex);
            // insert() tells whether the id was new, so an id handed out twice fails the test.
            EXPECT_TRUE(ids.insert(id).second);
          }
          (void)send(id, "x", label);
          if (i % 3 == 0) (void)zov_net_ws_close(*router_, *hub_, label, id);
        }
        // Three threads share each label, so this also drops sockets that another thread has just
        // opened. That is why the results of the send and the close above are ignored.
        if (i % 10 == 9) close_window_sockets(*hub_, label);
        EXPECT_LE(table_size(), kMaxSockets);
      }
    });
  }
  for (auto& th : threads) th.join();
  close_every_socket(*hub_);
  EXPECT_EQ(table_size(), 0u);
}

// Route changes close every socket while other threads open, send and read the settings: no read
// sees half of one record and half of another, and no socket outlives the table.
TEST_F(WsTest, RouteChangesMeetOpensAndReadsWithoutTearing) {
  ScriptedPeer a({}, ScriptedPeer::After::Hold);
  ScriptedPeer b({}, ScriptedPeer::After::Hold);
  // The two records differ in mode, port and credentials, so a mixture of both would equal
  // neither.
  const NetConfig first = route("http", a.port());
  const NetConfig second = route("socks5", b.port(), "user", "pass");
  use(first);
  std::atomic<bool> done{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      while (!done) {
        auto r = open("wss://api.test/ws");
        if (r.ok()) (void)send((*r)["id"].get<std::uint64_t>(), "x");
        const NetConfig seen = current_net_config(*router_);
        EXPECT_TRUE(seen == first || seen == second) << seen.mode;
      }
    });
  }
  // Begins with the second record, since the first is already in force, so every set changes the
  // route.
  for (int i = 0; i < 40; ++i) {
    auto set = zov_net_set(*router_, *hub_, "main", i % 2 ? first : second);
    ASSERT_TRUE(set.ok()) << set.error();
  }
  done = true;
  for (auto& th : threads) th.join();
  // A thread may have opened a socket after the last route change, so the table is cleared once
  // more after all of them have ended.
  close_every_socket(*hub_);
  EXPECT_EQ(table_size(), 0u);
}

}  // namespace
}  // namespace zov::net
