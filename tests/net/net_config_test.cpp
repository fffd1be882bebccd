/*
 * Checks how network settings are read, cleaned and written, using tables of inputs and expected
 * results. read_net_config is strict about types and the port's range but does not judge the
 * values, while sanitize_net_config trims a value or swaps an unusable one for its default.
 * parse_net_config_file does both and opens the password's seal; net_config_file_text goes the
 * other way and seals the password. The file tests share a protection object backed by a memory
 * store.
 */
#include "net/net_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "base/json.h"
#include "runtime/data_protection.h"
#include "runtime/headless/headless.h"

namespace zov::net {
namespace {

NetConfig with(std::function<void(NetConfig&)> edit) {
  NetConfig c;
  edit(c);
  return c;
}

TEST(SanitizeNetConfig, CleansEachMemberOnItsOwn) {
  struct Case {
    const char* name;
    NetConfig in;
    NetConfig out;
  };
  const std::string host255(255, 'a');
  // Two letters, so the cut shows where it fell: the first 128 of 200 characters are 100 u and 28
  // v.
  const std::string user200 = std::string(100, 'u') + std::string(100, 'v');
  // Members follow different rules. The mode must match exactly, so a leading blank turns it into
  // the default, while a host is trimmed first. A host that is too long is dropped whole, but a
  // user name is cut to 128 characters.
  const Case cases[] = {
      {"default", NetConfig{}, NetConfig{}},
      {"upper-case mode", with([](auto& c) { c.mode = "HTTP"; }), NetConfig{}},
      {"mode with a blank", with([](auto& c) { c.mode = " socks5"; }), NetConfig{}},
      {"empty mode", with([](auto& c) { c.mode = ""; }), NetConfig{}},
      {"socks5 stays", with([](auto& c) { c.mode = "socks5"; }), with([](auto& c) { c.mode = "socks5"; })},
      {"custom stays", with([](auto& c) { c.mode = "custom"; }), with([](auto& c) { c.mode = "custom"; })},
      {"host trimmed, case kept", with([](auto& c) { c.host = " \tProxy.Example-1\n"; }),
       with([](auto& c) { c.host = "Proxy.Example-1"; })},
      {"host with underscore", with([](auto& c) { c.host = "a_b"; }), NetConfig{}},
      {"host with colon", with([](auto& c) { c.host = "a:1"; }), NetConfig{}},
      {"host with brackets", with([](auto& c) { c.host = "[::1]"; }), NetConfig{}},
      {"host non-ASCII", with([](auto& c) {
         // The literal is split because the c of cher is a hex digit and would be read as part of
         // the escape before it.
         c.host =
             "b\xc3\xbc"
             "cher.de";
       }),
       NetConfig{}},
      {"host of 256 bytes", with([&](auto& c) { c.host = host255 + "a"; }), NetConfig{}},
      {"host of 255 bytes", with([&](auto& c) { c.host = host255; }), with([&](auto& c) { c.host = host255; })},
      {"port 0 is absent", with([](auto& c) { c.port = 0; }), NetConfig{}},
      {"port 65535 kept", with([](auto& c) { c.port = 65535; }), with([](auto& c) { c.port = 65535; })},
      {"host and port kept in direct mode", with([](auto& c) {
         c.host = "h";
         c.port = 1;
       }),
       with([](auto& c) {
         c.host = "h";
         c.port = 1;
       })},
      {"user name loses a line feed, keeps spaces", with([](auto& c) { c.username = " a\nb "; }),
       with([](auto& c) { c.username = " ab "; })},
      {"user name of 200 characters", with([&](auto& c) { c.username = user200; }),
       with([&](auto& c) { c.username = user200.substr(0, 128); })},
      {"password loses C1 controls", with([](auto& c) { c.password = " p\xc2\x85w\x7f "; }),
       with([](auto& c) { c.password = " pw "; })},
      {"password counts characters, not bytes", with([](auto& c) {
         // Input is 64 + 70 = 134 characters, and 64 + 64 = 128 are kept, which is 64 + 128 = 192
         // bytes. Counting bytes would have stopped after 32 of the two-byte letters.
         c.password = std::string(64, 'x') + [] {
           std::string s;
           for (int i = 0; i < 70; ++i) s += "\xc3\xa9";
           return s;
         }();
       }),
       with([](auto& c) {
         c.password = std::string(64, 'x') + [] {
           std::string s;
           for (int i = 0; i < 64; ++i) s += "\xc3\xa9";
           return s;
         }();
       })},
      {"custom addresses kept in any mode, each with its scheme", with([](auto& c) {
         c.custom_info_url = " https://rpc.example/info ";
         c.custom_ws_url = "wss://rpc.example/ws";
         c.custom_exchange_url = "https://rpc.example/exchange";
       }),
       with([](auto& c) {
         c.custom_info_url = "https://rpc.example/info";
         c.custom_ws_url = "wss://rpc.example/ws";
         c.custom_exchange_url = "https://rpc.example/exchange";
       })},
      {"a WebSocket address must be wss", with([](auto& c) { c.custom_ws_url = "https://rpc.example/ws"; }),
       NetConfig{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(sanitize_net_config(c.in), c.out);
  }
}

TEST(CleanCustomUrl, KeepsOnlyAbsoluteAddressesOfTheSchemeWithAHostAndNoCredentials) {
  const std::string base = "https://rpc.example/";
  // The base is 20 bytes long, so 492 letters bring it to exactly 512. One more gives an empty
  // result and not a shortened address.
  const std::string of512 = base + std::string(512 - base.size(), 'p');
  struct Case {
    std::string in;
    const char* scheme;
    std::string out;
  };
  // An empty result stands for refusal. What comes back otherwise is the input less its
  // surrounding blanks, no-break space included: upper-case letters and the odd https:/info stay
  // as they were.
  const Case cases[] = {
      {"https://rpc.example/info", "https", "https://rpc.example/info"},
      {"HTTPS://Rpc.Example/info", "https", "HTTPS://Rpc.Example/info"},  // kept as written
      {"\u00a0 https://rpc.example:8443/info?x=1 \n", "https", "https://rpc.example:8443/info?x=1"},
      {"http://rpc.example/info", "https", ""},
      {"https://user@rpc.example/info", "https", ""},
      {"https://:pw@rpc.example/info", "https", ""},
      {"https:/info", "https", "https:/info"},  // a special URL always gets a host: "info"
      {"https://", "https", ""},
      {"/info", "https", ""},
      {"", "https", ""},
      {"   ", "https", ""},
      {of512, "https", of512},
      {of512 + "p", "https", ""},
      {"wss://rpc.example/ws", "wss", "wss://rpc.example/ws"},
      {"https://rpc.example/ws", "wss", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(clean_custom_url(c.in, c.scheme), c.out);
  }
}

TEST(ReadNetConfig, FollowsTheRecordRules) {
  struct Case {
    const char* json;
    bool ok;
  };
  // Port may be null but host may not. Port 0 passes here and is made absent by the cleaning
  // later. An unknown member is ignored, while a known one of the wrong type fails the whole
  // record.
  const Case cases[] = {
      {R"({})", true},
      {R"({"mode":"http","port":8080,"other":[1,2]})", true},
      {R"({"port":null})", true},
      {R"({"port":0})", true},
      {R"({"port":65535})", true},
      {R"({"port":65536})", false},
      {R"({"port":-1})", false},
      {R"({"port":"8080"})", false},
      {R"({"port":80.5})", false},
      {R"({"host":null})", false},
      {R"({"password":5})", false},
      {R"({"customWsUrl":true})", false},
      {R"([])", false},
      {R"("direct")", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto parsed = base::parse_json(c.json);
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(read_net_config(*parsed).ok(), c.ok);
  }
  // The members stand in another order than in the struct and each has its own value, so two
  // swapped fields would show. Mode m is not a known mode, yet it comes back, since this step does
  // not clean.
  auto full =
      base::parse_json(R"({"customExchangeUrl":"e","port":3,"mode":"m","host":"h","username":"u","password":"p",)"
                       R"("customInfoUrl":"i","customWsUrl":"w"})");
  auto read = read_net_config(*full);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, (NetConfig{"m", "h", 3, "u", "p", "i", "w", "e"}));
}

TEST(NetConfigJson, WritesTheEightMembersInOrder) {
  // Compared as text to pin the order of members; an absent port is written as null and not left
  // out.
  EXPECT_EQ(base::to_compact_json(net_config_json(NetConfig{})),
            R"({"mode":"direct","host":"","port":null,"username":"","password":"","customInfoUrl":"",)"
            R"("customWsUrl":"","customExchangeUrl":""})");
  EXPECT_EQ(base::to_compact_json(net_config_json(NetConfig{"http", "h", 8080, "u", "p", "", "", ""})),
            R"({"mode":"http","host":"h","port":8080,"username":"u","password":"p","customInfoUrl":"",)"
            R"("customWsUrl":"","customExchangeUrl":""})");
}

class NetConfigFileTest : public ::testing::Test {
 protected:
  // Declared ahead of protection_, whose initializer takes it; members are initialized in
  // declaration order.
  std::shared_ptr<runtime::headless::MemoryCredentialStore> store_ =
      std::make_shared<runtime::headless::MemoryCredentialStore>();
  runtime::KeyedDataProtection protection_{store_, "test.zov.protect", "network"};
};

TEST_F(NetConfigFileTest, TheDefaultFileHasTenLinesAndNoFinalLineBreak) {
  auto text = net_config_file_text(NetConfig{}, nullptr);
  ASSERT_TRUE(text.ok()) << text.error();
  EXPECT_EQ(*text,
            "{\n"
            "  \"mode\": \"direct\",\n"
            "  \"host\": \"\",\n"
            "  \"port\": null,\n"
            "  \"username\": \"\",\n"
            "  \"password\": \"\",\n"
            "  \"customInfoUrl\": \"\",\n"
            "  \"customWsUrl\": \"\",\n"
            "  \"customExchangeUrl\": \"\"\n"
            "}");
}

TEST_F(NetConfigFileTest, ThePasswordIsStoredSealedAndReadBackPlain) {
  const NetConfig config{"socks5", "proxy.local", 1080, "user", "pa ss\"word", "", "", ""};
  auto text = net_config_file_text(config, &protection_);
  ASSERT_TRUE(text.ok()) << text.error();
  // Searches for the part before the quote: in JSON text the quote would be escaped, and a search
  // for the whole password could miss a plain copy.
  EXPECT_EQ(text->find("pa ss"), std::string::npos);
  EXPECT_NE(text->find("\"port\": 1080,"), std::string::npos);
  auto stored = base::parse_json(*text);
  ASSERT_TRUE(stored.ok());
  // The prefix marks the value as sealed; without it the reader takes the value as the password
  // itself.
  EXPECT_EQ((*stored)["password"].get<std::string>().rfind(kProtectedPasswordPrefix, 0), 0u);

  auto read = parse_net_config_file(*text, &protection_);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(*read, config);
}

TEST_F(NetConfigFileTest, APasswordWithoutProtectionIsNeverWrittenButNoPasswordIs) {
  auto refused = net_config_file_text(NetConfig{"http", "h", 1, "u", "secret", "", "", ""}, nullptr);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().find("secret"), std::string::npos);
  // The user name is still set, so it is the password alone that calls for protection.
  EXPECT_TRUE(net_config_file_text(NetConfig{"http", "h", 1, "u", "", "", "", ""}, nullptr).ok());
}

TEST_F(NetConfigFileTest, APlainPasswordIsReadAsItStands) {
  auto read = parse_net_config_file(R"({"mode":"http","password":" plain pw "})", &protection_);
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read->password, " plain pw ");
}

TEST_F(NetConfigFileTest, ASealThatCannotBeOpenedReadsAsNoPassword) {
  auto text = net_config_file_text(NetConfig{"http", "h", 1, "u", "secret", "", "", ""}, &protection_);
  ASSERT_TRUE(text.ok());
  // Another account: the same file, another key.
  auto other_store = std::make_shared<runtime::headless::MemoryCredentialStore>();
  runtime::KeyedDataProtection other{other_store, "test.zov.protect", "network"};
  // Puts a key into the other store, so that case tests a wrong key and not a missing one.
  ASSERT_TRUE(other.protect("make a key").ok());
  // The doubled backslash leaves the escape for the JSON parser to decode, as JSON forbids a raw
  // control character in a string. What follows the marker cannot be opened.
  const std::string damaged_seal = std::string(R"({"password":")") + "\\u0001zov-protected:!!\"}";
  struct Case {
    const char* name;
    std::string text;
    runtime::DataProtection* protection;
  };
  const Case cases[] = {
      {"another key", *text, &other},
      {"no key at all", *text, nullptr},
      {"damaged seal", damaged_seal, &protection_},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = parse_net_config_file(c.text, c.protection);
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->password, "");
  }
}

TEST_F(NetConfigFileTest, AnUnusableFileIsAnErrorAndAUsableOneIsCleaned) {
  // In order: a port of the wrong type, a repeated member, text after the object, an empty file,
  // no JSON at all, and a byte order mark before the object.
  for (const char* text :
       {R"({"port":"8080"})", R"({"mode":"http","mode":"socks5"})", R"({} x)", "", "nope", "\xef\xbb\xbf{}"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_net_config_file(text, &protection_).ok());
  }
  auto read = parse_net_config_file(" \n{\"mode\":\"HTTP\",\"host\":\" h \",\"port\":0,\"extra\":1}\n ", &protection_);
  ASSERT_TRUE(read.ok());
  // HTTP falls back to direct, the host loses its blanks and port 0 becomes absent, so the host is
  // all that differs from the default.
  EXPECT_EQ(*read, with([](auto& c) { c.host = "h"; }));
}

}  // namespace
}  // namespace zov::net
