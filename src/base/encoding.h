#pragma once
// Hex and Base64 (RFC 4648, standard alphabet, with padding) over byte strings.
#include <string>
#include <string_view>

#include "base/result.h"

namespace zov::base {

// A hexadecimal digit of either case; of lower case only.
bool is_hex_digit(char c);
bool is_lower_hex_digit(char c);

// Lower-case digits.
std::string hex_encode(std::string_view bytes);
// Either case; an odd length or a non-hex character is "invalid hex".
Result<std::string> hex_decode(std::string_view text);

std::string base64_encode(std::string_view bytes);
// Strict: length a multiple of 4, "=" only as the final one or two characters, no white
// space, and unused bits of the last symbol zero (one text per byte string). Else "invalid base64".
Result<std::string> base64_decode(std::string_view text);

}  // namespace zov::base
