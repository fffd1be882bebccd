/*
 * Takes the windows off the screen while the application keeps running, and brings them back.
 * go_away saves the layout, notes which windows were already minimised, shows the tray icon, puts
 * the windows away and starts a watcher; come_back undoes this from the noted labels. The two
 * share the Away state, whose period counter moves on at both ends of an absence. Most failures on
 * the way are reported and passed over, so one refused step does not stop the rest.
 */
#include "windows/away.h"

#include "runtime/app.h"
#include "windows/labels.h"
#include "windows/layout.h"
#include "windows/leases.h"
#include "windows/report.h"
#include "windows/shell.h"
#include "windows/tray.h"

namespace zov::windows {

namespace {

constexpr std::string_view kPlacesNotKept = "where the windows stood was not kept";
constexpr std::string_view kNoTray = "no tray on this system";
constexpr std::string_view kTrayHidden = "the tray did not show";
constexpr std::string_view kMinimisedInstead = "; the windows are minimised instead";
constexpr std::string_view kWindowStayed = "a window stayed on the screen";
constexpr std::string_view kNoteNotShown = "the note was not shown";

std::set<std::string> minimised_labels(runtime::App& app) {
  std::set<std::string> out;
  for (const auto& window : app.windows()) {
    // A window whose state can't be read counts as not minimised, so come_back will restore it.
    auto minimised = window->is_minimized();
    if (minimised && *minimised) out.insert(window->label());
  }
  return out;
}

std::vector<runtime::MenuItem> menu_items(const Words& words) {
  std::vector<runtime::MenuItem> out;
  for (const auto& entry : kTrayEntries) out.push_back({std::string(entry.id), menu_text(words.*entry.word), true});
  return out;
}

// The icon as first built, its items kept for later periods. None (with the line) when there is no tray.
std::shared_ptr<runtime::TrayIcon> build_bots_tray(runtime::App& app, const AwayHooks& hooks, const Words& words) {
  runtime::TrayBuilder builder;
  builder.id = std::string(kTrayId);
  builder.tooltip = words.running;
  builder.menu = menu_items(words);
  builder.icon = app.default_icon();
  builder.menu_on_left_click = false;
  // The hooks are captured by copy, because the icon's handlers outlive this call and the
  // reference passed in.
  builder.on_menu = [hooks](runtime::App& a, const std::string& id) { on_tray_menu(a, hooks, id); };
  builder.on_click = [](runtime::App& a) { come_back(a); };
  auto built = app.build_tray(std::move(builder));
  if (!built) {
    report_failure(kNoTray, built.error(), kMinimisedInstead);
    return nullptr;
  }
  // Each item keeps its index into kTrayEntries, so show_bots_tray can look up its word again. The
  // list is registered once, even if the icon is built again.
  if (!app.try_state<TrayItems>()) {
    auto items = std::make_shared<TrayItems>();
    for (std::size_t i = 0; i < kTrayEntries.size(); ++i) items->items.push_back({i, std::string(kTrayEntries[i].id)});
    app.manage<TrayItems>(std::move(items));
  }
  return std::move(built).value();
}

// The words in force on the icon, then the icon shown (a line when it did not show).
void show_bots_tray(runtime::App& app, const runtime::TrayIcon& tray, const Words& words) {
  if (auto items = app.try_state<TrayItems>()) {
    for (const auto& item : items->items) {
      if (item.word < kTrayEntries.size())
        (void)tray.set_item_text(item.id, menu_text(words.*kTrayEntries[item.word].word));
    }
  }
  (void)tray.set_tooltip(words.running);
  auto shown = tray.set_visible(true);
  if (!shown) report_failure(kTrayHidden, shown.error(), kMinimisedInstead);
}

// An icon that is missing or can't tell its state counts as not visible, which makes
// put_windows_away minimise instead of hide.
bool tray_visible(runtime::App& app) {
  auto tray = find_bots_tray(app);
  if (!tray) return false;
  auto visible = tray->is_visible();
  return visible && *visible;
}

}  // namespace

void save_layout_and_places(runtime::App& app) {
  write_layout(app.state<Shell>(), collect_layout(app));
  auto saved = app.save_window_state(runtime::StateFlags{});
  if (!saved) report_failure(kPlacesNotKept, saved.error());
}

void put_windows_away(runtime::App& app) {
  // Asked once, before the loop, so that all windows leave in the same way.
  const bool hide = tray_visible(app);
  for (const auto& window : app.windows()) {
    auto done = hide ? window->hide() : window->minimize();
    if (!done) report_failure(kWindowStayed, done.error());
  }
}

// The caller turns the away flag on beforehand. Without it, come_back would take its short path
// and leave the icon and the noted labels as they are.
void go_away(runtime::App& app, const AwayHooks& hooks) {
  Away& away = app.state<Away>();
  {
    Shell& shell = app.state<Shell>();
    auto lock = shell.lock_layout();
    // Once the application is quitting, the layout already kept is not overwritten.
    if (!shell.quitting()) save_layout_and_places(app);
  }
  {
    // Has to come before put_windows_away: without a tray that call minimises every window, and
    // come_back would then leave all but "main" minimised.
    auto minimised = minimised_labels(app);
    std::lock_guard lock(away.minimised_mutex);
    away.minimised = std::move(minimised);
  }
  const Words words = tray_words_now(app.state<Leases>(), app.clock().now());

  auto tray = find_bots_tray(app);
  if (!tray) tray = build_bots_tray(app, hooks, words);
  // The icon must be shown before the windows go, since put_windows_away hides them only if it
  // finds the icon visible.
  if (tray) show_bots_tray(app, *tray, words);
  put_windows_away(app);

  auto shown = app.notify(words.awayTitle, words.awayBody);
  if (!shown) report_failure(kNoteNotShown, shown.error());

  // From 0, going away makes this 1 and coming back makes it 2, so a watcher given period 1 can
  // tell that its absence is over.
  const std::uint64_t period = ++away.period;
  if (hooks.start_watch) hooks.start_watch(app, period);
}

void come_back(runtime::App& app) {
  Away& away = app.state<Away>();
  // The exchange lets one caller end the period; a second call right after it only brings "main"
  // forward.
  if (!away.away.exchange(false)) {
    if (auto main = app.window(kMainLabel)) {
      (void)main->unminimize();
      (void)main->show();
      (void)main->focus();
    }
    return;
  }
  ++away.period;
  if (auto tray = find_bots_tray(app)) (void)tray->set_visible(false);
  std::set<std::string> minimised;
  {
    std::lock_guard lock(away.minimised_mutex);
    // The swap empties the shared set as it takes the labels, so none carry over to the next
    // absence.
    minimised.swap(away.minimised);
  }
  for (const auto& window : app.windows()) {
    const bool main = window->label() == kMainLabel;
    // "main" is left out, so it is restored and focused even if it was minimised before.
    if (!main && minimised.contains(window->label())) {
      (void)window->show();
      auto still = window->is_minimized();
      // Showing may have restored the window, so it is minimised again only when it reports that
      // it is not.
      if (still && !*still) (void)window->minimize();
      continue;
    }
    (void)window->unminimize();
    (void)window->show();
    if (main) (void)window->focus();
  }
}

base::Result<void> send_pagehide(const runtime::Window& window) { return window.eval(std::string(kPagehideScript)); }

}  // namespace zov::windows
