// The call channel's reader and the navigation rules' address classes, without a display.
#include <gtest/gtest.h>

#include "base/json.h"
#include "runtime/gtk/call_channel.h"
#include "runtime/gtk/navigation_policy.h"

namespace zov::runtime::gtk {
namespace {

// Feeds plain strings to functions that need no window or page and compares what they return. An
// envelope is split into an address and a call text, addresses are judged by scheme and by origin,
// header values by their disposition, and an origin is turned into a JSON rule list and a script
// match pattern. The tests share no state, so they can run in any order. Where a test loops over
// inputs, the streamed text names the one that failed.
TEST(ReadEnvelope, GivesTheAddressAndThePagesTextUnread) {
  auto envelope = read_envelope(R"({"url":"https://desk.test/a","call":"{\"cmd\":\"c\",\"cmd\":\"d\"}"})");
  ASSERT_TRUE(envelope) << envelope.error();
  EXPECT_EQ(envelope->url, "https://desk.test/a");
  EXPECT_EQ(envelope->call, R"({"cmd":"c","cmd":"d"})");  // the runtime's strict reader refuses it
}

TEST(ReadEnvelope, IsReadByTheStrictReader) {
  // In order: empty text, an array, no url, no call, a number as url, an object as call, a
  // repeated key and a leading byte order mark. All must give the same error text.
  for (const char* text :
       {"", "[]", R"({"call":"{}"})", R"({"url":"u"})", R"({"url":1,"call":"{}"})", R"({"url":"u","call":{}})",
        R"({"url":"u","url":"v","call":"{}"})", "\xEF\xBB\xBF{\"url\":\"u\",\"call\":\"{}\"}"}) {
    auto envelope = read_envelope(text);
    EXPECT_FALSE(envelope) << text;
    if (!envelope) {
      EXPECT_EQ(envelope.error(), "the call could not be read") << text;
    }
  }
}

TEST(AddressClass, SchemesAreReadCaseBlind) {
  EXPECT_TRUE(has_scheme("HTTPS://x", "https"));
  // The name must be followed directly by its colon: "https" has none, and "httpsx" has another
  // letter first.
  EXPECT_FALSE(has_scheme("https", "https"));
  EXPECT_FALSE(has_scheme("httpsx://a", "https"));
  EXPECT_TRUE(decided_at_response("http://a/"));
  EXPECT_FALSE(decided_at_response("file:///etc/passwd"));
  for (const char* url : {"data:text/html,x", "blob:https://a/1", "app://localhost/index.html"})
    EXPECT_TRUE(decided_at_response(url)) << url;
  // These never get a response: they meet the rule at once.
  for (const char* url : {"about:blank#x", "javascript:1", "mailto:a@b.test"}) EXPECT_FALSE(decided_at_response(url));
}

TEST(Downloads, AttachmentsAreToldByTheirDispositionType) {
  for (const char* yes : {"attachment", "ATTACHMENT; filename=x", "  attachment ;filename=\".bashrc\"", "Attachment\t"})
    EXPECT_TRUE(is_attachment(yes)) << yes;
  for (const char* no : {"", "inline", "inline; filename=attachment", "attachments", "attach", "x-attachment"})
    EXPECT_FALSE(is_attachment(no)) << no;
}

TEST(NewWindows, OnlyTheTopDocumentsOwnOriginMayAsk) {
  const char* top = "https://desk.test:8443/desk?x=1";
  EXPECT_TRUE(same_origin_request(top, "https://desk.test:8443/desk"));
  EXPECT_TRUE(same_origin_request(top, "https://DESK.test:8443/"));
  // The first has no port and so means 443, not 8443; the second differs in host, the third in
  // scheme, and the last two carry no origin.
  for (const char* other : {"https://desk.test/", "https://evil.test:8443/", "http://desk.test:8443/", "", "null"})
    EXPECT_FALSE(same_origin_request(top, other)) << other;
  EXPECT_FALSE(same_origin_request(top, nullptr)) << "no referrer is no proof";
  // A data: address has an opaque origin, so even identical text does not match.
  EXPECT_FALSE(same_origin_request("data:text/html,x", "data:text/html,x"));
  EXPECT_FALSE(same_origin_request(nullptr, "https://desk.test:8443/"));
}

TEST(TopDocumentRules, BlockEveryTopDocumentButTheOwnOrigins) {
  auto rules = base::parse_json(top_document_rules({"https://desk.test:8443"}));
  ASSERT_TRUE(rules) << rules.error();
  // Order matters: "ignore-previous-rules" lifts only the rules before it, so the block rule has
  // to come first.
  ASSERT_EQ(rules->size(), 3u);
  const base::Json top = {{"resource-type", {"document"}}, {"load-context", {"top-frame"}}};
  auto trigger = [&](const char* filter) {
    base::Json t = {{"url-filter", filter}};
    t.update(top);
    return t;
  };
  EXPECT_EQ((*rules)[0]["action"]["type"], "block");
  EXPECT_EQ((*rules)[0]["trigger"], trigger(".*"));
  EXPECT_EQ((*rules)[1]["action"]["type"], "ignore-previous-rules");
  EXPECT_EQ((*rules)[1]["trigger"], trigger("^https://desk\\.test:8443/"));
  EXPECT_EQ((*rules)[2]["trigger"], trigger("^app://localhost/"));
}

TEST(ScriptPattern, TheDesksHostAndSchemeOnly) {
  // The port is dropped, so this origin and the one without a port give the same pattern.
  EXPECT_EQ(script_pattern("https://desk.test:8443"), "https://desk.test/*");
  EXPECT_EQ(script_pattern("https://desk.test"), "https://desk.test/*");
  EXPECT_EQ(script_pattern("null"), std::nullopt);
  EXPECT_EQ(script_pattern("data:text/html,x"), std::nullopt);
}

}  // namespace
}  // namespace zov::runtime::gtk
