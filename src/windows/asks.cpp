/*
 * Carries a desk page's wallet request out to the system browser and holds the reply until the
 * page polls for it. zov_wallet_ask checks the request, stores it in Asks::pending under a fresh
 * id and opens an address that has the request in its fragment. The reply enters through
 * on_wallet_link, which matches it to the pending ask by id and stores it once its shape is
 * checked. zov_wallet_answer then hands it out a single time, to the window that asked. The mutex
 * in Asks guards the pending ask, and it is released before the browser or a window is called.
 */
#include "windows/asks.h"

#include <cstdint>
#include <utility>

#include "base/encoding.h"
#include "base/form_urlencoded.h"
#include "base/random.h"
#include "base/text.h"
#include "runtime/app.h"
#include "windows/labels.h"

namespace zov::windows {

namespace {

constexpr std::string_view kRequestAccounts = "eth_requestAccounts";
constexpr std::string_view kSignTypedData = "eth_signTypedData_v4";
constexpr std::string_view kPersonalSign = "personal_sign";
// Each byte is written as two hexadecimal digits, so 16 bytes give the 32 characters of
// kAskIdLength. Change both together, or is_ask_id turns away the ids made here.
constexpr std::size_t kAskIdBytes = 16;
constexpr std::size_t kAskIdLength = 32;
constexpr std::size_t kAccountDigits = 40;
constexpr std::size_t kSignatureDigits = 130;
// Unlike the two digit counts above, this length includes the "0x": 18 characters leave 16 digits,
// a 64-bit number.
constexpr std::size_t kChainIdMaxLength = 18;
constexpr std::size_t kErrorMessageMax = 200;
constexpr std::int32_t kNotOneCode = -32603;
constexpr std::string_view kNotOneMessage = "The answer from the browser was not one.";

constexpr std::string_view kNotWalletWindow = "this window does not ask a wallet";
constexpr std::string_view kNotAsked = "not asked of a wallet in the browser";
constexpr std::string_view kNotAccountOrNetwork = "not an account or a network";
constexpr std::string_view kNotForMethod = "not what this method takes";
constexpr std::string_view kNoAccount = "a signature for no account";
constexpr std::string_view kTooLong = "too long to be an ask";
constexpr std::string_view kNoAddress = "no address for the ask";
constexpr std::string_view kBrowserClosed = "the browser did not open (";
constexpr std::string_view kReplaced = "replaced";
constexpr std::string_view kExpired = "expired";

base::Error refuse(std::string_view text) { return base::fail(std::string(text)); }

bool all_hex(std::string_view digits) {
  for (char c : digits) {
    if (!base::is_hex_digit(c)) return false;
  }
  return true;
}

bool is_string_where(const base::Json& value, bool (*rule)(std::string_view)) {
  return value.is_string() && rule(value.get_ref<const std::string&>());
}

bool is_account(std::string_view text) { return is_hex_address(text, true, kAccountDigits); }
bool is_signature(std::string_view text) { return is_hex_address(text, true, kSignatureDigits); }
bool is_ask_id(std::string_view text) {
  if (text.size() != kAskIdLength) return false;
  for (char c : text) {
    if (!base::is_lower_hex_digit(c)) return false;
  }
  return true;
}

// The method has to be one of the two signing methods, since anything but kSignTypedData is judged
// as personal_sign. They take their pair in opposite order: typed data is account, then text;
// personal_sign is hexadecimal message, then account. The typed data only has to be a string and
// is not parsed.
bool params_fit(std::string_view method, const base::Json& params) {
  if (!params.is_array() || params.size() != 2) return false;
  if (method == kSignTypedData) return is_string_where(params[0], is_account) && params[1].is_string();
  return is_string_where(params[0], is_even_hex) && is_string_where(params[1], is_account);
}

// nlohmann's sorted object form writes every object's members in byte order, at every depth.
base::Json sorted_members(const base::Json& value) { return base::Json(nlohmann::json(value)); }

bool is_error_shape(const base::Json& answer) {
  if (answer.size() != 1) return false;
  const base::Json& error = answer.front();
  if (!error.is_object()) return false;
  auto code = error.find("code");
  auto message = error.find("message");
  if (code == error.end() || message == error.end()) return false;
  // Any negative integer, however large; a non-negative one up to the largest 64-bit signed integer.
  const std::optional<int> sign = base::integer_sign(*code);
  const bool integer = sign && (*sign < 0 || base::read_i64(*code).ok());
  return integer && message->is_string() &&
         base::code_point_count(message->get_ref<const std::string&>()) <= kErrorMessageMax;
}

// Connecting must give one account in an array plus its chain, and signing a lone signature. The
// size tests turn away an answer with extra members.
bool is_result_shape(std::string_view method, const base::Json& answer) {
  auto result = answer.find("result");
  if (result == answer.end()) return false;
  if (method == kRequestAccounts) {
    auto chain = answer.find("chain");
    return answer.size() == 2 && chain != answer.end() && is_string_where(*chain, is_chain_id) && result->is_array() &&
           result->size() == 1 && is_string_where(result->front(), is_account);
  }
  return answer.size() == 1 && is_string_where(*result, is_signature);
}

}  // namespace

// Reads the form of the record, not the meaning of its values: methods, accounts and chains are
// judged later, in zov_wallet_ask. Missing params become null, which params_fit refuses for a
// signature and which connecting overwrites.
base::Result<Ask> read_ask(const base::Json& value, const std::string& path) {
  auto reader =
      base::RecordReader::open(value, {"method", "params", "account", "chain"}, base::RecordForm::object, path);
  if (!reader) return std::move(reader).take_error();
  auto method = reader->string("method");
  if (!method) return std::move(method).take_error();
  auto account = reader->optional_string("account");
  if (!account) return std::move(account).take_error();
  auto chain = reader->optional_string("chain");
  if (!chain) return std::move(chain).take_error();
  const base::Json* params = reader->find("params");
  return Ask{std::move(*method), params ? *params : base::Json(nullptr), std::move(*account), std::move(*chain)};
}

bool is_hex_address(std::string_view text, bool fixed, std::size_t count) {
  if (!text.starts_with("0x")) return false;
  const std::string_view digits = text.substr(2);
  // The count matters only when fixed is true. Empty digits are refused first, so "0x" alone fails
  // either way.
  if (digits.empty() || (fixed && digits.size() != count)) return false;
  return all_hex(digits);
}

bool is_chain_id(std::string_view text) {
  if (text.size() > kChainIdMaxLength || !is_hex_address(text, false)) return false;
  // One digit other than 0 is enough, so "0x0" and "0x00" fail while "0x01" passes, leading zero
  // and all.
  return text.substr(2).find_first_not_of('0') != std::string_view::npos;
}

bool is_even_hex(std::string_view text) {
  // The prefix is two characters long, so the whole length has the same parity as the digits:
  // "0xabc" is 5 long and fails, "0xabcd" is 6 and passes.
  return text.starts_with("0x") && text.size() % 2 == 0 && all_hex(text.substr(2));
}

base::Result<std::string> require_wallet_window(std::string_view label) {
  auto kind = window_kind_of(label);
  if (!kind || !is_desk_window(*kind)) return refuse(kNotWalletWindow);
  return std::string(label);
}

// The members are assigned in alphabetical order because the object keeps the order of insertion;
// a new one has to go in at its alphabetical place. Only params needs sorting, as its content
// comes from the caller.
std::string ask_document(const Ask& ask, const std::string& id) {
  base::Json document = base::Json::object();
  document["account"] = ask.account ? base::Json(*ask.account) : base::Json(nullptr);
  document["chain"] = ask.chain ? base::Json(*ask.chain) : base::Json(nullptr);
  document["id"] = id;
  document["method"] = ask.method;
  document["params"] = sorted_members(ask.params);
  document["v"] = 1;
  return base::to_compact_json(document);
}

base::Result<std::string> ask_address(const std::string& desk_origin, const std::string& document) {
  auto origin = base::Url::parse(desk_origin);
  if (!origin) return refuse(kNoAddress);
  // The leading slash makes the path absolute, so it replaces whatever path the origin text
  // carries.
  auto page = base::Url::parse("/desktop", &*origin);
  if (!page) return refuse(kNoAddress);
  // A fragment stays in the browser and is not part of the HTTP request, so the server does not
  // receive the document.
  page->set_fragment(base::form_urlencode(document));
  return page->href();
}

// Everything that can be refused is checked before the pending ask is touched, so a refused
// request leaves an earlier ask waiting. Once stored, the new ask displaces the earlier one
// together with any answer not yet collected, and a poll with the old id gets "replaced".
base::Result<std::string> zov_wallet_ask(runtime::App& app, Asks& asks, const std::string& desk_origin,
                                         std::string_view label, Ask ask) {
  auto caller = require_wallet_window(label);
  if (!caller) return std::move(caller).take_error();
  auto bytes = base::random_bytes(kAskIdBytes);
  if (!bytes) return std::move(bytes).take_error();
  // The encoder has to write lower-case digits, because is_ask_id accepts no others when the id
  // comes back in a link.
  const std::string id = base::hex_encode(*bytes);

  if (ask.method != kRequestAccounts && ask.method != kSignTypedData && ask.method != kPersonalSign) {
    return refuse(kNotAsked);
  }
  if ((ask.account && !is_account(*ask.account)) || (ask.chain && !is_chain_id(*ask.chain))) {
    return refuse(kNotAccountOrNetwork);
  }
  if (ask.method == kRequestAccounts) {
    // Connecting asks for whichever account the person picks in the browser.
    ask.params = base::Json::array();
    ask.account.reset();
  } else {
    if (!params_fit(ask.method, ask.params)) return refuse(kNotForMethod);
    if (!ask.account) return refuse(kNoAccount);
  }

  const std::string document = ask_document(ask, id);
  if (document.size() > kAskDocumentMaxBytes) return refuse(kTooLong);
  auto address = ask_address(desk_origin, document);
  if (!address) return std::move(address).take_error();

  {
    std::lock_guard lock(asks.mutex);
    asks.pending = PendingAsk{id, *caller, ask.method, app.clock().now(), std::nullopt};
  }
  // Not under the lock: a poll that comes in meanwhile already sees the new ask waiting.
  if (auto opened = app.open_url(*address); !opened) {
    {
      std::lock_guard lock(asks.mutex);
      // The lock was released while the browser was opening, so a newer ask may be in place by
      // now; comparing the id keeps this failure from dropping it.
      if (asks.pending && asks.pending->id == id) asks.pending.reset();
    }
    return base::fail(std::string(kBrowserClosed) + opened.error() + ")");
  }
  return id;
}

// Null means the ask is still waiting. It can't be mistaken for an answer, because checked_answer
// stores nothing but objects.
base::Result<base::Json> zov_wallet_answer(runtime::App& app, Asks& asks, std::string_view label,
                                           const std::string& id) {
  auto caller = require_wallet_window(label);
  if (!caller) return std::move(caller).take_error();
  const auto now = app.clock().now();
  std::lock_guard lock(asks.mutex);
  // An unknown id, another window's ask and an answer already taken all get the same refusal.
  if (!asks.pending || asks.pending->id != id || asks.pending->label != *caller) return refuse(kReplaced);
  // The answer is looked at before the age, so one that has come is handed out however long ago
  // the ask was made.
  if (asks.pending->answer) {
    base::Json answer = std::move(*asks.pending->answer);
    asks.pending.reset();
    return answer;
  }
  // A clock that reads earlier than the ask counts as no time at all.
  const auto waited = now > asks.pending->at ? now - asks.pending->at : std::chrono::steady_clock::duration::zero();
  // An ask exactly 600 seconds old still waits; it is dropped by the first poll after that.
  if (waited > kAskLifetime) {
    asks.pending.reset();
    return refuse(kExpired);
  }
  return base::Json(nullptr);
}

// Cancelling an ask that is already gone, or that belongs to another window, succeeds and changes
// nothing, so it can be repeated.
base::Result<void> zov_wallet_cancel(Asks& asks, std::string_view label, const std::string& id) {
  auto caller = require_wallet_window(label);
  if (!caller) return std::move(caller).take_error();
  std::lock_guard lock(asks.mutex);
  if (asks.pending && asks.pending->id == id && asks.pending->label == *caller) asks.pending.reset();
  return {};
}

std::optional<AnswerLink> read_answer_link(const base::Url& link) {
  if (link.scheme() != "zov" || link.host() != "wallet" || link.href().size() > kAnswerLinkMaxBytes) {
    return std::nullopt;
  }
  // These pairs own the strings that id and r point into, so they must outlive both pointers.
  const base::FormPairs pairs = base::form_urlencoded_parse(link.query().value_or(""));
  const std::string* id = nullptr;
  const std::string* r = nullptr;
  for (const auto& [key, value] : pairs) {
    // Each known key has one slot, and a filled slot is refused. Thus "id=a&id=b" fails, as does
    // any key besides id and r.
    const std::string** slot = key == "id" ? &id : key == "r" ? &r : nullptr;
    if (!slot || *slot) return std::nullopt;  // another key, or a key twice
    *slot = &value;
  }
  // The size of r is taken after decoding: 2000 bytes written wholly as %XX need 6000 characters,
  // which still fits a link of 8000.
  if (!id || !r || !is_ask_id(*id) || r->size() > kAnswerMaxBytes) return std::nullopt;
  auto answer = base::parse_json(*r);
  if (!answer) return std::nullopt;
  return AnswerLink{*id, std::move(answer).value()};
}

base::Json checked_answer(std::string_view method, const base::Json& answer) {
  if (answer.is_object()) {
    // The presence of "error" alone picks the rule, so an object with both "error" and "result" is
    // judged as an error and fails for having two members.
    const bool fits = answer.contains("error") ? is_error_shape(answer) : is_result_shape(method, answer);
    if (fits) return answer;
  }
  // The replacement has the same shape as a wallet's own error, so the page handles one kind of
  // failure.
  base::Json error = base::Json::object();
  error["code"] = kNotOneCode;
  error["message"] = kNotOneMessage;
  base::Json not_one = base::Json::object();
  not_one["error"] = std::move(error);
  return not_one;
}

void on_wallet_link(runtime::App& app, std::string_view payload) {
  auto delivered = base::parse_json(payload);
  if (!delivered || !delivered->is_array()) return;
  std::vector<base::Url> links;
  // An entry that is no string or no URL drops the whole delivery before any ask is touched. A URL
  // that is merely no answer link is skipped by itself further down.
  for (const auto& text : *delivered) {
    if (!text.is_string()) return;
    auto link = base::Url::parse(text.get_ref<const std::string&>());
    if (!link) return;
    links.push_back(std::move(link).value());
  }
  auto asks = app.try_state<Asks>();
  if (!asks) return;
  for (const auto& link : links) {
    auto read = read_answer_link(link);
    if (!read) continue;
    std::string label;
    {
      std::lock_guard lock(asks->mutex);
      // The first answer wins; answers for dropped or foreign asks vanish.
      if (!asks->pending || asks->pending->id != read->id || asks->pending->answer) continue;
      // A misshapen answer is stored as the error object and counts as the first answer, so a
      // correct one arriving later is ignored.
      asks->pending->answer = checked_answer(asks->pending->method, read->answer);
      // Copied out so that the window calls below run without the lock.
      label = asks->pending->label;
    }
    // Brought forward, not shown: a window hidden while away stays hidden.
    if (auto window = app.window(label)) {
      (void)window->unminimize();
      (void)window->focus();
    }
  }
}

}  // namespace zov::windows
