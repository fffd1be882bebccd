#pragma once
// Makes the running executable the desktop's handler of a URL scheme: a desktop entry in the user's
// applications directory, set as the default for x-scheme-handler/<scheme>.
#include <filesystem>
#include <string>

#include "base/result.h"

namespace zov::runtime::gtk {

// The Exec line's program: quoted as the desktop entry format asks, so any path runs as itself.
std::string exec_quoted(const std::string& path);

// The Exec line's value: the program and the address it is given.
std::string exec_line(const std::string& exe);

// The desktop entry's text for the executable and scheme.
std::string desktop_entry_text(const std::string& exe, const std::string& name, const std::string& scheme);

// Where a scheme handler is written: the program, the user's data directory (its applications/ gets the
// entry) and configuration directory (its mimeapps.list gets the default).
struct HandlerPlaces {
  std::string exe;
  std::filesystem::path data_dir;
  std::filesystem::path config_dir;
};

// `name` is the application's name the entry shows.
base::Result<void> register_scheme_handler(const HandlerPlaces& places, const std::string& app_id,
                                           const std::string& name, const std::string& scheme);

// The same for /proc/self/exe, $XDG_DATA_HOME and $XDG_CONFIG_HOME.
base::Result<void> register_scheme_handler(const std::string& app_id, const std::string& name,
                                           const std::string& scheme);

}  // namespace zov::runtime::gtk
