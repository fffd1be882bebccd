/*
 * Checks what the route functions derive from one NetConfig and the default API host: the info and
 * exchange addresses, the route label and the proxy address. The config helper builds the records,
 * and each table runs them through the functions under test. The second test is about proxy
 * settings that are incomplete.
 */
#include "net/route.h"

#include <gtest/gtest.h>

namespace zov::net {
namespace {

constexpr std::string_view kApi = "api.exchange.test";

// Username, password and the custom socket address keep their defaults, so no case here covers
// them.
NetConfig config(std::string mode, std::string host = "", std::optional<std::uint16_t> port = std::nullopt,
                 std::string info = "", std::string exchange = "") {
  NetConfig c;
  c.mode = std::move(mode);
  c.host = std::move(host);
  c.port = port;
  c.custom_info_url = std::move(info);
  c.custom_exchange_url = std::move(exchange);
  return c;
}

TEST(Route, EndpointsProxyAndLabelFollowTheMode) {
  struct Case {
    const char* name;
    NetConfig c;
    std::string info, exchange, label;
    std::optional<std::string> proxy;  // none: no proxy
  };
  const std::string info = "https://api.exchange.test/info";
  const std::string exchange = "https://api.exchange.test/exchange";
  const Case cases[] = {
      {"direct", config("direct", "h", 1, "https://c/i", "https://c/e"), info, exchange, "direct", std::nullopt},
      {"http", config("http", "proxy.lan", 1080), info, exchange, "http://proxy.lan:1080", "http://proxy.lan:1080"},
      {"socks5", config("socks5", "proxy.lan", 1080), info, exchange, "socks5://proxy.lan:1080",
       "socks5h://proxy.lan:1080"},
      {"custom, both addresses", config("custom", "proxy.lan", 1080, "https://My.RPC:8443/i", "https://Ex.RPC/e"),
       "https://My.RPC:8443/i", "https://Ex.RPC/e", "rpc:ex.rpc", std::nullopt},
      {"custom, no addresses", config("custom"), info, exchange, "rpc:api.exchange.test", std::nullopt},
      {"custom, info only", config("custom", "", std::nullopt, "https://rpc/i"), "https://rpc/i", exchange,
       "rpc:api.exchange.test", std::nullopt},
      {"custom, unparsable exchange address", config("custom", "", std::nullopt, "", "not a url"), info, "not a url",
       "custom", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(info_url_of(c.c, kApi), c.info);
    EXPECT_EQ(exchange_url_of(c.c, kApi), c.exchange);
    EXPECT_EQ(route_label(c.c, kApi), c.label);
    // A result that holds an empty optional means that no proxy is used, which is not an error.
    auto proxy = proxy_url_of(c.c);
    ASSERT_TRUE(proxy.ok()) << proxy.error();
    EXPECT_EQ(*proxy, c.proxy);
  }
}

TEST(Route, AProxyNeedsAHostAndAPortButItsLabelDoesNot) {
  struct Case {
    NetConfig c;
    std::string error, label;
  };
  // The host is checked before the port: socks5 with neither reports the host. A label prints a
  // missing port as 0.
  const Case cases[] = {
      {config("http", "", 8080), "proxy host is empty", "http://:8080"},
      {config("http", "h"), "proxy port is missing", "http://h:0"},
      {config("socks5"), "proxy host is empty", "socks5://:0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto proxy = proxy_url_of(c.c);
    ASSERT_FALSE(proxy.ok());
    EXPECT_EQ(proxy.error(), c.error);
    EXPECT_EQ(route_label(c.c, kApi), c.label);
  }
}

}  // namespace
}  // namespace zov::net
