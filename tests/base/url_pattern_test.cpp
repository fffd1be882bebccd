#include "base/url_pattern.h"

#include <gtest/gtest.h>

namespace {

using zov::base::Url;
using zov::base::UrlPattern;

// Takes the value without checking for failure, so pass only addresses that parse.
Url url(std::string_view text) { return Url::parse(text).value(); }

TEST(UrlPattern, DeskOriginPatternComponents) {
  auto p = UrlPattern::parse("https://desk.example.com/*");
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->text(), "https://desk.example.com/*");
  EXPECT_EQ(p->protocol(), "https");
  EXPECT_EQ(p->hostname(), "desk.example.com");
  // An empty port stands for the default of the scheme.
  EXPECT_EQ(p->port(), "");
}

// Port 443 is the https default and drops out in parsing, so that address matches while 8443 does
// not. A blob address fails on its own scheme, whatever origin it carries inside.
TEST(UrlPattern, MatchesTheOriginOnly) {
  auto p = UrlPattern::parse("https://desk.example.com/*").value();
  struct Case {
    const char* address;
    bool match;
  } cases[] = {
      {"https://desk.example.com/", true},
      {"https://desk.example.com", true},
      {"https://DESK.example.com:443/desk?desktop=1#x", true},
      {"https://desk.example.com/window?id=a1", true},
      {"https://u:p@desk.example.com/", true},  // user name and password are "*" in the pattern
      {"https://desk.example.com:8443/", false},
      {"http://desk.example.com/", false},
      {"wss://desk.example.com/", false},
      {"https://desk.example.com.evil.example/", false},
      {"https://evil.example/desk.example.com/", false},
      {"https://sub.desk.example.com/", false},
      {"blob:https://desk.example.com/uuid", false},
  };
  for (const auto& c : cases) EXPECT_EQ(p.matches(url(c.address)), c.match) << c.address;
}

TEST(UrlPattern, ExplicitPortsAndCanonicalHosts) {
  auto local = UrlPattern::parse("https://localhost:8443/*").value();
  EXPECT_EQ(local.port(), "8443");
  EXPECT_TRUE(local.matches(url("https://localhost:8443/desk")));
  EXPECT_FALSE(local.matches(url("https://localhost/desk")));

  // With no path at all the pattern still accepts any path, here /x.
  auto def = UrlPattern::parse("https://Desk.Example.com:443").value();
  EXPECT_EQ(def.hostname(), "desk.example.com");
  EXPECT_EQ(def.port(), "");
  EXPECT_TRUE(def.matches(url("https://desk.example.com/x")));

  auto idn = UrlPattern::parse(
                 "https://b\xC3\xBC"
                 "cher.example/")
                 .value();
  EXPECT_EQ(idn.hostname(), "xn--bcher-kva.example");
  auto v6 = UrlPattern::parse("http://[::1]:3000/*").value();
  EXPECT_TRUE(v6.matches(url("http://[0::1]:3000/a")));
}

// A wildcard is accepted only as the entire path, so one in the host or port, or after /desk/, is
// refused. Port 99999 exceeds the 65535 maximum.
TEST(UrlPattern, RefusesOtherShapes) {
  const char* bad[] = {
      "desk.example.com/*",
      "https://*.example.com/*",
      "https://desk.example.com:*/*",
      "https://desk.example.com/desk/*",
      "https://desk.example.com/*?x",
      "https://desk.example.com/*#f",
      "https://u@desk.example.com/*",
      "https://:name/*",
      "file:///x/*",
      "mailto:x",
      "https:///*",
      "https://desk.example.com:99999/*",
      "https://(a|b).example/*",
      "https://a b/*",
      "https://[::1/*",
  };
  for (const char* text : bad) {
    auto p = UrlPattern::parse(text);
    EXPECT_FALSE(p.ok()) << text;
    // EXPECT_FALSE does not stop the loop, so the error is read only when parsing did fail.
    if (!p.ok()) {
      EXPECT_EQ(p.error(), "invalid address pattern");
    }
  }
}

}  // namespace
