/*
 * Pins the form-urlencoded parser and its two writers. form_urlencode works on raw bytes, while
 * the pair serializer replaces ill-formed UTF-8 first, so 0xFF comes out as %FF from one and as
 * %EF%BF%BD from the other.
 */
#include "base/form_urlencoded.h"

#include <gtest/gtest.h>

namespace {

using zov::base::form_urlencode;
using zov::base::form_urlencoded_parse;
using zov::base::form_urlencoded_serialize;
using zov::base::FormPairs;

TEST(FormUrlencoded, ParseSplitsDecodesAndKeepsOrder) {
  // Pairs split at the first '=' before decoding, so %26 gives a '&' inside a value. Empty pieces
  // between '&' vanish, broken escapes such as %zz stay as text, and repeated names are kept.
  struct Case {
    const char* input;
    FormPairs pairs;
  } cases[] = {
      {"", {}},
      {"&&", {}},
      {"id=1&r=2", {{"id", "1"}, {"r", "2"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"key", {{"key", ""}}},
      {"=v", {{"", "v"}}},
      {"a+b=c+d%20e", {{"a b", "c d e"}}},
      {"%2B=%26&%zz=%4", {{"+", "&"}, {"%zz", "%4"}}},
      {"x=1&x=2", {{"x", "1"}, {"x", "2"}}},
      {"e=%E2%82%AC", {{"e", "\xE2\x82\xAC"}}},
      {"bad=%FF%C3", {{"bad", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(form_urlencoded_parse(c.input), c.pairs) << c.input;
}

TEST(FormUrlencoded, ByteSerializerKeepsOnlyTheSafeSet) {
  EXPECT_EQ(form_urlencode("azAZ09*-._"), "azAZ09*-._");
  EXPECT_EQ(form_urlencode("a b"), "a+b");
  EXPECT_EQ(form_urlencode("~!'()+&=/:?#%"), "%7E%21%27%28%29%2B%26%3D%2F%3A%3F%23%25");
  EXPECT_EQ(form_urlencode(std::string_view("\x00\xff\xe2\x82\xac", 5)), "%00%FF%E2%82%AC");
  EXPECT_EQ(form_urlencode("https://desk.example.com/desk?desktop=1"),
            "https%3A%2F%2Fdesk.example.com%2Fdesk%3Fdesktop%3D1");
}

TEST(FormUrlencoded, SerializeRoundTrips) {
  // The pair with an empty name and value is written as a lone "=", which is what lets it survive
  // the parse back.
  FormPairs pairs{{"start", "https://d.example/x?a=1&b=2#f"}, {"", ""}, {"sp ace", "\xE2\x82\xAC+"}};
  std::string text = form_urlencoded_serialize(pairs);
  EXPECT_EQ(text, "start=https%3A%2F%2Fd.example%2Fx%3Fa%3D1%26b%3D2%23f&=&sp+ace=%E2%82%AC%2B");
  EXPECT_EQ(form_urlencoded_parse(text), pairs);
  EXPECT_EQ(form_urlencoded_serialize({{"k", "\xFF"}}), "k=%EF%BF%BD");
}

}  // namespace
