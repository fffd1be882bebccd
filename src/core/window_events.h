#pragma once
// What happens when a window is asked to close or is destroyed, the away watcher, and the ways the
// application ends: every ending saves the layout exactly once and exits with code 0.
//
// Threads: the listener, the run-event callback and close_or_stay run on the main thread; away_watch
// is the body of a thread of its own and hands its exit to the main thread.
#include <chrono>
#include <cstdint>

#include "runtime/app.h"
#include "windows/away.h"
#include "windows/leases.h"

namespace zov::core {

inline constexpr std::chrono::seconds kAwayCheck{15};
// Quiet time before the eighth quiet check in a row ends the application.
inline constexpr std::chrono::seconds kQuietBeforeExit{105};
inline constexpr std::chrono::milliseconds kCloseDelay{300};

// Bots of the reports less than a minute old, at most 999. Any thread.
std::uint32_t count_live_leases(windows::Leases& leases, windows::TimePoint now);

// The last save: sets the quitting flag, writes layout.json and the window-state file, once per run.
void save_layout(runtime::App& app);
// Ends the application after about two minutes away without a live bot.
void away_watch(runtime::App& app, std::uint64_t period);
void close_or_stay(runtime::App& app, std::uint64_t period);
// Starts away_watch on a thread of its own.
void start_away_watch(runtime::App& app, std::uint64_t period);
// What away mode calls back into.
windows::AwayHooks away_hooks();

void on_window_event(runtime::Window& window, runtime::WindowEvent& event);
void on_run_event(runtime::App& app, runtime::RunEvent event);

}  // namespace zov::core
