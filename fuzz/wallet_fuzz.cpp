// The wallet bridge's answer link and its checks: an answer the shell keeps has one of the three shapes
// the browser may send, anything else becomes the -32603 answer, and what is kept is the answer as it
// came. The input is a zov:// link, or else the answer's JSON text, sent in a link of a fixed id.
#include "base/form_urlencoded.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "fuzz_support.h"
#include "windows/asks.h"

namespace {

using namespace zov;

const char* const kMethods[] = {"eth_requestAccounts", "eth_signTypedData_v4", "personal_sign"};
const std::string kNotOne = R"({"error":{"code":-32603,"message":"The answer from the browser was not one."}})";

bool hex_of(const base::Json& v, std::size_t digits) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return s.size() == 2 + digits && s.starts_with("0x") &&
         s.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos;
}

bool chain_id(const base::Json& v) {
  if (!v.is_string()) return false;
  const std::string& s = v.get_ref<const std::string&>();
  return s.size() >= 3 && s.size() <= 18 && s.starts_with("0x") &&
         s.find_first_not_of("0123456789abcdefABCDEF", 2) == std::string::npos &&
         s.find_first_not_of('0', 2) != std::string::npos;
}

// The three shapes, as the rules give them.
bool allowed(std::string_view method, const base::Json& a) {
  if (!a.is_object()) return false;
  if (a.contains("error")) {
    if (a.size() != 1 || !a["error"].is_object()) return false;
    const base::Json& e = a["error"];
    if (!e.contains("code") || !e.contains("message") || !e["message"].is_string()) return false;
    auto sign = base::integer_sign(e["code"]);
    if (!sign || (*sign >= 0 && !base::read_i64(e["code"]).ok())) return false;
    return base::code_point_count(e["message"].get_ref<const std::string&>()) <= 200;
  }
  if (method == "eth_requestAccounts") {
    return a.size() == 2 && a.contains("result") && a.contains("chain") && chain_id(a["chain"]) &&
           a["result"].is_array() && a["result"].size() == 1 && hex_of(a["result"][0], 40);
  }
  return a.size() == 1 && a.contains("result") && hex_of(a["result"], 130);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text_of(data, size);
  const std::string id(32, 'a');
  const std::string text =
      input.starts_with("zov:") ? std::string(input) : "zov://wallet?id=" + id + "&r=" + base::form_urlencode(input);
  auto link = base::Url::parse(text);
  if (!link) return 0;
  auto read = windows::read_answer_link(*link);
  if (!read) return 0;
  fuzz::require(read->id.size() == 32 && read->id.find_first_not_of("0123456789abcdef") == std::string::npos,
                "a link with a bad id was read", text);
  const std::string came = base::to_compact_json(read->answer);
  auto again = base::parse_json(came);
  fuzz::require(again.ok() && *again == read->answer, "the answer written reads back otherwise", came);

  for (const char* method : kMethods) {
    const std::string kept = base::to_compact_json(windows::checked_answer(method, read->answer));
    if (allowed(method, read->answer)) {
      fuzz::require(kept == came, "an answer of a right shape was not kept as it came", came, kept);
    } else {
      fuzz::require(kept == kNotOne, "an answer of no right shape was kept", came, kept);
    }
  }
  return 0;
}
