#pragma once
// The wallet bridge: a desk page's request of the person's wallet goes to the system browser as the
// ask address, and the answer comes back as a zov://wallet link. One ask is pending in the whole
// application; a newer ask replaces it.
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/url.h"

namespace zov::runtime {
class App;
}

namespace zov::windows {

inline constexpr std::size_t kAskDocumentMaxBytes = 12000;
inline constexpr std::size_t kAnswerLinkMaxBytes = 8000;
inline constexpr std::size_t kAnswerMaxBytes = 2000;
inline constexpr std::chrono::seconds kAskLifetime{600};

struct PendingAsk {
  std::string id;     // 32 lower-case hexadecimal digits
  std::string label;  // the window that asked
  std::string method;
  std::chrono::steady_clock::time_point at;  // on the application's clock
  std::optional<base::Json> answer;          // the browser's answer (an object), once it came
};

struct Asks {
  std::mutex mutex;
  std::optional<PendingAsk> pending;
};

// What a page asks: `method` required, `params` null when missing, `account` and `chain` optional.
struct Ask {
  std::string method;
  base::Json params;
  std::optional<std::string> account;
  std::optional<std::string> chain;
};
base::Result<Ask> read_ask(const base::Json& value, const std::string& path);

// "0x" (lower-case x) and at least one hexadecimal digit of either case; exactly `count` when fixed.
bool is_hex_address(std::string_view text, bool fixed, std::size_t count = 0);
// A hex address of at most 18 characters whose value is not zero.
bool is_chain_id(std::string_view text);
// "0x" and an even number of hexadecimal digits; "0x" alone passes.
bool is_even_hex(std::string_view text);
// The caller's label when it is "main" or a secondary desk.
base::Result<std::string> require_wallet_window(std::string_view label);

// The compact ask document, members in alphabetical order at every depth (the ask as accepted).
std::string ask_document(const Ask& ask, const std::string& id);
// The desk origin's /desktop with the form-urlencoded document as the fragment.
base::Result<std::string> ask_address(const std::string& desk_origin, const std::string& document);

// The page's ask: its id once the browser was asked to open the ask address.
base::Result<std::string> zov_wallet_ask(runtime::App& app, Asks& asks, const std::string& desk_origin,
                                         std::string_view label, Ask ask);
// The answer object, taken out; null while none came.
base::Result<base::Json> zov_wallet_answer(runtime::App& app, Asks& asks, std::string_view label,
                                           const std::string& id);
base::Result<void> zov_wallet_cancel(Asks& asks, std::string_view label, const std::string& id);

// An answer link as the browser sent it: its id and its answer, or none when it is no such link.
struct AnswerLink {
  std::string id;
  base::Json answer;  // well-formed JSON, not yet checked for its shape
};
std::optional<AnswerLink> read_answer_link(const base::Url& link);
// The answer as stored for an ask of this method: the object as it came, or the -32603 error answer.
base::Json checked_answer(std::string_view method, const base::Json& answer);

// One delivery of the deep-link facility (a JSON array of link texts).
void on_wallet_link(runtime::App& app, std::string_view payload);

}  // namespace zov::windows
