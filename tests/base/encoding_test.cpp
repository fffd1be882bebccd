/*
 * Pins the hex and base64 codecs and the random byte source. Encoding has one exact output for
 * each input, and decoding accepts only what the tests name as well formed: hex in either case,
 * base64 only in its canonical padded form. Inputs with NUL bytes are built with an explicit
 * length, since a plain literal would end at the first one.
 */
#include "base/encoding.h"

#include <gtest/gtest.h>

#include <string>

#include "base/random.h"

namespace zov::base {
namespace {

std::string all_bytes() {
  std::string s;
  // The counter is an int because an 8-bit one would wrap before reaching 256.
  for (int i = 0; i < 256; ++i) s += static_cast<char>(i);
  return s;
}

TEST(Hex, EncodesLowerCase) {
  EXPECT_EQ(hex_encode(""), "");
  EXPECT_EQ(hex_encode(std::string("\x00\x0f\xab\xff", 4)), "000fabff");
  const std::string hex = hex_encode(all_bytes());
  EXPECT_EQ(hex.size(), 512u);
  // The last four digits are the bytes 0xfe and 0xff, at offsets 254 * 2 = 508 and 510.
  EXPECT_EQ(hex.substr(508), "feff");
  EXPECT_EQ(*hex_decode(hex), all_bytes());
}

TEST(Hex, DecodesEitherCaseStrictly) {
  EXPECT_EQ(*hex_decode("ABcd"), "\xab\xcd");
  EXPECT_EQ(*hex_decode(""), "");
  for (const char* bad : {"a", "abc", "0g", "zz", " 00", "00 ", "0x00", "+1"}) {
    Result<std::string> r = hex_decode(bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error(), "invalid hex");
  }
  // Kept out of the list above, where a const char* would end at the NUL and test only "0".
  EXPECT_FALSE(hex_decode(std::string("0\0", 2)).ok());
}

TEST(Base64, MatchesTheStandardVectors) {
  // RFC 4648, section 10.
  const std::pair<const char*, const char*> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, coded] : vectors) {
    EXPECT_EQ(base64_encode(plain), coded);
    Result<std::string> back = base64_decode(coded);
    ASSERT_TRUE(back.ok()) << coded;
    EXPECT_EQ(*back, plain);
  }
  // The 24 bits split into 62, 63, 62, 63, which covers both symbols that the URL alphabet
  // replaces.
  EXPECT_EQ(base64_encode("\xfb\xff\xbf"), "+/+/");
  EXPECT_EQ(base64_encode("user:pass"), "dXNlcjpwYXNz");
}

TEST(Base64, RoundTripsEveryLength) {
  const std::string bytes = all_bytes();
  for (std::size_t n = 0; n <= bytes.size(); ++n) {
    // Takes the last n bytes, from none to all 256, so each remainder modulo 3, and with it each
    // padding length, occurs.
    const std::string part = bytes.substr(256 - n);
    Result<std::string> back = base64_decode(base64_encode(part));
    ASSERT_TRUE(back.ok()) << n;
    EXPECT_EQ(*back, part) << n;
  }
}

TEST(Base64, DecodeRefusesWhatIsNotCanonical) {
  // "Zh==" shows why unused bits matter: its first eight bits are 'f', as in "Zg==", but the four
  // left over are 0001. Accepting it would give one byte string two spellings.
  const char* bad[] = {
      "Zg",        // no padding
      "Zg=",       // short padding
      "Zg===",     // too much
      "====",      // padding only
      "Z===",      // one symbol cannot make a byte
      "Zh==",      // unused bits set
      "Zm9=",      // unused bits set
      "Zg==Zg==",  // padding inside
      "Zm 9v",     // white space
      "Zm9v\n",    // line break
      "Zm-_",      // URL alphabet
      "Zm9v=",     // length not a multiple of four
      "Zm=v",      // padding before a symbol
  };
  for (const char* text : bad) {
    Result<std::string> r = base64_decode(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error(), "invalid base64");
  }
  EXPECT_FALSE(base64_decode(std::string("Zm9\0", 4)).ok());
}

TEST(RandomBytes, GivesTheCountAskedForAndDiffers) {
  Result<std::string> a = random_bytes(16);
  Result<std::string> b = random_bytes(16);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_EQ(a->size(), 16u);
  EXPECT_NE(*a, *b);  // equal only with probability 2^-128
  // Asking for no bytes succeeds with an empty string.
  EXPECT_EQ(random_bytes(0)->size(), 0u);
}

}  // namespace
}  // namespace zov::base
