#pragma once
// Whole-file writes that a crash cannot tear, and bounded whole-file reads.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zov::base {

// Settings files larger than this are treated as absent.
inline constexpr std::size_t kSettingsFileLimit = 16384;

// The temporary file of an atomic write: the file name's extension replaced by
// "json.next" (layout.json -> layout.json.next); a name without one gets ".json.next".
std::filesystem::path temp_path_for(const std::filesystem::path& path);

// Creates the missing parent directories, writes `contents` whole to temp_path_for(path)
// (made afresh with mode 0600: a leftover or a link there is removed first, never followed),
// flushes it to disk, renames it over `path` and flushes the directory. On failure the
// old file is untouched; a temporary file already written stays (the next write replaces
// it). Error texts name the failed step and the system's reason, e.g.
// "open layout.json.next: Is a directory".
Result<void> write_file_atomically(const std::filesystem::path& path, std::string_view contents);

// The whole content of a regular file of at most `max_bytes` bytes; absent when the
// file is missing, unreadable, not a regular file or larger.
std::optional<std::string> read_file_bounded(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace zov::base
