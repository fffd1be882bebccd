#pragma once
// Away mode: the windows leave the screen while the pages keep driving their bots, and come back from
// the tray or a second launch. All of it runs on the main thread.
//
// The away state's flag changes only by atomic exchange and its counter only by atomic increment, so
// the away watcher reads both without a lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zov::runtime {
class App;
class Window;
}  // namespace zov::runtime

namespace zov::windows {

struct Away {
  std::atomic<bool> away{false};
  std::atomic<std::uint64_t> period{0};
  std::mutex minimised_mutex;
  std::set<std::string> minimised;  // labels of the windows that were minimised when the app went away
  // Held by the away watcher while it hands its exit to the main thread, and by the run's end, so no
  // watcher reaches the application once its loop is over.
  std::mutex watch_mutex;
};

// What away mode needs from the shell core, which owns the ways the application ends.
struct AwayHooks {
  std::function<void(runtime::App&)> save_layout;                        // the last save before an exit
  std::function<void(runtime::App&, std::uint64_t period)> start_watch;  // the away watcher of a new period
};

inline constexpr std::string_view kPagehideScript =
    "window.dispatchEvent(new PageTransitionEvent('pagehide', { persisted: false }))";

// The close of "main" was refused and the away flag turned on: layout kept, windows off the screen
// (hidden beside a tray icon, minimised without one), the away note shown, a watcher started.
void go_away(runtime::App& app, const AwayHooks& hooks);
// Ends the away period and brings every window back; a window minimised before stays minimised.
// When not away, brings "main" forward.
void come_back(runtime::App& app);
// Every window off the screen: hidden only while the tray icon is visible, so there is always a way
// back; minimised otherwise. A window that stays on the screen does not stop the others.
void put_windows_away(runtime::App& app);
// collect_layout and write_layout, then the window-state file for every window. The caller holds the
// layout lock.
void save_layout_and_places(runtime::App& app);
// The synthetic pagehide a window gets before the shell closes it; not awaited.
base::Result<void> send_pagehide(const runtime::Window& window);

}  // namespace zov::windows
