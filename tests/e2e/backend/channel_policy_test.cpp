// The call channel's reader and the navigation rules' address classes, without a display.
#include <gtest/gtest.h>

#include "runtime/gtk/call_channel.h"
#include "runtime/gtk/navigation_policy.h"

namespace zov::runtime::gtk {
namespace {

TEST(ReadEnvelope, GivesTheAddressAndThePagesTextUnread) {
  auto envelope = read_envelope(R"({"url":"https://desk.test/a","call":"{\"cmd\":\"c\",\"cmd\":\"d\"}"})");
  ASSERT_TRUE(envelope) << envelope.error();
  EXPECT_EQ(envelope->url, "https://desk.test/a");
  EXPECT_EQ(envelope->call, R"({"cmd":"c","cmd":"d"})");  // the runtime's strict reader refuses it
}

TEST(ReadEnvelope, IsReadByTheStrictReader) {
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
  EXPECT_FALSE(has_scheme("https", "https"));
  EXPECT_FALSE(has_scheme("httpsx://a", "https"));
  EXPECT_TRUE(decided_at_response("http://a/"));
  EXPECT_FALSE(decided_at_response("file:///etc/passwd"));
  for (const char* url : {"about:blank", "data:text/html,x", "blob:https://a/1", "javascript:1"})
    EXPECT_TRUE(page_made(url)) << url;
  EXPECT_FALSE(page_made("https://a/"));
}

}  // namespace
}  // namespace zov::runtime::gtk
