#pragma once
// Where a window may go and what a request for a new window does. Windows show only desk-origin pages,
// the local start page on its way to the desk, and about:blank; foreign https links go to the system
// browser; new-window requests never get the engine's own window: the shell opens desk or block windows
// itself, from tasks on the async runtime.
//
// The handlers run on the main thread; the tasks they start run on the runtime's workers.
#include <optional>
#include <string>
#include <string_view>

#include "base/url.h"
#include "runtime/types.h"
#include "windows/labels.h"

namespace zov::runtime {
class App;
class Window;
}  // namespace zov::runtime

namespace zov::windows {

class Shell;

inline constexpr std::string_view kBlockPath = "/window";
inline constexpr std::size_t kMarketMax = 64;
inline constexpr std::size_t kMaxBlockWindows = 8;

bool same_origin(std::string_view desk_origin, const base::Url& url);
// The path joined onto the start address; none unless it starts with "/" (not "//") and stays on the origin.
std::optional<base::Url> join_on_origin(const Shell& shell, std::string_view path);
// The block id of a block window address (/window?market=…&id=…), or none.
std::optional<std::string> block_id_of(std::string_view desk_origin, const base::Url& url);
// A copy of the URL when the system browser may open it: https, a host, off the origin, no credentials.
std::optional<base::Url> external_link_of(std::string_view desk_origin, const base::Url& url);
bool may_navigate(std::string_view desk_origin, std::string_view url);

// The navigation handler every window carries.
bool on_navigation(runtime::App& app, const std::string& url);
// The new-window handler: always refuses the engine's window; may reserve a label and start a task.
void on_new_window(runtime::App& app, const WindowKind& asking, const std::string& url,
                   const runtime::NewWindowFeatures& features);
// At most one opening a second; the lock is held across the opener call.
void open_in_browser(runtime::App& app, const std::string& url);

}  // namespace zov::windows
