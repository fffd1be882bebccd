#pragma once
// The page commands that open and close windows. zov_new_desk runs as a task on a worker; the two
// close commands run on the main thread and leave the destroy to a short thread of their own.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zov::runtime {
class App;
class Window;
}  // namespace zov::runtime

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

// The close step: after the delay, destroys the window it was started for (on the main thread, no
// close request; a failure is ignored), then takes the label out of the closing labels. A window of the
// same label opened since is another window: it is left alone, and so is its closing label. The body
// of a short thread.
void close_window_on_main(runtime::App& app, const std::string& label, std::weak_ptr<runtime::Window> window,
                          std::chrono::milliseconds delay);
// Starts close_window_on_main for the window that has the label now (main thread); failing to start a
// thread ends the process.
void start_close_thread(runtime::App& app, const std::string& label, std::chrono::milliseconds delay);

}  // namespace zov::windows
