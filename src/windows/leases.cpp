/*
 * Grants the lease on an account to one desk window at a time and keeps the latest live report of
 * each desk window for the tray. The commands check the caller's label first and then work on the
 * shared Leases maps under their own locks. A report goes from zov_pilot_live to take_live_report;
 * when a page goes away, end_live_report removes its entry and remembers its document, so that a
 * late report from that document is refused.
 */
#include "windows/leases.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "base/encoding.h"
#include "base/text.h"
#include "runtime/app.h"
#include "windows/labels.h"
#include "windows/tray.h"
#include "windows/window_builder.h"

namespace zov::windows {

namespace {

// A member that cleans to nothing takes the default word, never the window's earlier one.
Words cleaned_words(const Words& given) {
  Words out = default_words();
  for (const auto& m : kWordMembers) {
    std::string text = title_text(given.*m.member, m.limit);
    if (!text.empty()) out.*m.member = std::move(text);
  }
  return out;
}

// The desk window asking and the account it names, both checked.
base::Result<std::pair<std::string, std::string>> lease_request(std::string_view caller, std::string_view account) {
  // The caller is checked before the account, so a block window gets the window error even when
  // the account is wrong too.
  auto label = require_desk_window(caller);
  if (!label) return std::move(label).take_error();
  auto key = account_of(account);
  if (!key) return base::fail(std::string(kNotAnAccount));
  return std::pair{std::move(label).value(), std::move(*key)};
}

}  // namespace

Words default_words() {
  return Words{
      .open = "Open ZOV",
      .stopAll = "Stop all bots",
      .quit = "Quit ZOV",
      .running = "ZOV \u00b7 your bots are running",
      .awayTitle = "Your bots keep running",
      .awayBody = "ZOV runs them while your computer is on. Open or quit ZOV from its icon.",
  };
}

base::Result<Words> read_words(const base::Json& value, const std::string& path) {
  std::vector<std::string> names;
  // The names come from kWordMembers, which also drives cleaned_words. A word without a row there
  // would be neither read nor cleaned, and its default would be used.
  for (const auto& m : kWordMembers) names.emplace_back(m.name);
  auto reader = base::RecordReader::open(value, std::move(names), base::RecordForm::object, path);
  if (!reader) return std::move(reader).take_error();
  Words words;
  for (const auto& m : kWordMembers) {
    // A missing member stays empty here and becomes the default word later, in cleaned_words.
    auto text = reader->or_default(m.name, base::read_string, std::string());
    if (!text) return std::move(text).take_error();
    words.*m.member = std::move(text).value();
  }
  return words;
}

bool is_live(const LiveEntry& entry, TimePoint now) {
  if (entry.count == 0) return false;
  // The clamp keeps a report time ahead of now from giving a negative age. A report with count 2
  // taken at 100 s is live at 159 s and no longer at 160 s.
  const auto age = entry.at > now ? TimePoint::duration::zero() : now - entry.at;
  return age < kLiveReportLifetime;
}

runtime::Json to_json(const LeaseReply& reply) {
  runtime::Json out = runtime::Json::object();
  out["held"] = reply.held;
  out["token"] = reply.token;
  return out;
}

std::optional<std::string> doc_of(const std::optional<std::string>& text) {
  // Nothing is trimmed or folded, unlike in account_of: an id with an upper-case A counts as no
  // id.
  if (!text || text->size() != kDocIdLength || !std::all_of(text->begin(), text->end(), base::is_lower_hex_digit)) {
    return std::nullopt;
  }
  return *text;
}

std::optional<std::string> account_of(std::string_view text) {
  // Trimming and folding give one map key per account, so two spellings that differ in case
  // compete for the same lease. A "0X" prefix is folded as well and passes the check; 42 is the
  // prefix plus 40 digits.
  std::string account(base::trim_white_space(text));
  std::transform(account.begin(), account.end(), account.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; });
  if (account.size() != 42 || !account.starts_with("0x") ||
      !std::all_of(account.begin() + 2, account.end(), base::is_lower_hex_digit)) {
    return std::nullopt;
  }
  return account;
}

base::Result<std::string> require_desk_window(std::string_view label) {
  if (!is_desk_window_label(label)) return base::fail(std::string(kNotADeskWindow));
  return std::string(label);
}

base::Result<LeaseReply> zov_pilot_lease(Leases& leases, std::string_view caller, std::string_view account) {
  auto asked = lease_request(caller, account);
  if (!asked) return std::move(asked).take_error();
  const auto& [label, key] = *asked;

  // Held from the lookup to the insertion, so two windows asking for the same free account cannot
  // both be granted it.
  std::lock_guard lock(leases.lease_mutex);
  auto found = leases.by_account.find(key);
  if (found != leases.by_account.end()) {
    // Asking again is harmless: the holder gets its existing token back and the counter does not
    // move.
    if (found->second.label == label) return LeaseReply{true, found->second.token};
    return LeaseReply{false, 0};
  }
  std::uint64_t token = 0;
  {
    std::lock_guard counter(leases.token_mutex);
    // Counting up before use makes the first token 1, which leaves 0 to mean "not held". Releasing
    // does not turn the counter back, so a new grant after a release has a higher token than the
    // old one.
    token = ++leases.last_token;
    leases.by_account.emplace(key, Lease{label, token});
  }
  return LeaseReply{true, token};
}

base::Result<void> zov_pilot_release(Leases& leases, std::string_view caller, std::string_view account) {
  auto asked = lease_request(caller, account);
  if (!asked) return std::move(asked).take_error();
  const auto& [label, key] = *asked;

  std::lock_guard lock(leases.lease_mutex);
  auto found = leases.by_account.find(key);
  // A repeated release finds no lease, or one that another window has taken since, and changes
  // neither.
  if (found != leases.by_account.end() && found->second.label == label) leases.by_account.erase(found);
  return {};
}

bool take_live_report(Leases& leases, const std::string& label, std::uint32_t live, const std::optional<Words>& words,
                      const std::optional<std::string>& doc, TimePoint now) {
  const std::optional<std::string> id = doc_of(doc);
  // A report without a valid id cannot be matched to an ended document, so it goes on to be
  // stored, with no document.
  if (id) {
    std::lock_guard lock(leases.ended_mutex);
    auto ended = leases.ended_by_label.find(label);
    if (ended != leases.ended_by_label.end() &&
        std::find(ended->second.begin(), ended->second.end(), *id) != ended->second.end()) {
      return false;
    }
  }

  std::lock_guard lock(leases.live_mutex);
  Words kept;
  // Words that are sent replace the earlier set as a whole; only a report with no words at all
  // keeps the window's earlier ones.
  if (words) {
    kept = cleaned_words(*words);
  } else if (auto earlier = leases.live_by_label.find(label); earlier != leases.live_by_label.end()) {
    kept = earlier->second.words;
  } else {
    kept = default_words();
  }
  // The whole entry is replaced, document included. A count of 1500 is stored as 999; a count of 0
  // is stored too, which ends the live state but keeps the words for later reports.
  leases.live_by_label[label] = LiveEntry{std::move(kept), id, now, std::min(live, kMostLiveBots)};
  return true;
}

base::Result<void> zov_pilot_live(runtime::App& app, Leases& leases, std::string_view caller, std::uint32_t live,
                                  const std::optional<Words>& words, const std::optional<std::string>& doc) {
  auto label = require_desk_window(caller);
  if (!label) return std::move(label).take_error();
  // take_live_report has released its locks by the time it returns, so the tray is refreshed with
  // none of them held by this call.
  if (take_live_report(leases, *label, live, words, doc, app.clock().now())) refresh_tray(app);
  return {};
}

bool end_live_report(Leases& leases, const std::string& label) {
  std::optional<LiveEntry> removed;
  {
    std::lock_guard lock(leases.live_mutex);
    auto found = leases.live_by_label.find(label);
    if (found == leases.live_by_label.end()) return false;
    // Moved out so that the document can be recorded after the live lock is released; the two
    // locks are not held together.
    removed = std::move(found->second);
    leases.live_by_label.erase(found);
  }
  if (removed->doc) {
    std::lock_guard lock(leases.ended_mutex);
    auto& ended = leases.ended_by_label[label];
    ended.push_back(*removed->doc);
    while (ended.size() > kEndedDocsKept) ended.pop_front();
  }
  return true;
}

}  // namespace zov::windows
