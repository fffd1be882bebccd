// The call channel's reader and the navigation rules' address classes, without a display.
#include <gtest/gtest.h>

#include "runtime/gtk/call_channel.h"
#include "runtime/gtk/navigation_policy.h"

namespace zov::runtime::gtk {
namespace {

TEST(ReadCall, TheEnvelopeGivesAddressCommandAndArguments) {
  auto call = read_call(R"({"url":"https://desk.test/a","call":"{\"id\":1,\"cmd\":\"zov_ping\",\"args\":{\"n\":2}}"})");
  ASSERT_TRUE(call) << call.error();
  EXPECT_EQ(call->url, "https://desk.test/a");
  EXPECT_EQ(call->cmd, "zov_ping");
  ASSERT_TRUE(std::holds_alternative<Json>(call->payload));
  EXPECT_EQ(std::get<Json>(call->payload), Json({{"n", 2}}));
}

TEST(ReadCall, RawBytesArriveDecoded) {
  auto call = read_call(R"({"url":"u","call":"{\"cmd\":\"c\",\"raw\":\"AP8=\"}"})");
  ASSERT_TRUE(call) << call.error();
  ASSERT_TRUE(std::holds_alternative<RawBytes>(call->payload));
  EXPECT_EQ(std::get<RawBytes>(call->payload).bytes, std::string("\x00\xff", 2));
}

TEST(ReadCall, WhatIsNotACallIsRefused) {
  for (const char* text :
       {"", "[]", R"({"call":"{\"cmd\":\"c\"}"})", R"({"url":"u","call":"{}"})", R"({"url":"u","call":"{\"cmd\":1}"})",
        R"({"url":1,"call":"{\"cmd\":\"c\"}"})", R"({"url":"u","call":"not json"})"}) {
    auto call = read_call(text);
    EXPECT_FALSE(call) << text;
    if (!call) {
      EXPECT_EQ(call.error(), "the call could not be read") << text;
    }
  }
  auto raw = read_call(R"({"url":"u","call":"{\"cmd\":\"c\",\"raw\":5}"})");
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error(), "the call's bytes could not be read");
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
