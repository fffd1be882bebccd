#pragma once
// Window labels: the three kinds of shell windows and the one classifier every subsystem uses.
// Pure functions; safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace zov::windows {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kDeskPrefix = "desk-";
inline constexpr std::string_view kBlockPrefix = "zov-window-";
inline constexpr std::size_t kBlockIdMax = 32;
inline constexpr std::uint8_t kFirstDesk = 2;
inline constexpr std::uint8_t kLastDesk = 4;

struct MainKind {
  bool operator==(const MainKind&) const = default;
};
struct DeskKind {
  std::uint8_t number = 0;  // 2, 3 or 4
  bool operator==(const DeskKind&) const = default;
};
struct BlockKind {
  std::string id;
  bool operator==(const BlockKind&) const = default;
};

using WindowKind = std::variant<MainKind, DeskKind, BlockKind>;

inline bool is_main(const WindowKind& k) { return std::holds_alternative<MainKind>(k); }
inline bool is_desk(const WindowKind& k) { return std::holds_alternative<DeskKind>(k); }
inline bool is_block(const WindowKind& k) { return std::holds_alternative<BlockKind>(k); }
// Main and secondary desks together are the desk windows.
inline bool is_desk_window(const WindowKind& k) { return is_main(k) || is_desk(k); }

// 1 to 32 characters: a lower-case ASCII letter, then lower-case letters or digits.
bool is_block_id(std::string_view text);

// None for a label of no kind of this application. Byte for byte and case-sensitive.
std::optional<WindowKind> window_kind_of(std::string_view label);

// The canonical label (desk-03 classifies as desk 3 and maps back to desk-3).
std::string label_of(const WindowKind& kind);

// Shorthands over window_kind_of.
bool is_desk_window_label(std::string_view label);
bool is_block_label(std::string_view label);

}  // namespace zov::windows
