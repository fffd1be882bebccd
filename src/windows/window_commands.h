#pragma once
// The page commands that open and close windows. zov_new_desk runs as a task on a worker; the two
// close commands run on the main thread and leave the destroy to a short thread of their own.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zov::runtime {
class App;
}

namespace zov::windows {

inline constexpr std::string_view kOnlyDeskOpensDesk = "only a desk opens a desk";
inline constexpr std::string_view kCompanionPathPrefix = "companion window path must stay on ";
inline constexpr std::string_view kOnlySecondaryDeskCloses = "only a secondary desk window closes itself";
inline constexpr std::string_view kOnlyBlockCloses = "only a block's window closes itself";

// Opens one more desk window, or brings back a secondary desk already on the path when reuse is set.
base::Result<void> zov_new_desk(runtime::App& app, const std::string& caller, std::optional<std::string> path,
                                std::optional<bool> reuse);
base::Result<void> zov_close_desk(runtime::App& app, const std::string& caller);
base::Result<void> zov_close_block(runtime::App& app, const std::string& caller);

// The close step: after the delay, destroys the labelled window (on the main thread, no close request;
// a failure is ignored), then takes the label out of the closing labels. The body of a short thread.
void close_window_on_main(runtime::App& app, const std::string& label, std::chrono::milliseconds delay);
// Starts close_window_on_main on a thread of its own; failing to start one ends the process.
void start_close_thread(runtime::App& app, const std::string& label, std::chrono::milliseconds delay);

}  // namespace zov::windows
