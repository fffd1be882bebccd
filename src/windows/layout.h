#pragma once
// layout.json: which secondary desk windows and block windows were open and on which desk page, so the
// next start reopens them. "main" is never kept; sizes and positions are the window-state file's.
//
// Saves run on the main thread under the layout lock (a save from a worker is handed there), so two
// saves never interleave and the last one's record stays in the file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace zov::runtime {
class App;
}

namespace zov::windows {

class Shell;

inline constexpr std::uint32_t kLayoutVersion = 1;
inline constexpr std::size_t kKeptPathMax = 512;
inline constexpr std::size_t kMaxKeptDesks = 3;
inline constexpr std::size_t kMaxKeptBlocks = 8;

struct Kept {
  std::string label;
  std::string path;  // path, then "?" and the query when the address has one
  bool operator==(const Kept&) const = default;
};

struct Layout {
  std::uint32_t v = kLayoutVersion;
  std::vector<Kept> desks;
  std::vector<Kept> blocks;
  bool operator==(const Layout&) const = default;
};

// Collects and writes the layout under the layout lock, unless the quitting flag is set.
void keep_layout(runtime::App& app, const std::optional<std::string>& leaving = std::nullopt);
// The record of the windows open now, without the leaving window and those closing.
Layout collect_layout(runtime::App& app, const std::optional<std::string>& leaving = std::nullopt);
// The rules shared by writer and reader: valid labels, paths that stay on the origin, no label twice,
// at most 3 desks and 8 blocks. Keeps the input order.
Layout normalize_layout(const std::vector<Kept>& desks, const std::vector<Kept>& blocks, const Shell& shell);
// Compact JSON in the file's member order.
std::string layout_json(const Layout& layout);
// Reads a layout file's text by the reader's parse rules (no cleaning).
base::Result<Layout> parse_layout(std::string_view text);
// Atomic write of layout.json; failures go to standard error.
void write_layout(const Shell& shell, const Layout& layout);
// The cleaned layout to reopen; empty for a missing, unreadable, oversized, damaged or foreign file.
Layout load_layout(const Shell& shell);

}  // namespace zov::windows
