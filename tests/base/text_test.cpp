/*
 * Pins down code point classes, UTF-8 repair, trimming, cutting and page-text cleaning with byte
 * strings whose results are worked out by hand. Two tables of named cases feed parameterized
 * suites, and plain tests cover the rest. The repair table settles how many code points a broken
 * sequence is worth, and the length limits tested further down count in that same unit. Trimming
 * is tested apart from repair, because it leaves broken bytes as they are.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zov::base {
namespace {

// Walks the whole code space, surrogates included, so an extra member fails the test as surely as
// a missing one. The expected list must stay in ascending order, since found is filled that way
// and vector equality depends on order.
TEST(WhiteSpace, IsExactlyTheUnicodeSet) {
  const std::vector<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                          0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                          0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  std::vector<char32_t> found;
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (is_white_space(c)) found.push_back(c);
  }
  EXPECT_EQ(found, expected);
}

TEST(ControlCharacter, IsC0DelAndC1) {
  // The bound lies well past 159, so the upper edge is tested too: U+009F is a control character
  // and U+00A0, though white space, is not.
  for (char32_t c = 0; c < 0x200; ++c) {
    EXPECT_EQ(is_control_character(c), c < 32 || (c >= 127 && c <= 159)) << static_cast<unsigned>(c);
  }
}

struct Utf8Case {
  std::string name;
  std::string input;
  std::string valid;  // to_valid_utf8
  // Counted as if the input were already repaired: the two bytes E2 82 form one broken sequence,
  // so they count 1, not 2.
  std::size_t count;  // code_point_count
};

class Utf8Test : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8Test, ReplacesEachMaximalSubpart) {
  const Utf8Case& c = GetParam();
  EXPECT_EQ(to_valid_utf8(c.input), c.valid);
  EXPECT_EQ(code_point_count(c.input), c.count);
  // Text is valid exactly when repair leaves it unchanged, so the expected output also supplies
  // the expected verdict.
  EXPECT_EQ(is_valid_utf8(c.input), c.input == c.valid);
  EXPECT_TRUE(is_valid_utf8(to_valid_utf8(c.input)));
}

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// A broken sequence gets one U+FFFD for as many bytes as could still begin a valid character. E2
// 82 is a good start of three bytes, so it gives one. After E0 the next byte must be A0 to BF, so
// E0 80 AF falls apart into three; ED A0 80 and F4 90 80 80 split in the same way. C0 and F5 can
// start nothing and stand alone.
INSTANTIATE_TEST_SUITE_P(
    Sequences, Utf8Test,
    ::testing::Values(Utf8Case{"ascii", "abc", "abc", 3}, Utf8Case{"empty", "", "", 0},
                      Utf8Case{"two_three_four_bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                               "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 3},
                      Utf8Case{"highest", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 1},
                      Utf8Case{"lone_continuation", "a\x80z", "a" + R + "z", 3},
                      Utf8Case{"two_continuations", "\x80\xBF", R + R, 2},
                      Utf8Case{"overlong_two_byte", "\xC0\xAF", R + R, 2},
                      Utf8Case{"overlong_three_byte", "\xE0\x80\xAF", R + R + R, 3},
                      Utf8Case{"encoded_surrogate", "\xED\xA0\x80", R + R + R, 3},
                      Utf8Case{"above_max", "\xF4\x90\x80\x80", R + R + R + R, 4},
                      Utf8Case{"f5_lead", "\xF5\x80", R + R, 2}, Utf8Case{"truncated_three", "\xE2\x82", R, 1},
                      Utf8Case{"truncated_four_then_ascii",
                               "\xF0\x9F\x98"
                               "a",
                               R + "a", 2},
                      Utf8Case{"truncated_then_lead", "\xE2\x82\xE2\x82\xAC", R + "\xE2\x82\xAC", 2},
                      // The example of the Unicode standard's "U+FFFD substitution of maximal subparts".
                      Utf8Case{"standard_example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
                               "a" + R + R + R + "b" + R + "c" + R + R + "d", 10}),
    [](const auto& info) { return info.param.name; });

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  // The last three characters are U+00A0, U+3000 and U+2028, of two and three bytes, so trimming
  // from the end has to step over whole characters. The space between a and b stays.
  EXPECT_EQ(trim_white_space(" \t\n\r\v\f a b \xC2\xA0\xE3\x80\x80\xE2\x80\xA8"), "a b");
  EXPECT_EQ(trim_white_space("\xE1\x9A\x80x\xE2\x80\x8A"), "x");
  // U+200B ZERO WIDTH SPACE and U+FEFF are not White_Space.
  EXPECT_EQ(trim_white_space("\xE2\x80\x8Bx\xEF\xBB\xBF"), "\xE2\x80\x8Bx\xEF\xBB\xBF");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(""), "");
  EXPECT_EQ(trim_white_space_start("  a  "), "a  ");
  EXPECT_EQ(trim_white_space_end("  a  "), "  a");
  // Just the final line feed goes; the semicolon stops the trim, so the earlier line feed
  // survives.
  EXPECT_EQ(trim_white_space_end("})\n;\n"), "})\n;");
}

// An invalid byte counts as content: it ends the trim and is returned unchanged, not replaced by
// U+FFFD.
TEST(Trim, StopsAtInvalidBytes) {
  EXPECT_EQ(trim_white_space(" \x80 "), "\x80");
  EXPECT_EQ(trim_white_space("\xA0 a"), "\xA0 a");  // a lone continuation byte is not U+00A0
  EXPECT_EQ(trim_white_space_end("a\xC2"), "a\xC2");
  // A0 at the end is white space only as the second byte of C2 A0. Here continuation bytes with no
  // lead precede it, so nothing may be removed.
  EXPECT_EQ(trim_white_space_end("a\x80\x80\x80\xA0"), "a\x80\x80\x80\xA0");
}

TEST(Cut, KeepsWholeCodePoints) {
  const std::string euro = "\xE2\x82\xAC";
  // The limit is in code points: 2 keeps six of the nine bytes.
  EXPECT_EQ(cut_code_points(euro + euro + euro, 2), euro + euro);
  EXPECT_EQ(cut_code_points("abc", 0), "");
  EXPECT_EQ(cut_code_points("abc", 10), "abc");
  // The literal is split because b is a hex digit and would otherwise be read as part of the \x80
  // escape.
  EXPECT_EQ(cut_code_points("a\xF0\x9F\x98\x80"
                            "b",
                            2),
            "a\xF0\x9F\x98\x80");
  // The cut repairs as it goes: the broken E2 82 uses up one of the two places and comes out as
  // U+FFFD.
  EXPECT_EQ(cut_code_points("a\xE2\x82"
                            "bc",
                            2),
            "a" + R);
}

struct CleanCase {
  std::string name;
  std::string input;
  // In code points of the cleaned text, not bytes of the input.
  std::size_t limit;
  std::string expect;
};

class CleanPageTextTest : public ::testing::TestWithParam<CleanCase> {};

TEST_P(CleanPageTextTest, Cleans) {
  const CleanCase& c = GetParam();
  EXPECT_EQ(clean_page_text(c.input, c.limit), c.expect);
}

// The cases fix the order of steps: a run of controls becomes one space, then the ends are
// trimmed, then the text is cut. "A \n B" therefore keeps three spaces, two of its own and one for
// the line feed. "   abcdef" with limit 3 gives "abc", as trimming comes first, while "ab cd"
// gives "ab " because nothing is trimmed after the cut.
INSTANTIATE_TEST_SUITE_P(Texts, CleanPageTextTest,
                         ::testing::Values(CleanCase{"line_feed_between", "A\nB", 80, "A B"},
                                           CleanCase{"run_of_controls_is_one_space",
                                                     "A\n\r\x01\x7F\xC2\x80\xC2\x9F"
                                                     "B",
                                                     80, "A B"},
                                           CleanCase{"leading_control", "\nA", 80, "A"},
                                           CleanCase{"trailing_control", "A\t\n", 80, "A"},
                                           CleanCase{"spaces_kept_around_control", "A \n B", 80, "A   B"},
                                           CleanCase{"trimmed", "   A   ", 80, "A"},
                                           CleanCase{"unicode_white_space_trimmed",
                                                     "\xE3\x80\x80"
                                                     "A\xC2\xA0",
                                                     80, "A"},
                                           CleanCase{"nbsp_is_not_control",
                                                     "A\xC2\xA0"
                                                     "B",
                                                     80,
                                                     "A\xC2\xA0"
                                                     "B"},
                                           CleanCase{"only_controls", "\x01\x02\n\x7F", 80, ""},
                                           CleanCase{"empty", "", 80, ""},
                                           CleanCase{"cut_to_limit", std::string(100, 'a'), 80, std::string(80, 'a')},
                                           CleanCase{"no_trim_after_cut", "ab cd", 3, "ab "},
                                           CleanCase{"trim_before_cut", "   abcdef", 3, "abc"},
                                           CleanCase{"control_then_space_at_end", "A\n ", 80, "A"},
                                           CleanCase{"c1_next_to_latin1", "\xC2\x85x\xC2\xA1", 80, "x\xC2\xA1"},
                                           CleanCase{"invalid_bytes_become_replacement",
                                                     "a\xFF"
                                                     "b",
                                                     80, "a" + R + "b"}),
                         [](const auto& info) { return info.param.name; });

TEST(CleanPageText, CountsCodePointsNotBytes) {
  std::string cyrillic;
  for (int i = 0; i < 80; ++i) cyrillic += "\xD0\x96";
  EXPECT_EQ(clean_page_text(cyrillic, 80), cyrillic);
  // One letter more, 162 bytes in all, is cut back to 80 letters or 160 bytes.
  EXPECT_EQ(clean_page_text(cyrillic + "\xD0\x96", 80), cyrillic);
}

// Unlike clean_page_text, which would turn "us\ner" into "us er", this joins the parts around a
// control and keeps outer spaces.
TEST(StripControlCharacters, RemovesWithoutSpacingOrTrimming) {
  EXPECT_EQ(strip_control_characters("us\ner", 128), "user");
  EXPECT_EQ(strip_control_characters("  user  ", 128), "  user  ");
  EXPECT_EQ(strip_control_characters("\x7F\xC2\x9F"
                                     "a\x1F",
                                     128),
            "a");
  EXPECT_EQ(strip_control_characters(std::string(200, 'u'), 128), std::string(128, 'u'));
  // The limit counts the characters kept, after the controls are gone.
  EXPECT_EQ(strip_control_characters(std::string(10, '\n') + "abc", 2), "ab");
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "\xE2\x82\xAC";
  // 130 euro signs take 390 bytes; a limit counted in bytes would leave far fewer than 128 of
  // them.
  EXPECT_EQ(code_point_count(strip_control_characters(wide, 128)), 128u);
}

}  // namespace
}  // namespace zov::base
