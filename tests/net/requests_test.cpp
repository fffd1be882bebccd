/*
 * Exercises info, exchange and ping requests through a NetRouter whose default endpoints are a
 * local HTTPS server. The calls answer through a callback, and the fixture's helpers wait for it
 * so that a test can check the result in place. An info or exchange answer is a reply with status
 * and body, null for a route that is not carried here, or an error text. A ping instead reports a
 * failed connection inside a successful answer. The router keeps its client and connections until
 * the settings are set again.
 */
#include "net/requests.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "net/route.h"
#include "net/router.h"
#include "support/harness.h"
#include "support/https_fixture.h"
#include "support/peers.h"

namespace zov::net {
namespace {

using std::chrono::milliseconds;

// The tests' rule for which windows may ask: main itself, or any label that starts with desk-.
bool desk_label(const std::string& label) { return label == "main" || label.rfind("desk-", 0) == 0; }

class RequestsTest : public test::HttpsServerTest {
 protected:
  // A router whose default endpoints are the test server.
  std::shared_ptr<NetRouter> router(NetConfig settings = {}, milliseconds request = milliseconds(5000),
                                    milliseconds ping = milliseconds(5000), std::string api_host = "") {
    NetOptions o;
    o.api_host = api_host.empty() ? server_->host() : api_host;
    o.is_desk_label = desk_label;
    o.request_timeout = request;
    o.ping_timeout = ping;
    // Settings are cleaned before the router gets them, so a test can pass unusual input and see
    // what survives.
    return std::make_shared<NetRouter>(std::nullopt, sanitize_net_config(settings), std::nullopt, std::move(o),
                                       nullptr);
  }

  NetConfig custom_info(const std::string& path = "/custom-info") {
    NetConfig c;
    c.mode = "custom";
    // Only the info address is set, so an exchange on these settings still goes to the default
    // endpoint. The path differs from /info, which lets the echo tell the two apart.
    c.custom_info_url = server_->url(path);
    return c;
  }

  static base::Result<base::Json> info(const std::shared_ptr<NetRouter>& r, std::string body,
                                       const std::string& label = "main") {
    return await_reply([&](Done done) { zov_net_info(r, label, std::move(body), std::move(done)); });
  }
  static base::Result<base::Json> exchange(const std::shared_ptr<NetRouter>& r, std::string body,
                                           const std::string& label = "main") {
    return await_reply([&](Done done) { zov_net_exchange(r, label, std::move(body), std::move(done)); });
  }
  static base::Result<base::Json> ping(const std::shared_ptr<NetRouter>& r, std::optional<NetConfig> config = {},
                                       const std::string& label = "main") {
    return await_reply([&](Done done) { zov_net_ping(r, label, std::move(config), std::move(done)); });
  }

  // The server's echo inside a NetReply.
  static base::Json echoed(const base::Result<base::Json>& reply) {
    EXPECT_TRUE(reply.ok()) << (reply.ok() ? "" : reply.error());
    if (!reply.ok()) return {};
    EXPECT_EQ((*reply)["status"], 200);
    auto parsed = base::parse_json((*reply)["body"].get<std::string>());
    EXPECT_TRUE(parsed.ok());
    return parsed ? *parsed : base::Json();
  }
};

TEST_F(RequestsTest, OnlyDeskWindowsMayAsk) {
  // These settings carry an info request for a desk window, so the refusal can come from the label
  // alone.
  auto r = router(custom_info());
  for (const auto& result : {info(r, "{}", "zov-window-a"), exchange(r, "{}", "zov-window-a"),
                             ping(r, std::nullopt, "zov-window-a"), info(r, "{}", "stranger")}) {
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kDeskOnly);
  }
}

TEST_F(RequestsTest, RoutesTheShellDoesNotCarryAnswerNullWithoutTraffic) {
  // The default endpoints point nowhere: any traffic would fail.
  const std::string nowhere = "127.0.0.1:" + std::to_string(test::free_port());
  NetConfig custom_without_info;
  custom_without_info.mode = "custom";
  auto direct = router(NetConfig{}, milliseconds(5000), milliseconds(5000), nowhere);
  auto custom = router(custom_without_info, milliseconds(5000), milliseconds(5000), nowhere);
  // An exchange in custom mode is missing from the list because it is carried to the default
  // endpoint even without an address.
  for (const auto& result : {info(direct, "{}"), exchange(direct, "{}"), info(custom, "{}")}) {
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_TRUE(result->is_null());
  }
}

TEST_F(RequestsTest, EachCarriedRouteReachesItsEndpointWithTheBodyUnchanged) {
  test::TinyproxyPeer tinyproxy(box_ / "tp");
  test::MicrosocksPeer socks(box_ / "ms", test::Credentials{"u", "p"});
  ASSERT_TRUE(tinyproxy.ok() && socks.ok());
  NetConfig custom_without_addresses;
  custom_without_addresses.mode = "custom";
  NetConfig custom_exchange = custom_info();
  custom_exchange.custom_exchange_url = server_->url("/custom-exchange");
  struct Case {
    const char* name;
    NetConfig config;
    bool exchange;
    std::string path;
  };
  const Case cases[] = {
      {"http info", NetConfig{"http", "127.0.0.1", tinyproxy.port(), "", "", "", "", ""}, false, "/info"},
      {"socks5 exchange", NetConfig{"socks5", "127.0.0.1", socks.port(), "u", "p", "", "", ""}, true, "/exchange"},
      {"custom info", custom_info(), false, "/custom-info"},
      {"custom exchange", custom_exchange, true, "/custom-exchange"},
      {"custom, default exchange", custom_without_addresses, true, "/exchange"},
  };
  // Not JSON and with a control byte, to show that the body passes through without being parsed.
  const std::string body = "not json at all \x01";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = router(c.config);
    base::Json got = echoed(c.exchange ? exchange(r, body) : info(r, body));
    EXPECT_EQ(got["path"], c.path);
    EXPECT_EQ(got["body"], body);
  }
  EXPECT_NE(tinyproxy.log().find("CONNECT localhost:" + std::to_string(server_->port())), std::string::npos);
}

TEST_F(RequestsTest, ACustomAddressGoesOutInTheFormItsCleaningReadItIn) {
  // Kept as written, but the client is handed the address as the URL rules read it.
  const std::string written = "HTTPS://localhost:" + std::to_string(server_->port()) + "\\custom info?q=a b";
  NetConfig c;
  c.mode = "custom";
  c.custom_info_url = written;
  c.custom_exchange_url = written;
  ASSERT_EQ(sanitize_net_config(c).custom_info_url, written);
  auto r = router(c);
  EXPECT_EQ(echoed(info(r, "{}"))["path"], "/custom%20info?q=a%20b");
  EXPECT_EQ(echoed(exchange(r, "{}"))["path"], "/custom%20info?q=a%20b");
  auto pinged = ping(r);
  ASSERT_TRUE(pinged.ok());
  EXPECT_EQ((*pinged)["ok"], true) << *pinged;
}

TEST_F(RequestsTest, BodiesUpToTheLimitAreSentAndLargerOnesRefusedOnEveryRoute) {
  auto carried = router(custom_info());
  auto direct = router();
  const std::string at_limit(kMaxRequestBody, 'x');
  EXPECT_EQ(echoed(info(carried, at_limit))["body"], at_limit);
  EXPECT_EQ(echoed(exchange(carried, at_limit))["body"], at_limit);
  const std::string over = at_limit + "x";
  // Includes the direct route, which otherwise answers null: the size is checked first, so one
  // byte too many is an error there as well.
  for (const auto& r : {carried, direct}) {
    auto i = info(r, over);
    auto e = exchange(r, over);
    ASSERT_FALSE(i.ok());
    ASSERT_FALSE(e.ok());
    EXPECT_EQ(i.error(), kInfoTooLarge);
    EXPECT_EQ(e.error(), kExchangeTooLarge);
  }
}

TEST_F(RequestsTest, AnyStatusIsAReplyAndItsBodyComesBackAsValidText) {
  auto r = router(custom_info());
  auto limited = exchange(r, R"({"status":429,"reply":"{\"error\":\"rate limited\"}"})");
  ASSERT_TRUE(limited.ok()) << limited.error();
  EXPECT_EQ(base::to_compact_json(*limited), R"({"status":429,"body":"{\"error\":\"rate limited\"}"})");
  // The bytes 61 ff 62 c3 are a, a stray byte, b and the start of an unfinished character. Each of
  // the two bad bytes becomes U+FFFD, three bytes in UTF-8, so the JSON reply holds valid text.
  auto bytes = info(r, R"({"status":503,"bodyHex":"61ff62c3"})");
  ASSERT_TRUE(bytes.ok()) << bytes.error();
  EXPECT_EQ((*bytes)["status"], 503);
  EXPECT_EQ((*bytes)["body"],
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
}

TEST_F(RequestsTest, FailuresBeforeAndAfterTheHeadersHaveTheirOwnPrefix) {
  NetConfig dead;
  dead.mode = "custom";
  dead.custom_info_url = "https://127.0.0.1:" + std::to_string(test::free_port()) + "/info";
  auto refused = info(router(dead), "{}");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind(kNetworkErrorPrefix, 0), 0u) << refused.error();

  // At 700 ms the limit falls inside both 1500 ms delays. Late headers count as a network error,
  // like the refused connection above; a late body fails after the headers are in and gets the
  // body prefix.
  auto r = router(custom_info(), milliseconds(700));
  auto late_headers = info(r, R"({"headersDelay":1500})");
  ASSERT_FALSE(late_headers.ok());
  EXPECT_EQ(late_headers.error().rfind(kNetworkErrorPrefix, 0), 0u) << late_headers.error();
  auto late_body = info(r, R"({"bodyDelay":1500})");
  ASSERT_FALSE(late_body.ok());
  EXPECT_EQ(late_body.error().rfind(kBodyReadErrorPrefix, 0), 0u) << late_body.error();
}

TEST_F(RequestsTest, AClientThatCannotBeBuiltIsRefusedAtEveryCallAndInThePing) {
  // As network.json can hold it: zov_net_set would refuse these settings.
  auto r = router(NetConfig{"http", "", 8080, "", "", "", "", ""});
  // The second round shows that a failed build gives the same answer on a later call.
  for (int i = 0; i < 2; ++i) {
    for (const auto& result : {info(r, "{}"), exchange(r, "{}")}) {
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error(), kProxyHostEmpty);
    }
  }
  // The ping succeeds as a call and carries the build error in its answer. ms is null, and the
  // route is shown with its host left empty.
  auto p = ping(r);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(base::to_compact_json(*p),
            R"({"ok":false,"ms":null,"route":"http://:8080","error":"proxy host is empty"})");
}

TEST_F(RequestsTest, ManyRequestsRunAtOnce) {
  // The server answers none of them until all are waiting: requests run one after the other would time out.
  constexpr int kRequests = 24;
  auto r = router(custom_info());
  // Sized once and never grown, because each callback keeps a reference to its element.
  std::vector<std::promise<base::Result<base::Json>>> promises(kRequests);
  const std::string body = R"({"barrier":)" + std::to_string(kRequests) + "}";
  for (auto& p : promises) {
    // Starts the request without waiting; the results are collected in a second loop. Waiting here
    // would hold the first request at the barrier until it timed out, as the other 23 would not
    // have been sent.
    zov_net_info(r, "main", body, [&p](base::Result<base::Json> result) { p.set_value(std::move(result)); });
  }
  for (auto& p : promises) {
    auto result = p.get_future().get();
    ASSERT_TRUE(result.ok()) << result.error();
    EXPECT_EQ((*result)["status"], 200);
  }
}

TEST_F(RequestsTest, RequestsReuseTheRoutersConnectionUntilASetReplacesTheClient) {
  auto r = router(custom_info());
  const base::Json first = echoed(info(r, "{}"))["remotePort"];
  EXPECT_EQ(echoed(info(r, "{}"))["remotePort"], first);
  // A request under way when the settings change finishes on the client it took.
  std::promise<base::Result<base::Json>> slow;
  zov_net_info(r, "main", R"({"headersDelay":400})",
               [&slow](base::Result<base::Json> result) { slow.set_value(std::move(result)); });
  WsHub hub;
  // Setting the very same values replaces the client too, so the next request comes from a new
  // port.
  ASSERT_TRUE(zov_net_set(*r, hub, "main", current_net_config(*r)).ok());  // the same settings
  EXPECT_NE(echoed(info(r, "{}"))["remotePort"], first);
  auto finished = slow.get_future().get();
  ASSERT_TRUE(finished.ok()) << finished.error();
  EXPECT_EQ((*finished)["status"], 200);
}

TEST_F(RequestsTest, PingReportsTheStatusAndTheRoute) {
  test::HttpsPeer no_content(ca_, box_.path(), 204);
  test::HttpsPeer unavailable(ca_, box_.path(), 503);
  ASSERT_TRUE(no_content.ok() && unavailable.ok());
  struct Case {
    const char* name;
    const test::HttpsPeer& peer;
    bool ok;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"200", *server_, true, std::nullopt},
      {"204", no_content, true, std::nullopt},
      {"503", unavailable, false, "HTTP 503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = ping(router(NetConfig{}, milliseconds(5000), milliseconds(5000), c.peer.host()));
    ASSERT_TRUE(p.ok());
    // Key order is part of the check. On success, error is left out altogether and not written as
    // null.
    std::vector<std::string> keys;
    for (const auto& [k, v] : p->items()) keys.push_back(k);
    const std::vector<std::string> with_error{"ok", "ms", "route", "error"};
    const std::vector<std::string> without_error{"ok", "ms", "route"};
    EXPECT_EQ(keys, c.error ? with_error : without_error);
    EXPECT_EQ((*p)["ok"], c.ok);
    // A 503 is timed as well: the server answered, even though ok is false.
    EXPECT_TRUE((*p)["ms"].is_number_integer());
    // Zero is allowed, since a local round trip can take less than a millisecond.
    EXPECT_GE((*p)["ms"].get<std::int64_t>(), 0);
    EXPECT_EQ((*p)["route"], "direct");
    if (c.error) {
      EXPECT_EQ((*p)["error"], *c.error);
    }
  }
}

TEST_F(RequestsTest, PingGivesUpAtItsTimeOutWhereARequestWaits) {
  // Headers come after 1200 ms, beyond the ping's limit of 500 and within the request's 5000, so
  // the same router fails one and completes the other.
  test::HttpsPeer slow(ca_, box_.path(), 200, 1200);
  ASSERT_TRUE(slow.ok());
  NetConfig custom;
  custom.mode = "custom";
  custom.custom_info_url = "https://localhost:" + std::to_string(slow.port()) + "/info";
  auto r = router(custom, milliseconds(5000), milliseconds(500));
  auto p = ping(r);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ((*p)["ok"], false);
  EXPECT_TRUE((*p)["ms"].is_null());
  // The route names the host alone, with no port and no path.
  EXPECT_EQ((*p)["route"], "rpc:" + std::string("localhost"));
  EXPECT_NE((*p)["error"].get<std::string>().find("imed out"), std::string::npos);
  auto i = info(r, "{}");
  ASSERT_TRUE(i.ok()) << i.error();
  EXPECT_EQ((*i)["status"], 200);
}

TEST_F(RequestsTest, PingNeverReadsTheBody) {
  // Headers at once, the body long after the ping's time-out.
  test::HttpsPeer late_body(ca_, box_.path(), 200, 0, 3000);
  ASSERT_TRUE(late_body.ok());
  // The limit of 800 ms ends long before the body comes at 3000, so ok can be true only if the
  // headers are enough.
  auto p = ping(router(NetConfig{}, milliseconds(5000), milliseconds(800), late_body.host()));
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(base::to_compact_json(*p).rfind(R"({"ok":true,"ms":)", 0), 0u) << base::to_compact_json(*p);
}

TEST_F(RequestsTest, APingGivenSettingsMeasuresThemAndChangesNothing) {
  test::TinyproxyPeer tinyproxy(box_ / "tp");
  ASSERT_TRUE(tinyproxy.ok());
  auto r = router();
  const NetConfig proxy{"http", "127.0.0.1", tinyproxy.port(), "", "", "", "", ""};
  auto p = ping(r, proxy);
  ASSERT_TRUE(p.ok());
  EXPECT_EQ((*p)["ok"], true) << base::to_compact_json(*p);
  EXPECT_EQ((*p)["route"], "http://127.0.0.1:" + std::to_string(tinyproxy.port()));
  EXPECT_NE(tinyproxy.log().find("CONNECT localhost:"), std::string::npos);
  EXPECT_EQ(current_net_config(*r), NetConfig{});
  auto i = info(r, "{}");
  ASSERT_TRUE(i.ok());
  // Still null: had the ping switched the router to the proxy, this request would have been
  // carried and answered with a reply.
  EXPECT_TRUE(i->is_null());
}

}  // namespace
}  // namespace zov::net
