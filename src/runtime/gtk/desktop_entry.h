#pragma once
// Makes the running executable the desktop's handler of a URL scheme: a desktop entry in the user's
// applications directory, set as the default for x-scheme-handler/<scheme>.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace zov::runtime::gtk {

// The Exec line's program: quoted as the desktop entry format asks, so any path runs as itself.
std::string exec_quoted(const std::string& path);

// The desktop entry's text for the executable and scheme.
std::string desktop_entry_text(const std::string& exe, const std::string& scheme);

// Writes $XDG_DATA_HOME/applications/<app_id>.desktop for /proc/self/exe and makes it the default.
base::Result<void> register_scheme_handler(const std::string& app_id, const std::string& scheme);

}  // namespace zov::runtime::gtk
