#pragma once
// The tray icon while the application is away: its menu, its words (the pages' own, from their live
// reports) and the stop-all broadcast. Main thread, but for the pure orderings.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "windows/away.h"
#include "windows/leases.h"

namespace zov::runtime {
class App;
class TrayIcon;
}  // namespace zov::runtime

namespace zov::windows {

inline constexpr std::string_view kTrayId = "zov-bots";
inline constexpr std::string_view kOpenItem = "zov-open";
inline constexpr std::string_view kStopAllItem = "zov-stop-all";
inline constexpr std::string_view kQuitItem = "zov-quit";
inline constexpr std::string_view kStopAllEvent = "zov-desktop-stop-all";

// The menu's items as built, with the word each one shows (0 open, 1 stopAll, 2 quit); put in place
// with the first icon and kept to the end of the run.
struct TrayItem {
  std::size_t word = 0;
  std::string id;
};
struct TrayItems {
  std::vector<TrayItem> items;
};

// The menu entries in menu order: id and the member of Words it shows.
struct TrayEntry {
  std::string_view id;
  std::string Words::*word;
};
inline const std::vector<TrayEntry> kTrayEntries{
    {kOpenItem, &Words::open}, {kStopAllItem, &Words::stopAll}, {kQuitItem, &Words::quit}};

// The tray icon "zov-bots", or none when it was never built.
std::shared_ptr<runtime::TrayIcon> find_bots_tray(runtime::App& app);

// While away, the tray's tooltip follows the words now in force; otherwise nothing.
void refresh_tray(runtime::App& app);

// The words of the first live report (a live one before a stale one, "main" before the others, then
// by label), or the default words when there is no report.
Words tray_words_now(Leases& leases, TimePoint now);
bool live_entry_order(TimePoint now, const std::pair<const std::string, LiveEntry>& a,
                      const std::pair<const std::string, LiveEntry>& b);

// A word as a menu text: every "&" doubled, so none reads as a mnemonic mark.
std::string menu_text(std::string_view word);

void on_tray_menu(runtime::App& app, const AwayHooks& hooks, const std::string& id);
// "main" first, then by byte order.
bool stop_all_label_order(std::string_view a, std::string_view b);
// The stop-all event into every desk window that reports bots ("main" alone when none does).
void stop_all(runtime::App& app);

}  // namespace zov::windows
