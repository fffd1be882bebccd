/*
 * Decodes UTF-8 one code point at a time and builds validation, counting, trimming, cutting and
 * cleaning on that single decoder. The functions that copy text go through for_each_code_point,
 * which replaces each ill-formed subpart with the bytes of U+FFFD, so their output is valid UTF-8.
 * Validation and the trims call the decoder directly and look at its `valid` flag; the trims
 * return views into the input.
 */
#include "base/text.h"

namespace zov::base {

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_control_character(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC, with
// length 3.
DecodedCodePoint decode_utf8_at(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char b0 = byte(pos);
  if (b0 < 0x80) return {b0, 1, true};

  // Well-formed sequences (Unicode Table 3-7): the lead byte fixes the count and the
  // allowed range of the second byte; any byte outside it ends the maximal subpart.
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    // E0 followed by 80 to 9F would be an overlong form of a code point below U+0800; F0 has the
    // same limit for U+10000.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // Stray continuation bytes, C0, C1 and F5 to FF can start no sequence, so one byte is
    // consumed.
    return {0xFFFD, 1, false};
  }

  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    if (pos + len >= text.size()) return {0xFFFD, len, false};
    const unsigned char b = byte(pos + len);
    // The offending byte is not consumed and is decoded afresh: E2 82 41 gives U+FFFD with length
    // 2, then "A".
    if (b < lo || b > hi) return {0xFFFD, len, false};
    cp = (cp << 6) | (b & 0x3F);
    ++len;
    // Only the second byte has a narrowed range; later ones take 80 to BF.
    lo = 0x80;
    hi = 0xBF;
  }
  return {cp, len, true};
}

// Expects a Unicode scalar value: surrogates and values above U+10FFFF are not checked for.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

namespace {

// Calls f(code_point, bytes) for each decoded code point, U+FFFD for each ill-formed subpart.
template <class F>
void for_each_code_point(std::string_view text, F&& f) {
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint d = decode_utf8_at(text, pos);
    // The callback returns false to stop the walk early.
    if (!f(d.code_point, d.valid ? text.substr(pos, d.length) : std::string_view("\xEF\xBF\xBD"))) return;
    pos += d.length;
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    const DecodedCodePoint d = decode_utf8_at(text, pos);
    if (!d.valid) return false;
    pos += d.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for_each_code_point(text, [&](char32_t, std::string_view bytes) {
    out += bytes;
    return true;
  });
  return out;
}

std::string_view trim_white_space_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const DecodedCodePoint d = decode_utf8_at(text, pos);
    if (!d.valid || !is_white_space(d.code_point)) break;
    pos += d.length;
  }
  return text.substr(pos);
}

std::string_view trim_white_space_end(std::string_view text) {
  std::size_t end = text.size();
  while (end > 0) {
    // The last code point starts at most three continuation bytes back.
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const DecodedCodePoint d = decode_utf8_at(text, start);
    // The length check catches stray bytes after a complete code point: for a space followed by
    // 0x80, `start` lands on the space, whose length 1 does not reach `end`, so nothing is
    // trimmed.
    if (!d.valid || start + d.length != end || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(0, end);
}

std::string_view trim_white_space(std::string_view text) { return trim_white_space_end(trim_white_space_start(text)); }

std::size_t code_point_count(std::string_view text) {
  std::size_t n = 0;
  for_each_code_point(text, [&](char32_t, std::string_view) {
    ++n;
    return true;
  });
  return n;
}

std::string cut_code_points(std::string_view text, std::size_t n) {
  std::string out;
  std::size_t kept = 0;
  for_each_code_point(text, [&](char32_t, std::string_view bytes) {
    // Tested before appending, so n = 0 gives an empty string.
    if (kept == n) return false;
    out += bytes;
    ++kept;
    return true;
  });
  return out;
}

std::string clean_page_text(std::string_view text, std::size_t limit) {
  std::string joined;
  joined.reserve(text.size());
  // The space is owed until another character is kept, so trailing controls leave none:
  // "a\r\n\tb\n" becomes "a b".
  bool gap = false;
  for_each_code_point(text, [&](char32_t c, std::string_view bytes) {
    if (is_control_character(c)) {
      // Controls before the first kept character leave nothing behind.
      if (!joined.empty()) gap = true;
      return true;
    }
    if (gap) joined += ' ';
    gap = false;
    joined += bytes;
    return true;
  });
  return cut_code_points(trim_white_space(joined), limit);
}

std::string strip_control_characters(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  for_each_code_point(text, [&](char32_t c, std::string_view bytes) {
    // Only kept characters count towards the limit; removed controls do not.
    if (kept == limit) return false;
    if (!is_control_character(c)) {
      out += bytes;
      ++kept;
    }
    return true;
  });
  return out;
}

}  // namespace zov::base
