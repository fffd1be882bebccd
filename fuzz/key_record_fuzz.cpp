// The vault's record check: a record it accepts keeps every rule of the record's outer form, checked
// here again on the parsed value. The input is the key id's 40 hex digits, a line break, then the record.
#include "base/json.h"
#include "fuzz_support.h"
#include "windows/vault.h"

namespace {

using namespace zov;

bool is_lower_hex(std::string_view s) { return s.find_first_not_of("0123456789abcdef") == std::string_view::npos; }
bool is_base64_text(const base::Json& v) {
  return v.is_string() && !v.get_ref<const std::string&>().empty() &&
         v.get_ref<const std::string&>().find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") == std::string::npos;
}
bool is_non_negative_integer(const base::Json& v) {
  auto sign = base::integer_sign(v);
  return sign && *sign >= 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  const std::size_t line = input.find('\n');
  const std::string_view digits = line == std::string_view::npos ? std::string_view() : input.substr(0, line);
  const std::string_view record = line == std::string_view::npos ? input : input.substr(line + 1);
  const std::string id = "agent:0x" + std::string(digits);
  if (!windows::check_key_record(id, record)) return 0;

  fuzz::require(record.size() <= 2048, "a record over 2,048 bytes passed", record);
  fuzz::require(digits.size() == 40 && is_lower_hex(digits) && windows::is_key_id(id), "a bad key id passed", id);
  auto value = base::parse_json(record);
  fuzz::require(value.ok() && value->is_object(), "a record that is no object passed", record);
  const base::Json& r = *value;
  const auto has = [&](const char* k) { return r.contains(k); };
  fuzz::require(has("v") && is_non_negative_integer(r["v"]), "a record without a whole v passed", record);
  fuzz::require(has("owner") && r["owner"] == "0x" + std::string(digits), "a record of another owner passed", record);
  fuzz::require(has("address") && r["address"].is_string() && r["address"].get_ref<const std::string&>().size() == 42 &&
                    r["address"].get_ref<const std::string&>().starts_with("0x"),
                "a record with a bad address passed", record);
  fuzz::require(has("validUntil") && is_non_negative_integer(r["validUntil"]), "a bad validUntil passed", record);
  fuzz::require(has("iv") && is_base64_text(r["iv"]) && has("data") && is_base64_text(r["data"]),
                "a record with bad iv or data passed", record);
  return 0;
}
