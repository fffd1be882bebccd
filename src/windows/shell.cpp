/*
 * Keeps the label sets that decide whether a new window may take a label, with a mutex for each
 * set. An opener reserves a label, builds, then releases it, and a close holds its label in the
 * closing set meanwhile. A label is free when it is in neither set and no window has it.
 */
#include "windows/shell.h"

#include "runtime/app.h"

namespace zov::windows {

Shell::Shell(ShellSettings settings)
    : start_address_(std::move(settings.start_address)),
      desk_origin_(std::move(settings.desk_origin)),
      layout_file_(std::move(settings.layout_file)),
      vault_on_(settings.vault_on),
      clock_(settings.clock ? std::move(settings.clock) : runtime::steady_clock()) {}

// Of two closes racing for one label, the first gets true and the other false.
bool Shell::add_closing(const std::string& label) {
  std::lock_guard lock(closing_mutex_);
  return closing_.insert(label).second;
}

void Shell::remove_closing(const std::string& label) {
  std::lock_guard lock(closing_mutex_);
  closing_.erase(label);
}

bool Shell::is_closing(const std::string& label) const {
  std::lock_guard lock(closing_mutex_);
  return closing_.contains(label);
}

std::set<std::string, std::less<>> Shell::closing_copy() const {
  std::lock_guard lock(closing_mutex_);
  return closing_;
}

bool Shell::is_reserved(const std::string& label) const {
  std::lock_guard lock(reserved_mutex_);
  return reserved_.contains(label);
}

std::size_t Shell::reserved_block_count() const {
  std::lock_guard lock(reserved_mutex_);
  std::size_t n = 0;
  for (const auto& label : reserved_) n += is_block_label(label) ? 1 : 0;
  return n;
}

bool reserve_label(Shell& shell, runtime::App& app, const std::string& label) {
  // The window lookup happens under both locks so no other reservation can slip in between.
  std::lock_guard reserved(shell.reserved_mutex_);
  // Taken second, as the lock order demands; the reverse order elsewhere could deadlock.
  std::lock_guard closing(shell.closing_mutex_);
  if (shell.reserved_.contains(label) || shell.closing_.contains(label)) return false;
  if (app.window(label)) return false;
  shell.reserved_.insert(label);
  return true;
}

void release_label(Shell& shell, const std::string& label) {
  std::lock_guard lock(shell.reserved_mutex_);
  shell.reserved_.erase(label);
}

// The counter is wider than the bounds, so a last of 255 ends the loop at 256 instead of wrapping
// to 0. Numbers in use are skipped, and none free gives nullopt.
std::optional<WindowKind> next_desk_label(Shell& shell, runtime::App& app, std::uint8_t first, std::uint8_t last) {
  for (unsigned n = first; n <= last; ++n) {
    WindowKind kind = DeskKind{static_cast<std::uint8_t>(n)};
    if (reserve_label(shell, app, label_of(kind))) return kind;
  }
  return std::nullopt;
}

}  // namespace zov::windows
