/*
 * Reads and writes name-value pairs in the form encoding of query strings. Parsing cuts the raw
 * text at its separators first and decodes each part afterwards, so an escaped "%26" or "%3D" ends
 * up inside a name or value and splits nothing. Writing escapes each part before the separators
 * are added, for the same reason.
 */
#include "base/form_urlencoded.h"

#include "base/text.h"
#include "base/url_host.h"

namespace zov::base {

using namespace url_detail;

namespace {

// "+" as space, then percent-decode, then UTF-8 decode without BOM.
std::string decode_part(std::string_view part) {
  // "+" is replaced before the escapes are decoded, so that "%2B" still yields a plus: "a+b%2Bc"
  // becomes "a b+c".
  std::string plus;
  plus.reserve(part.size());
  for (char c : part) plus.push_back(c == '+' ? ' ' : c);
  std::string bytes;
  bytes.reserve(plus.size());
  percent_decode_append(bytes, plus);
  if (is_valid_utf8(bytes)) return bytes;
  return to_valid_utf8(bytes);
}

void encode_append(std::string& out, std::string_view bytes) {
  for (unsigned char c : bytes) {
    if (c == ' ') {
      out.push_back('+');
    } else {
      percent_encode_byte(out, c, kFormUrlencoded);
    }
  }
}

void encode_string_append(std::string& out, std::string_view text) {
  if (is_valid_utf8(text)) {
    encode_append(out, text);
    return;
  }
  encode_append(out, to_valid_utf8(text));
}

}  // namespace

FormPairs form_urlencoded_parse(std::string_view input) {
  FormPairs out;
  while (true) {
    std::size_t amp = input.find('&');
    std::string_view seq = input.substr(0, amp);
    // Empty pieces are skipped: "a=1&&b" gives ("a", "1") and ("b", ""), and empty input no pairs.
    if (!seq.empty()) {
      std::size_t eq = seq.find('=');
      std::string_view name = seq.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : seq.substr(eq + 1);
      out.emplace_back(decode_part(name), decode_part(value));
    }
    if (amp == std::string_view::npos) break;
    input.remove_prefix(amp + 1);
  }
  return out;
}

std::string form_urlencode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  encode_append(out, bytes);
  return out;
}

std::string form_urlencoded_serialize(const FormPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even an empty pair has written "=", so `out` is empty for the first pair only.
    if (!out.empty()) out.push_back('&');
    encode_string_append(out, name);
    out.push_back('=');
    encode_string_append(out, value);
  }
  return out;
}

}  // namespace zov::base
