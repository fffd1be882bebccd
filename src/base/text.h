#pragma once
// UTF-8 text helpers: white space, code points, and the cleaning of texts pages send.
//
// Invalid UTF-8 is read the way a replacing decoder reads it (the Unicode "maximal
// subpart" rule, as WHATWG's decoder does): each maximal ill-formed subsequence is one
// U+FFFD. Functions that count or cut code points count each such U+FFFD as one.
#include <cstddef>
#include <string>
#include <string_view>

namespace zov::base {

// Unicode White_Space: U+0009-000D, 0020, 0085, 00A0, 1680, 2000-200A, 2028, 2029, 202F, 205F, 3000.
bool is_white_space(char32_t c);

// C0 and C1 controls and DEL: below 32, or 127 to 159.
bool is_control_character(char32_t c);

struct DecodedCodePoint {
  char32_t code_point;  // U+FFFD when not valid
  std::size_t length;   // bytes consumed, at least 1 when any input is left
  bool valid;
};

// Decodes the code point that starts at `pos` (which must be < text.size()).
DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t pos);

void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view text);
std::string to_valid_utf8(std::string_view text);

// Views into `text`; a trailing or leading invalid byte is not white space and stops the trim.
std::string_view trim_white_space(std::string_view text);
std::string_view trim_white_space_start(std::string_view text);
std::string_view trim_white_space_end(std::string_view text);

std::size_t code_point_count(std::string_view text);

// The first `n` code points, never splitting one; the result is valid UTF-8.
std::string cut_code_points(std::string_view text, std::size_t n);

// A page text for display: control characters dropped, a run of them between kept
// characters turned into one space, white space trimmed from both ends, then the first
// `limit` code points kept (nothing is trimmed after the cut). May be empty.
std::string clean_page_text(std::string_view text, std::size_t limit);

// Control characters removed (no space put in their place, nothing trimmed), then the
// first `limit` code points kept; for proxy user names and passwords.
std::string strip_control_characters(std::string_view text, std::size_t limit);

}  // namespace zov::base
