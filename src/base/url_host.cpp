// Hosts (URL Standard §3): the host parser, IPv4 and IPv6 parsers and serializers, opaque hosts,
// and domain to ASCII through ICU's UTS #46 implementation.
#include "base/url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zov::base::url_detail {
namespace {

constexpr const char* kInvalidIpv4 = "invalid IPv4 address";
constexpr const char* kInvalidIpv6 = "invalid IPv6 address";
constexpr const char* kInvalidDomainChar = "invalid domain character";
constexpr const char* kInvalidHostChar = "invalid host character";
constexpr const char* kInvalidIdn = "invalid international domain name";

constexpr std::array<std::uint8_t, 256> make_sets() {
  std::array<std::uint8_t, 256> t{};
  auto add = [&t](std::string_view chars, std::uint8_t bits) {
    for (char c : chars) t[static_cast<unsigned char>(c)] |= bits;
  };
  // Each set is the one before it plus a few code points, so a byte in a smaller set gets the
  // bits of every larger set too.
  constexpr std::uint8_t from_c0 = 0xFF;
  constexpr std::uint8_t from_fragment = from_c0 & ~kC0Control;
  constexpr std::uint8_t from_query = kQuery | kSpecialQuery | kPath | kUserinfo | kComponent | kFormUrlencoded;
  constexpr std::uint8_t from_path = kPath | kUserinfo | kComponent | kFormUrlencoded;
  constexpr std::uint8_t from_userinfo = kUserinfo | kComponent | kFormUrlencoded;
  constexpr std::uint8_t from_component = kComponent | kFormUrlencoded;
  for (int c = 0; c < 0x20; ++c) t[c] = from_c0;
  for (int c = 0x7F; c < 0x100; ++c) t[c] = from_c0;
  // §1.3: fragment: space " < > `
  add(" \"<>", from_fragment);
  // query: space " # < > (no backtick)
  add(" \"#<>", from_query);
  add("`", kFragment | kPath | kUserinfo | kComponent | kFormUrlencoded);
  add("'", kSpecialQuery | kFormUrlencoded);
  // path: query plus ? ^ ` { }
  add("?^{}", from_path);
  // userinfo: path plus / : ; = @ [ \ ] |
  add("/:;=@[\\]|", from_userinfo);
  // component: userinfo plus $ % & + ,
  add("$%&+,", from_component);
  // application/x-www-form-urlencoded: component plus ! ' ( ) ~
  add("!'()~", kFormUrlencoded);
  return t;
}

bool is_forbidden_host(unsigned char c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain(unsigned char c) { return is_forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F; }

bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }

// §3.5 IPv4 number parser. The value saturates above 2^32, which every caller rejects anyway.
bool parse_ipv4_number(std::string_view in, std::uint64_t& value) {
  if (in.empty()) return false;
  int radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  value = 0;
  if (in.empty()) return true;
  for (unsigned char c : in) {
    int d;
    if (radix == 16) {
      d = hex_value(c);
      if (d < 0) return false;
    } else {
      if (!is_digit(c)) return false;
      d = c - '0';
      if (d >= radix) return false;
    }
    if (value <= 0xFFFFFFFFull) value = value * radix + d;
  }
  if (value > 0xFFFFFFFFull) value = 0x100000000ull;
  return true;
}

// §3.5 ends in a number checker.
bool ends_in_number(std::string_view domain) {
  if (!domain.empty() && domain.back() == '.') {
    if (domain.size() == 1) return false;
    domain.remove_suffix(1);
  }
  std::size_t dot = domain.rfind('.');
  std::string_view last = dot == std::string_view::npos ? domain : domain.substr(dot + 1);
  if (!last.empty()) {
    bool digits = true;
    for (unsigned char c : last) digits = digits && is_digit(c);
    if (digits) return true;
  }
  std::uint64_t ignored;
  return parse_ipv4_number(last, ignored);
}

// §3.5 IPv4 parser.
bool parse_ipv4(std::string_view in, std::uint32_t& address) {
  if (!in.empty() && in.back() == '.') in.remove_suffix(1);  // the one trailing empty part
  std::uint64_t numbers[4];
  int count = 0;
  while (true) {
    std::size_t dot = in.find('.');
    std::string_view part = in.substr(0, dot);
    if (count == 4) return false;
    if (!parse_ipv4_number(part, numbers[count])) return false;
    ++count;
    if (dot == std::string_view::npos) break;
    in.remove_prefix(dot + 1);
  }
  for (int i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return false;
  }
  std::uint64_t last = numbers[count - 1];
  if (last >= (1ull << (8 * (5 - count)))) return false;
  std::uint64_t v = last;
  for (int i = 0; i + 1 < count; ++i) v += numbers[i] << (8 * (3 - i));
  address = static_cast<std::uint32_t>(v);
  return true;
}

void serialize_ipv4(std::uint32_t a, std::string& out) {
  for (int i = 3; i >= 0; --i) {
    out += std::to_string((a >> (8 * i)) & 0xFF);
    if (i) out.push_back('.');
  }
}

// §3.5 IPv6 parser.
bool parse_ipv6(std::string_view in, std::uint16_t (&address)[8]) {
  for (auto& p : address) p = 0;
  int piece = 0;
  int compress = -1;
  std::size_t i = 0;
  const std::size_t n = in.size();
  auto at = [&](std::size_t k) -> int { return k < n ? static_cast<unsigned char>(in[k]) : -1; };
  if (at(i) == ':') {
    if (at(i + 1) != ':') return false;
    i += 2;
    compress = ++piece;
  }
  while (at(i) != -1) {
    if (piece == 8) return false;
    if (at(i) == ':') {
      if (compress != -1) return false;
      ++i;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && at(i) != -1 && hex_value(static_cast<unsigned char>(at(i))) >= 0) {
      value = value * 16 + hex_value(static_cast<unsigned char>(at(i)));
      ++i;
      ++length;
    }
    if (at(i) == '.') {
      if (length == 0) return false;
      i -= length;
      if (piece > 6) return false;
      int numbers_seen = 0;
      while (at(i) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(i) == '.' && numbers_seen < 4) {
            ++i;
          } else {
            return false;
          }
        }
        if (at(i) == -1 || !is_digit(static_cast<unsigned char>(at(i)))) return false;
        while (at(i) != -1 && is_digit(static_cast<unsigned char>(at(i)))) {
          int number = at(i) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return false;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return false;
          ++i;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return false;
      break;
    } else if (at(i) == ':') {
      ++i;
      if (at(i) == -1) return false;
    } else if (at(i) != -1) {
      return false;
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return false;
  }
  return true;
}

// §3.6 IPv6 serializer: the first longest run of two or more zero pieces becomes "::".
void serialize_ipv6(const std::uint16_t (&a)[8], std::string& out) {
  int best = -1, best_len = 1;
  for (int i = 0; i < 8;) {
    if (a[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && a[j] == 0) ++j;
    if (j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && a[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::uint16_t v = a[i];
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      int d = (v >> shift) & 15;
      if (d || started || shift == 0) {
        out.push_back(kHex[d]);
        started = true;
      }
    }
    if (i != 7) out.push_back(':');
  }
}

// §3.5 opaque-host parser.
const char* parse_opaque_host(std::string_view in, std::string& out) {
  for (unsigned char c : in) {
    if (is_forbidden_host(c)) return kInvalidHostChar;
  }
  percent_encode_append(out, in, kC0Control);
  return nullptr;
}

const UIDNA* uts46() {
  // The URL Standard's domain to ASCII: CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength are
  // off, CheckBidi and CheckJoiners on, nontransitional processing.
  static const UIDNA* idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* p = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
        &status);
    return U_FAILURE(status) ? nullptr : p;
  }();
  return idna;
}

// ICU has no switch for CheckHyphens or VerifyDnsLength; the errors those would raise are dropped.
constexpr std::uint32_t kIgnoredIdnaErrors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                             UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                             UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// UTS #46 mapping-table entries that changed after Unicode 15.0 (the data of older ICU releases,
// such as Debian 12's ICU 72). Applying them first gives the current table's result either way:
// each target is valid and maps to itself in both versions.
struct NewerMapping {
  std::uint32_t from;
  std::uint32_t to;  // 0: ignored (removed)
};
constexpr NewerMapping kNewerMappings[] = {
    {0x04C0, 0x04CF},  // CYRILLIC LETTER PALOCHKA: to its small form
    {0x115F, 0},       // Hangul fillers: ignored
    {0x1160, 0},       {0x3164, 0},        {0xFFA0, 0},       {0x180E, 0},  // MONGOLIAN VOWEL SEPARATOR: ignored
    {0x17B4, 0},                                                            // KHMER VOWEL INHERENT AQ, AA: ignored
    {0x17B5, 0},       {0x1E9E, 0x00DF},  // LATIN CAPITAL LETTER SHARP S: to U+00DF, no longer to "ss"
    {0x2132, 0x214E},                     // TURNED CAPITAL F: to its small form
    {0x2183, 0x2184},                     // ROMAN NUMERAL REVERSED ONE HUNDRED: to its small form
    {0x2F868, 0x36FC},                    // CJK compatibility ideographs once disallowed, now mapped
    {0x2F874, 0x5F53}, {0x2F91F, 0x243AB}, {0x2F95F, 0x7AEE}, {0x2F9BF, 0x45D7},
};

// Rewrites `in` into `out` when it holds one of those code points; false when it holds none.
bool apply_newer_mappings(std::string_view in, std::string& out) {
  bool found = false;
  out.clear();
  for (std::size_t i = 0; i < in.size();) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(in[i + k]) & 0x3F);
    std::uint32_t to = cp;
    if (cp >= 0x10A0 && cp <= 0x10C5) {
      to = cp - 0x10A0 + 0x2D00;  // Georgian capital letters: now mapped to their small forms
    } else if (cp == 0x10C7 || cp == 0x10CD) {
      to = cp - 0x10A0 + 0x2D00;
    } else if ((cp >= 0x206A && cp <= 0x206F) || (cp >= 0x1D173 && cp <= 0x1D17A)) {
      to = 0;  // deprecated format characters and musical formatting controls: ignored
    } else if (cp >= 0x04C0) {
      for (const auto& m : kNewerMappings) {
        if (m.from == cp) to = m.to;
      }
    }
    if (to != cp) {
      found = true;
      if (to) append_utf8(out, to);
    } else {
      out.append(in, i, len);
    }
    i += len;
  }
  return found;
}

// A Punycode label must not decode to a label that is itself "xn--...": UTS #46 refuses that even with
// CheckHyphens off, but ICU reports it only as the hyphen error that CheckHyphens off masks.
bool decodes_to_ace_label(const UIDNA* idna, std::string_view ascii) {
  if (ascii.find("xn--") == std::string_view::npos) return false;
  std::string unicode(ascii.size() * 4 + 16, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  const std::int32_t len =
      uidna_nameToUnicodeUTF8(idna, ascii.data(), static_cast<std::int32_t>(ascii.size()), unicode.data(),
                              static_cast<std::int32_t>(unicode.size()), &info, &status);
  if (U_FAILURE(status)) return true;
  unicode.resize(static_cast<std::size_t>(len));
  for (std::size_t start = 0; start <= unicode.size();) {
    std::size_t end = unicode.find('.', start);
    if (end == std::string::npos) end = unicode.size();
    if (unicode.compare(start, 4, "xn--") == 0 && end - start >= 4) return true;
    start = end + 1;
  }
  return false;
}

// §3.3 domain to ASCII with beStrict false, on well-formed UTF-8.
bool domain_to_ascii(std::string_view domain, std::string& out) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  if (ascii) {
    // For ASCII input UTS #46 only lower-cases (Punycode labels are left as they are).
    const std::size_t at = out.size();
    out.append(domain);
    for (std::size_t i = at; i < out.size(); ++i) {
      if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] + 32);
    }
    return out.size() > at;
  }
  const UIDNA* idna = uts46();
  if (!idna) return false;
  thread_local std::string remapped;
  if (apply_newer_mappings(domain, remapped)) domain = remapped;
  char stack[256];
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), stack,
                                            sizeof stack, &info, &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    std::string big(static_cast<std::size_t>(len), '\0');
    info = UIDNA_INFO_INITIALIZER;
    status = U_ZERO_ERROR;
    len = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), big.data(), len, &info,
                                 &status);
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
    out.append(big.data(), static_cast<std::size_t>(len));
  } else {
    if (U_FAILURE(status) || (info.errors & ~kIgnoredIdnaErrors) != 0) return false;
    out.append(stack, static_cast<std::size_t>(len));
  }
  return !out.empty() && !decodes_to_ace_label(idna, out);
}

}  // namespace

const std::array<std::uint8_t, 256> kEncodeSets = make_sets();

int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set) {
  for (unsigned char c : bytes) percent_encode_byte(out, c, set);
}

void percent_decode_append(std::string& out, std::string_view in) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '%' && i + 2 < in.size()) {
      int h = hex_value(static_cast<unsigned char>(in[i + 1]));
      int l = hex_value(static_cast<unsigned char>(in[i + 2]));
      if (h >= 0 && l >= 0) {
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Ill-formed UTF-8 becomes U+FFFD, one for each maximal bad subpart (Encoding Standard).
void replace_ill_formed(std::string_view s, std::string& out) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    int need;
    std::uint32_t cp;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 1;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 2;
      cp = c & 0x0F;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 3;
      cp = c & 0x07;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      append_utf8(out, 0xFFFD);
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < need; ++k, ++j) {
      if (j >= n) {
        ok = false;
        break;
      }
      unsigned char d = static_cast<unsigned char>(s[j]);
      if (d < lo || d > hi) {
        ok = false;
        break;
      }
      lo = 0x80;
      hi = 0xBF;
      cp = (cp << 6) | (d & 0x3F);
    }
    if (ok) {
      append_utf8(out, cp);
    } else {
      append_utf8(out, 0xFFFD);
    }
    i = j;
  }
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int len;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (int k = 1; k < len; ++k) {
      unsigned char d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// §3.5 host parser.
const char* parse_host(std::string_view input, bool opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return kInvalidIpv6;
    std::uint16_t address[8];
    if (!parse_ipv6(input.substr(1, input.size() - 2), address)) return kInvalidIpv6;
    out.push_back('[');
    serialize_ipv6(address, out);
    out.push_back(']');
    return nullptr;
  }
  if (opaque) return parse_opaque_host(input, out);
  thread_local std::string domain, ascii;
  ascii.clear();
  bool plain = true;  // ASCII without escapes: the common case, lower-cased in place
  for (unsigned char c : input) plain = plain && c < 0x80 && c != '%';
  if (plain) {
    if (!domain_to_ascii(input, ascii)) return kInvalidIdn;
  } else {
    domain.clear();
    percent_decode_append(domain, input);
    // UTF-8 decode without BOM would turn bad bytes into U+FFFD, which domain to ASCII refuses.
    if (!is_valid_utf8(domain)) return kInvalidIdn;
    if (!domain_to_ascii(domain, ascii)) return kInvalidIdn;
  }
  for (unsigned char c : ascii) {
    if (is_forbidden_domain(c)) return kInvalidDomainChar;
  }
  if (ends_in_number(ascii)) {
    std::uint32_t v;
    if (!parse_ipv4(ascii, v)) return kInvalidIpv4;
    serialize_ipv4(v, out);
    return nullptr;
  }
  out += ascii;
  return nullptr;
}

}  // namespace zov::base::url_detail
