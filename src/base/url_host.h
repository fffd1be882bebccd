#pragma once
// Pieces of the URL parser shared by its source files: percent-encode sets (§1.3) and the host
// parser (§3.5). Not a public interface.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zov::base::url_detail {

// Percent-encode sets, one bit each; a byte's entry says in which sets it is.
enum EncodeSet : std::uint8_t {
  kC0Control = 1 << 0,
  kFragment = 1 << 1,
  kQuery = 1 << 2,
  kSpecialQuery = 1 << 3,
  kPath = 1 << 4,
  kUserinfo = 1 << 5,
  kComponent = 1 << 6,
  kFormUrlencoded = 1 << 7,
};

extern const std::array<std::uint8_t, 256> kEncodeSets;

inline bool in_set(unsigned char c, EncodeSet set) { return (kEncodeSets[c] & set) != 0; }

// UTF-8 percent-encodes each byte of `bytes` that is in `set` and appends the result.
void percent_encode_append(std::string& out, std::string_view bytes, EncodeSet set);
inline void percent_encode_byte(std::string& out, unsigned char c, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (in_set(c, set)) {
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  } else {
    out.push_back(static_cast<char>(c));
  }
}

// Percent-decode (§1.3) of bytes, appended.
void percent_decode_append(std::string& out, std::string_view bytes);

int hex_value(unsigned char c);

// The host parser: appends the serialized host to `out` and returns nullptr, or returns the
// failure's text. `opaque` is true for non-special URLs.
const char* parse_host(std::string_view input, bool opaque, std::string& out);

}  // namespace zov::base::url_detail
