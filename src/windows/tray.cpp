/*
 * Turns the pages' live reports into the tray's tooltip and carries the tray menu's choices back
 * to the application. The reports are shared through Leases and read under its live mutex, which
 * is let go before a script is sent to a window. Two orderings, both putting the main window
 * first, make the choice of words and the broadcast order repeatable.
 */
#include "windows/tray.h"

#include <algorithm>

#include "runtime/app.h"
#include "windows/labels.h"
#include "windows/report.h"

namespace zov::windows {

namespace {

constexpr std::string_view kStopAllMissed = "\u00abStop all\u00bb did not reach ";

std::string stop_all_script() { return "window.dispatchEvent(new CustomEvent('" + std::string(kStopAllEvent) + "'))"; }

// The windows whose report says they drive bots, however old it is.
std::vector<std::string> driving_labels(Leases& leases) {
  std::vector<std::string> out;
  std::lock_guard lock(leases.live_mutex);
  for (const auto& [label, entry] : leases.live_by_label) {
    if (entry.count != 0) out.push_back(label);
  }
  return out;
}

}  // namespace

std::shared_ptr<runtime::TrayIcon> find_bots_tray(runtime::App& app) { return app.tray_by_id(kTrayId); }

void refresh_tray(runtime::App& app) {
  auto away = app.try_state<Away>();
  auto leases = app.try_state<Leases>();
  // Besides the away flag, both managed states must exist, so a call that comes before they are
  // set up does nothing.
  if (!away || !leases || !away->away.load()) return;
  auto tray = find_bots_tray(app);
  if (!tray) return;
  (void)tray->set_tooltip(tray_words_now(*leases, app.clock().now()).running);
}

// A strict order for min_element. Labels are unique map keys, so the last comparison settles what
// is left: a live "b" comes before a stale "main", but a live "main" comes before a live "a".
bool live_entry_order(TimePoint now, const std::pair<const std::string, LiveEntry>& a,
                      const std::pair<const std::string, LiveEntry>& b) {
  const bool a_live = is_live(a.second, now), b_live = is_live(b.second, now);
  if (a_live != b_live) return a_live;
  const bool a_main = a.first == kMainLabel, b_main = b.first == kMainLabel;
  if (a_main != b_main) return a_main;
  return a.first < b.first;
}

Words tray_words_now(Leases& leases, TimePoint now) {
  std::lock_guard lock(leases.live_mutex);
  const auto& live = leases.live_by_label;
  // The same `now` serves the whole search, so an entry cannot turn stale between two comparisons.
  // The words are copied out while the lock is held.
  auto first = std::min_element(live.begin(), live.end(),
                                [now](const auto& a, const auto& b) { return live_entry_order(now, a, b); });
  return first == live.end() ? default_words() : first->second.words;
}

// For example, "A&B" becomes "A&&B".
std::string menu_text(std::string_view word) {
  std::string out;
  for (char c : word) {
    if (c == '&') out.push_back('&');
    out.push_back(c);
  }
  return out;
}

bool stop_all_label_order(std::string_view a, std::string_view b) {
  const bool a_main = a == kMainLabel, b_main = b == kMainLabel;
  if (a_main != b_main) return a_main;
  return a < b;
}

void stop_all(runtime::App& app) {
  std::vector<std::string> labels = driving_labels(app.state<Leases>());
  std::sort(labels.begin(), labels.end(),
            [](const std::string& a, const std::string& b) { return stop_all_label_order(a, b); });
  if (labels.empty()) labels.emplace_back(kMainLabel);
  const std::string script = stop_all_script();
  // A window that is gone is skipped and a failed send is reported, so neither keeps the event
  // from the remaining windows.
  for (const auto& label : labels) {
    if (!is_desk_window_label(label)) continue;
    auto window = app.window(label);
    if (!window) continue;
    auto sent = window->eval(script);
    if (!sent) report_failure(std::string(kStopAllMissed) + label, sent.error());
  }
}

void on_tray_menu(runtime::App& app, const AwayHooks& hooks, const std::string& id) {
  if (id == kOpenItem) {
    come_back(app);
  } else if (id == kStopAllItem) {
    stop_all(app);
  } else if (id == kQuitItem) {
    // The layout is saved before the exit is asked for, while the windows can still be listed. The
    // hook may be empty.
    if (hooks.save_layout) hooks.save_layout(app);
    app.exit(0);
  }
}

}  // namespace zov::windows
