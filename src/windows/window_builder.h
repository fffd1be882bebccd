#pragma once
// The one recipe every shell window is built from: settings by kind, the bridge as the initialization
// script, and the four page handlers. Any thread (the framework builds on the main thread).
#include <cstddef>
#include <string>
#include <string_view>

#include "base/url.h"
#include "runtime/app.h"
#include "windows/labels.h"

namespace zov::windows {

inline constexpr std::string_view kDefaultTitle = "ZOV";
inline constexpr std::size_t kTitleLimit = 80;
inline constexpr runtime::Rgba kBackground{6, 5, 12, 255};
inline constexpr runtime::Size kDeskSize{1440, 900};
inline constexpr runtime::Size kDeskMinSize{960, 600};
inline constexpr runtime::Size kBlockSize{720, 560};
inline constexpr runtime::Size kBlockMinSize{360, 300};
// The smallest size a page may ask for.
inline constexpr runtime::Size kRequestMinSize{360, 300};
inline constexpr std::string_view kPopoutPath = "/desk/popout";

runtime::WindowBuilder window_builder(runtime::App& app, const WindowKind& kind, runtime::WindowUrl address);

// The local start page, handed the target in its start parameter (form-urlencoded bytes).
runtime::WindowUrl shell_page_url(std::string_view target);

// /desk/popout, or a two-byte locale before it (/es/desk/popout).
bool is_popout_path(const base::Url& url);

void on_title_change(runtime::Window& window, const std::string& title);

// Control characters dropped (a run between kept characters becomes one space), trimmed, cut to
// `limit` code points; may be empty.
std::string title_text(std::string_view text, std::size_t limit);

}  // namespace zov::windows
