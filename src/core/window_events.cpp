/*
 * Decides whether a close request ends the application, hides it or closes one window, and clears
 * the state of a destroyed window. Closing the main window ends the application when it is
 * quitting or no lease is live; otherwise it goes away, with hooks to save and to start a watcher.
 * The watcher polls the leases on its own thread and hands the ending to the main thread, which
 * checks again. The away flag and the period show whether a watcher is still current, and the
 * shell's quitting flag keeps the layout save to one.
 */
#include "core/window_events.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "base/url.h"
#include "net/ws_hub.h"
#include "windows/labels.h"
#include "windows/layout.h"
#include "windows/report.h"
#include "windows/shell.h"
#include "windows/tray.h"
#include "windows/window_builder.h"
#include "windows/window_commands.h"

namespace zov::core {

namespace {

constexpr std::string_view kNoSelfClose = "the app did not close by itself";

void end_app(runtime::App& app) {
  // The save comes first and sets the quitting flag, so the save on ExitRequested finds it set and
  // writes nothing.
  save_layout(app);
  app.exit(0);
}

void close_main(runtime::App& app, runtime::WindowEvent& event) {
  auto& shell = app.state<windows::Shell>();
  const bool quitting = shell.quitting();
  if (quitting || count_live_leases(app.state<windows::Leases>(), app.clock().now()) == 0) {
    end_app(app);
    return;
  }
  event.prevent_close();
  if (app.state<windows::Away>().away.exchange(true)) {
    // Away already (the tray did not show and "main" was restored): only out of sight again.
    windows::put_windows_away(app);
    return;
  }
  windows::go_away(app, away_hooks());
}

// Blocks and pop-out desks get a pagehide and go 300 ms later; every other window closes at once.
bool closes_after_pagehide(const runtime::Window& window) {
  auto kind = windows::window_kind_of(window.label());
  if (!kind || windows::is_main(*kind)) return false;
  if (windows::is_block(*kind)) return true;
  auto address = window.url();
  if (!address) return false;
  auto url = base::Url::parse(*address);
  return url && windows::is_popout_path(*url);
}

void close_other(runtime::App& app, runtime::Window& window, runtime::WindowEvent& event) {
  auto& shell = app.state<windows::Shell>();
  // While quitting, a window closes without the pagehide delay, so it does not hold up the ending.
  if (shell.quitting()) return;
  auto own = app.window(window.label());
  if (!own || !closes_after_pagehide(*own)) return;
  // A second request for a window already closing goes ahead.
  if (!shell.add_closing(own->label())) return;
  (void)windows::send_pagehide(*own);
  windows::start_close_thread(app, own->label(), kCloseDelay);
  event.prevent_close();
}

void window_destroyed(runtime::App& app, const std::string& label) {
  if (auto hub = app.try_state<net::WsHub>()) net::close_window_sockets(*hub, label);
  if (auto leases = app.try_state<windows::Leases>()) {
    {
      // Each mutex is released before the next is taken, so no lock order arises here, and
      // keep_layout below runs with none of them held.
      std::lock_guard lock(leases->live_mutex);
      leases->live_by_label.erase(label);
    }
    {
      std::lock_guard lock(leases->ended_mutex);
      leases->ended_by_label.erase(label);
    }
    std::lock_guard lock(leases->lease_mutex);
    std::erase_if(leases->by_account, [&](const auto& entry) { return entry.second.label == label; });
  }
  if (label != windows::kMainLabel && app.try_state<windows::Shell>()) windows::keep_layout(app, label);
}

// The watcher's loop. It holds the state it reads, so a watcher still asleep when the application
// ends touches nothing of it.
void watch(runtime::App& app, std::shared_ptr<windows::Away> away, std::shared_ptr<windows::Leases> leases,
           std::shared_ptr<runtime::Clock> clock, std::uint64_t period) {
  // The period tells watchers apart: one started for period 4 stops once it is 5, even if the flag
  // is set again by then.
  auto current = [&] { return away->away.load() && away->period.load() == period; };
  std::chrono::seconds quiet{0};
  for (;;) {
    clock->sleep_for(kAwayCheck);
    if (!current()) return;
    if (count_live_leases(*leases, clock->now()) > 0) {
      quiet = std::chrono::seconds(0);
      continue;
    }
    // Tested before adding: seven quiet checks raise this from 0 to 105 s and the eighth gets
    // past, 8 x 15 = 120 s after the last live check.
    if (quiet < kQuietBeforeExit) {
      quiet += kAwayCheck;
      continue;
    }
    // The Exit event raises the period under this mutex, so either the hand-over is made before
    // that, or the second test fails and the application is not touched.
    std::lock_guard lock(away->watch_mutex);
    if (!current()) return;
    auto handed = app.run_on_main_thread([&app, period] { close_or_stay(app, period); });
    if (!handed) windows::report_failure(kNoSelfClose, handed.error());
    return;
  }
}

}  // namespace

std::uint32_t count_live_leases(windows::Leases& leases, windows::TimePoint now) {
  // Summed in 64 bits and capped before narrowing, so a large total cannot wrap: 600 and 500 make
  // 1100 and come back as 999.
  std::uint64_t sum = 0;
  std::lock_guard lock(leases.live_mutex);
  for (const auto& [_, entry] : leases.live_by_label) {
    if (windows::is_live(entry, now)) sum += entry.count;
  }
  return std::uint32_t(std::min<std::uint64_t>(sum, windows::kMostLiveBots));
}

void save_layout(runtime::App& app) {
  auto shell = app.try_state<windows::Shell>();
  if (!shell) return;
  auto lock = shell->lock_layout();
  if (shell->set_quitting()) return;
  windows::save_layout_and_places(app);
}

void away_watch(runtime::App& app, std::uint64_t period) {
  auto away = app.try_state<windows::Away>();
  auto leases = app.try_state<windows::Leases>();
  if (away && leases) watch(app, std::move(away), std::move(leases), app.shared_clock(), period);
}

void close_or_stay(runtime::App& app, std::uint64_t period) {
  auto& away = app.state<windows::Away>();
  // Time passes between the hand-over and this call: away mode may be over or a lease live again,
  // so both conditions are tested anew.
  if (!away.away.load() || away.period.load() != period) return;
  if (count_live_leases(app.state<windows::Leases>(), app.clock().now()) != 0) return;
  end_app(app);
}

void start_away_watch(runtime::App& app, std::uint64_t period) {
  auto away = app.try_state<windows::Away>();
  auto leases = app.try_state<windows::Leases>();
  if (!away || !leases) return;
  try {
    std::thread([&app, away = std::move(away), leases = std::move(leases), clock = app.shared_clock(), period] {
      watch(app, away, leases, clock, period);
    }).detach();
  } catch (const std::system_error& e) {
    // Without a watcher nothing here would end the hidden application once its leases run out.
    runtime::fatal(std::string("the away watcher did not start: ") + e.what());
  }
}

windows::AwayHooks away_hooks() { return windows::AwayHooks{&save_layout, &start_away_watch}; }

void on_window_event(runtime::Window& window, runtime::WindowEvent& event) {
  runtime::App& app = window.app();
  // Comes before the shell check, so sockets and leases are cleared even when there is no shell
  // state.
  if (event.kind == runtime::WindowEventKind::Destroyed) {
    window_destroyed(app, window.label());
    return;
  }
  if (!app.try_state<windows::Shell>()) return;
  if (window.label() == windows::kMainLabel) {
    close_main(app, event);
  } else {
    close_other(app, window, event);
  }
}

void on_run_event(runtime::App& app, runtime::RunEvent event) {
  if (event == runtime::RunEvent::ExitRequested) {
    save_layout(app);
  } else if (event == runtime::RunEvent::Exit) {
    // A watcher that wakes after this finds its period over.
    if (auto away = app.try_state<windows::Away>()) {
      std::lock_guard lock(away->watch_mutex);
      ++away->period;
    }
  }
}

}  // namespace zov::core
