#pragma once
// The autopilot leases and live reports. Each part has its own lock; the lease map is taken before
// the token counter, and no other lock nests (the ended-document map and the live map are never held
// together).
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "runtime/call.h"

namespace zov::runtime {
class App;
}

namespace zov::windows {

using TimePoint = std::chrono::steady_clock::time_point;

inline constexpr std::string_view kNotADeskWindow = "not a desk window of ZOV";
inline constexpr std::string_view kNotAnAccount = "not an account";
inline constexpr std::uint32_t kMostLiveBots = 999;
// A report this old or older no longer counts as live, whatever its count.
inline constexpr std::chrono::seconds kLiveReportLifetime{60};
inline constexpr std::size_t kEndedDocsKept = 8;
inline constexpr std::size_t kDocIdLength = 16;

// The tray's texts in the page's language.
struct Words {
  std::string open, stopAll, quit, running, awayTitle, awayBody;
  bool operator==(const Words&) const = default;
};

// The members of Words by name, with the most characters each keeps, in menu order.
struct WordMember {
  std::string_view name;
  std::string Words::*member;
  std::size_t limit;
};
inline const std::array<WordMember, 6> kWordMembers{{
    {"open", &Words::open, 48},
    {"stopAll", &Words::stopAll, 48},
    {"quit", &Words::quit, 48},
    {"running", &Words::running, 120},
    {"awayTitle", &Words::awayTitle, 120},
    {"awayBody", &Words::awayBody, 300},
}};

// The English words used where no live report gives any.
Words default_words();

// A page's words as sent: each member a string (another type is refused), a missing one empty,
// members of other names ignored. Nothing is cleaned here.
base::Result<Words> read_words(const base::Json& value, const std::string& path);

struct Lease {
  std::string label;        // the desk window holding it
  std::uint64_t token = 0;  // from 1 upwards
};

struct LiveEntry {
  Words words;                     // cleaned
  std::optional<std::string> doc;  // the reporting document's id, when it gave a valid one
  TimePoint at;                    // when the report was taken, on the application's clock
  std::uint32_t count = 0;         // 0 to 999
};

// Live: a count above 0 and a report less than a minute old (a report time after `now` is age 0).
bool is_live(const LiveEntry& entry, TimePoint now);

struct Leases {
  std::mutex token_mutex;
  std::uint64_t last_token = 0;
  std::mutex lease_mutex;
  std::map<std::string, Lease> by_account;
  std::mutex live_mutex;
  std::map<std::string, LiveEntry> live_by_label;
  std::mutex ended_mutex;
  std::map<std::string, std::deque<std::string>> ended_by_label;  // oldest first, at most 8
};

// The answer to a lease request: whether the caller holds it now, and its token (0 when not).
struct LeaseReply {
  bool held = false;
  std::uint64_t token = 0;
  bool operator==(const LeaseReply&) const = default;
};
runtime::Json to_json(const LeaseReply& reply);  // {"held":..,"token":..} in that order

// A document id: exactly 16 characters of 0-9 and a-f. Anything else is no id.
std::optional<std::string> doc_of(const std::optional<std::string>& text);

// Trimmed, ASCII letters made small, then "0x" and 40 hex digits; otherwise none.
std::optional<std::string> account_of(std::string_view text);

// The caller's label when it is "main" or a secondary desk; otherwise "not a desk window of ZOV".
base::Result<std::string> require_desk_window(std::string_view label);

base::Result<LeaseReply> zov_pilot_lease(Leases& leases, std::string_view caller, std::string_view account);
// Silent when the caller does not hold the lease.
base::Result<void> zov_pilot_release(Leases& leases, std::string_view caller, std::string_view account);

// Stores a desk window's report taken at `now`; false when it came from a document already ended
// (nothing is stored then). `words` are the page's, not yet cleaned.
bool take_live_report(Leases& leases, const std::string& label, std::uint32_t live, const std::optional<Words>& words,
                      const std::optional<std::string>& doc, TimePoint now);

// The command: the report taken on the application's clock, then the tray refreshed when it was stored.
// Main thread.
base::Result<void> zov_pilot_live(runtime::App& app, Leases& leases, std::string_view caller, std::uint32_t live,
                                  const std::optional<Words>& words, const std::optional<std::string>& doc);

// A page of the window starts loading: its live entry goes and the entry's document is remembered as
// ended (the newest 8 per label). True when an entry was removed.
bool end_live_report(Leases& leases, const std::string& label);

}  // namespace zov::windows
