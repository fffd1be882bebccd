/*
 * Translates between window labels and the kinds of window they stand for. window_kind_of is the
 * one parser, and the label tests at the end rely on it, so a label it can't read is neither a
 * desk nor a block.
 */
#include "windows/labels.h"

namespace zov::windows {

namespace {

bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// An unsigned 8-bit decimal: optional "+", one or more digits (leading zeros allowed), at most 255.
std::optional<std::uint8_t> parse_u8(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after every digit, so the value can't overflow however long the text is: "256" stops
    // at 25 * 10 + 6, while "+012" gives 12.
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace

bool is_block_id(std::string_view text) {
  // "a1" passes, while "1a" and "A1" fail on their first character.
  if (text.empty() || text.size() > kBlockIdMax || !is_lower(text.front())) return false;
  for (char c : text.substr(1)) {
    if (!is_lower(c) && !is_digit(c)) return false;
  }
  return true;
}

std::optional<WindowKind> window_kind_of(std::string_view label) {
  if (label.size() == kMainLabel.size()) {
    if (label == kMainLabel) return WindowKind{MainKind{}};
    return std::nullopt;
  }
  if (label.size() < 5) return std::nullopt;
  if (label.starts_with(kDeskPrefix)) {
    auto n = parse_u8(label.substr(kDeskPrefix.size()));
    // Several spellings give one number, as "2", "02" and "+2" do, but label_of writes only the
    // plain one.
    if (n && *n >= kFirstDesk && *n <= kLastDesk) return WindowKind{DeskKind{*n}};
    return std::nullopt;
  }
  if (label.starts_with(kBlockPrefix)) {
    auto id = label.substr(kBlockPrefix.size());
    if (is_block_id(id)) return WindowKind{BlockKind{std::string(id)}};
  }
  return std::nullopt;
}

std::string label_of(const WindowKind& kind) {
  if (is_main(kind)) return std::string(kMainLabel);
  if (auto* desk = std::get_if<DeskKind>(&kind)) return std::string(kDeskPrefix) + std::to_string(desk->number);
  // std::get throws for any other kind, so a kind added to WindowKind needs its own branch above.
  return std::string(kBlockPrefix) + std::get<BlockKind>(kind).id;
}

bool is_desk_window_label(std::string_view label) {
  auto kind = window_kind_of(label);
  return kind && is_desk_window(*kind);
}

bool is_block_label(std::string_view label) {
  auto kind = window_kind_of(label);
  return kind && is_block(*kind);
}

}  // namespace zov::windows
