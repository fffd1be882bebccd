#pragma once
// application/x-www-form-urlencoded (URL Standard §5): parsing a query or body into name-value
// pairs, and the byte and pair serializers.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zov::base {

using FormPairs = std::vector<std::pair<std::string, std::string>>;

// §5.1: split at "&", name and value at the first "=", "+" read as a space, percent escapes
// decoded; the results are UTF-8 with ill-formed sequences replaced by U+FFFD.
FormPairs form_urlencoded_parse(std::string_view input);

// §5.2 byte serializer: ASCII alphanumerics and "*-._" kept, space as "+", every other byte
// as "%" and two upper-case hexadecimal digits.
std::string form_urlencode(std::string_view bytes);

// §5.2 serializer: "name=value" pairs joined by "&". Ill-formed UTF-8 becomes U+FFFD first.
std::string form_urlencoded_serialize(const FormPairs& pairs);

}  // namespace zov::base
