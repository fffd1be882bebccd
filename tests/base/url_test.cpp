#include "base/url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zov::base::Url;

Url must_parse(std::string_view text, const Url* base = nullptr) {
  auto url = Url::parse(text, base);
  EXPECT_TRUE(url.ok()) << text << ": " << (url ? "" : url.error());
  return url ? std::move(url).value() : Url::parse("about:blank").value();
}

TEST(Url, DeskAddressComponents) {
  Url u = must_parse("  HTTPS://User:Pa%20ss@Desk.Example.COM:443/desk/../desk/./x?desktop=1#top\n");
  EXPECT_EQ(u.href(), "https://User:Pa%20ss@desk.example.com/desk/x?desktop=1#top");
  EXPECT_EQ(u.protocol(), "https:");
  EXPECT_EQ(u.scheme(), "https");
  EXPECT_EQ(u.username(), "User");
  EXPECT_EQ(u.password(), "Pa%20ss");
  EXPECT_EQ(u.host(), "desk.example.com");
  EXPECT_EQ(u.hostname(), "desk.example.com");
  EXPECT_EQ(u.port(), "");
  EXPECT_FALSE(u.port_number());
  EXPECT_EQ(u.pathname(), "/desk/x");
  EXPECT_EQ(u.search(), "?desktop=1");
  EXPECT_EQ(u.hash(), "#top");
  EXPECT_EQ(u.query(), "desktop=1");
  EXPECT_EQ(u.fragment(), "top");
  EXPECT_TRUE(u.has_host());
  EXPECT_TRUE(u.has_credentials());
  EXPECT_TRUE(u.is_special());
  EXPECT_FALSE(u.has_opaque_path());
  EXPECT_EQ(u.origin_ascii(), "https://desk.example.com");
}

TEST(Url, NonDefaultPortIsKept) {
  Url u = must_parse("wss://api.example.com:8443/ws");
  EXPECT_EQ(u.host(), "api.example.com:8443");
  EXPECT_EQ(u.port(), "8443");
  EXPECT_EQ(u.port_number(), 8443);
  EXPECT_EQ(u.origin_ascii(), "wss://api.example.com:8443");
}

TEST(Url, EmptyAndNullQueryAndFragmentDiffer) {
  Url empty = must_parse("https://a.example/p?#");
  EXPECT_EQ(empty.query(), "");
  EXPECT_EQ(empty.fragment(), "");
  EXPECT_EQ(empty.search(), "");
  EXPECT_EQ(empty.hash(), "");
  Url none = must_parse("https://a.example/p");
  EXPECT_FALSE(none.query());
  EXPECT_FALSE(none.fragment());
  EXPECT_NE(empty, none);
  EXPECT_EQ(none, must_parse("HTTPS://A.EXAMPLE:443/p"));
}

TEST(Url, RelativeReferencesOnTheStartAddress) {
  Url start = must_parse("https://desk.example.com/desk?desktop=1");
  struct Case {
    const char* input;
    const char* href;
  } cases[] = {
      {"/window?market=BTC#x", "https://desk.example.com/window?market=BTC#x"},
      {"trade", "https://desk.example.com/trade"},
      {"?q=1", "https://desk.example.com/desk?q=1"},
      {"#frag", "https://desk.example.com/desk?desktop=1#frag"},
      {"../../../a/b/../c", "https://desk.example.com/a/c"},
      {"/\\evil.example/x", "https://evil.example/x"},
      {"//other.example", "https://other.example/"},
      {"", "https://desk.example.com/desk?desktop=1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(must_parse(c.input, &start).href(), c.href) << c.input;
  }
}

TEST(Url, FailuresCarryShortTexts) {
  struct Case {
    const char* input;
    const char* error;
  } cases[] = {
      {"/desk", "relative URL without a base"},
      {"", "relative URL without a base"},
      {"https://", "empty host"},
      {"https://user@/x", "empty host"},
      {"https://:443/", "empty host"},
      {"https://desk.example.com:65536/", "invalid port number"},
      {"https://desk.example.com:8x/", "invalid port number"},
      {"https://a b/", "invalid domain character"},
      {"https://a%25b/", "invalid domain character"},
      {"https://1.2.3.256/", "invalid IPv4 address"},
      {"https://foo.0x/", "invalid IPv4 address"},
      {"https://[::1/", "invalid IPv6 address"},
      {"https://[1:2:3:4:5:6:7:8:9]/", "invalid IPv6 address"},
      {"https://xn--a.\xC3\x9F/", "invalid international domain name"},
      // Punycode that decodes to a label beginning "xn--" ("xn--a", "xn--\u00E4"), beside a non-ASCII label.
      {"https://xn--xn--a-.\xC3\x9F/", "invalid international domain name"},
      {"https://\xC3\xA4.xn--xn---ooa/", "invalid international domain name"},
      {"https://XN--XN---OOA.b\xC3\xBC"
       "cher/",
       "invalid international domain name"},
      {"https://%FF/", "invalid international domain name"},
      {"https://\xC2\xAD/", "invalid international domain name"},
      {"sc://a<b/", "invalid host character"},
  };
  for (const auto& c : cases) {
    auto u = Url::parse(c.input);
    ASSERT_FALSE(u.ok()) << c.input << " gave " << u->href();
    EXPECT_EQ(u.error(), c.error) << c.input;
  }
}

TEST(Url, HostForms) {
  struct Case {
    const char* input;
    const char* host;
  } cases[] = {
      {"http://0x7f.1/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://0300.0250.1/", "192.168.0.1"},
      {"http://[0:0:0:0:0:ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
      {"http://[1:0:0:2:0:0:0:3]/", "[1:0:0:2::3]"},
      {"http://[::]/", "[::]"},
      {"https://B\xC3\xBC"
       "cher.example/",
       "xn--bcher-kva.example"},
      {"https://\xEF\xBC\xA7o.example/", "go.example"},              // full-width G
      {"https://xn--a.example/", "xn--a.example"},                   // ASCII labels are not validated
      {"https://xn--bcher-kva.\xC3\xA4/", "xn--bcher-kva.xn--4ca"},  // Punycode that decodes to no "xn--"
      {"sc://H%41st/", "H%41st"},                                    // opaque hosts keep case and escapes
  };
  for (const auto& c : cases) EXPECT_EQ(must_parse(c.input).host(), c.host) << c.input;
}

TEST(Url, IllFormedUtf8ReadsAsReplacementCharacter) {
  Url u = must_parse("https://a.example/\xFF\xC3?\xE2\x82#\x80");
  EXPECT_EQ(u.pathname(), "/%EF%BF%BD%EF%BF%BD");
  EXPECT_EQ(u.query(), "%EF%BF%BD");
  EXPECT_EQ(u.fragment(), "%EF%BF%BD");
}

TEST(Url, OpaquePathsAndNonSpecialSchemes) {
  Url mail = must_parse("mailto:Someone@Example.com?subject=hi there");
  EXPECT_TRUE(mail.has_opaque_path());
  EXPECT_FALSE(mail.has_host());
  EXPECT_EQ(mail.pathname(), "Someone@Example.com");
  EXPECT_EQ(mail.search(), "?subject=hi%20there");
  EXPECT_EQ(mail.origin_ascii(), "null");

  Url zov = must_parse("ZOV://wallet/answer?id=1&r=2");
  EXPECT_EQ(zov.scheme(), "zov");
  EXPECT_EQ(zov.hostname(), "wallet");
  EXPECT_FALSE(zov.is_special());
  EXPECT_EQ(zov.origin_ascii(), "null");

  EXPECT_EQ(must_parse("about:blank").href(), "about:blank");
  EXPECT_EQ(must_parse("web+demo:/.//not-a-host/").href(), "web+demo:/.//not-a-host/");
}

TEST(Url, Origins) {
  struct Case {
    const char* input;
    const char* origin;
  } cases[] = {
      {"https://desk.example.com:443/x", "https://desk.example.com"},
      {"http://desk.example.com:443/x", "http://desk.example.com:443"},
      {"ftp://h:21/", "ftp://h"},
      {"blob:https://desk.example.com/uuid", "https://desk.example.com"},
      {"blob:ws://desk.example.com/uuid", "null"},
      {"file:///etc/passwd", "null"},
      {"data:text/plain,x", "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(must_parse(c.input).origin_ascii(), c.origin) << c.input;

  auto a = must_parse("https://desk.example.com/a").origin();
  EXPECT_TRUE(a.same_origin(must_parse("https://DESK.example.com:443/b?c").origin()));
  EXPECT_FALSE(a.same_origin(must_parse("https://desk.example.com:444/").origin()));
  auto opaque = must_parse("data:x").origin();
  EXPECT_FALSE(opaque.same_origin(opaque));
}

TEST(Url, SetFragmentEncodesAndNulls) {
  Url u = must_parse("https://desk.example.com/desktop?x=1#old");
  u.set_fragment("a b<c>\t#\xE2\x82\xAC");
  EXPECT_EQ(u.href(), "https://desk.example.com/desktop?x=1#a%20b%3Cc%3E#%E2%82%AC");
  EXPECT_EQ(u.fragment(), "a%20b%3Cc%3E#%E2%82%AC");
  EXPECT_EQ(u.search(), "?x=1");
  u.set_fragment(std::nullopt);
  EXPECT_EQ(u.href(), "https://desk.example.com/desktop?x=1");
  EXPECT_FALSE(u.fragment());
  u.set_fragment("");
  EXPECT_EQ(u.href(), "https://desk.example.com/desktop?x=1#");
  EXPECT_EQ(u, must_parse(u.href()));
}

TEST(Url, SetHashFollowsTheHashSetter) {
  Url u = must_parse("https://desk.example.com/desktop");
  u.set_hash("#doc=1");
  EXPECT_EQ(u.hash(), "#doc=1");
  u.set_hash("##x");
  EXPECT_EQ(u.fragment(), "#x");
  u.set_hash("");
  EXPECT_EQ(u.href(), "https://desk.example.com/desktop");
}

TEST(Url, SerializedUrlsParseBackToThemselves) {
  const char* inputs[] = {
      "non-spec:/.//p",     "file:///C|/x/../y", "http://[::1]:8080/a b?c d#e f", "sc:opaque  ?q", "https://a@b@c/",
      "file://localhost/x", "http://h/%2e%2E/x",
  };
  for (const char* in : inputs) {
    Url u = must_parse(in);
    EXPECT_EQ(must_parse(u.href()).href(), u.href()) << in;
  }
}

}  // namespace
