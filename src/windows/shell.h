#pragma once
// The window registry: the desk's start address and origin, the layout file, the label sets that keep
// two windows from sharing a label, the layout lock, the vault-on flag and the quitting flag.
//
// One value lives in managed state from the setup step to exit; it is reached from the main thread,
// the async runtime's workers and the short close threads. Lock order: reserved labels before closing
// labels; the layout lock before closing labels. The fixed fields need no lock.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/url.h"
#include "runtime/clock.h"
#include "windows/labels.h"

namespace zov::runtime {
class App;
}

namespace zov::windows {

struct ShellSettings {
  base::Url start_address;  // https, the desk origin, /desk?desktop=1
  std::string desk_origin;  // ASCII serialization of the start address's origin
  std::optional<std::filesystem::path> layout_file;
  bool vault_on = false;
  std::shared_ptr<runtime::Clock> clock;  // the system's monotonic clock when none
};

class Shell {
 public:
  explicit Shell(ShellSettings settings);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  const base::Url& start_address() const { return start_address_; }
  const std::string& desk_origin() const { return desk_origin_; }
  const std::optional<std::filesystem::path>& layout_file() const { return layout_file_; }
  bool vault_on() const { return vault_on_; }
  std::chrono::steady_clock::time_point now() const { return clock_->now(); }

  // Closing labels: windows a close has condemned and whose destruction has not finished.
  // True when the label was newly inserted.
  bool add_closing(const std::string& label);
  void remove_closing(const std::string& label);
  bool is_closing(const std::string& label) const;
  std::set<std::string, std::less<>> closing_copy() const;

  bool is_reserved(const std::string& label) const;
  // Reserved labels that are block labels (the new-window rule's count).
  std::size_t reserved_block_count() const;

  // Makes collecting and writing the layout one step; take it before any closing-labels access.
  std::unique_lock<std::mutex> lock_layout() { return std::unique_lock<std::mutex>(layout_mutex_); }

  // Set once, under the layout lock, by the last save; never cleared.
  bool quitting() const { return quitting_.load(); }
  // Sets the flag and returns its old value.
  bool set_quitting() { return quitting_.exchange(true); }

 private:
  friend bool reserve_label(Shell& shell, runtime::App& app, const std::string& label);
  friend void release_label(Shell& shell, const std::string& label);
  friend void open_in_browser(runtime::App& app, const std::string& url);

  const base::Url start_address_;
  const std::string desk_origin_;
  const std::optional<std::filesystem::path> layout_file_;
  const bool vault_on_;
  const std::shared_ptr<runtime::Clock> clock_;

  std::mutex browser_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_browser_opening_;
  mutable std::mutex closing_mutex_;
  std::set<std::string, std::less<>> closing_;
  mutable std::mutex reserved_mutex_;
  std::set<std::string, std::less<>> reserved_;
  std::mutex layout_mutex_;
  std::atomic<bool> quitting_{false};
};

// Reserves the label for the caller's build: false when it is reserved, closing, or a window has it.
// The caller must release_label once the build has ended, whatever its outcome.
bool reserve_label(Shell& shell, runtime::App& app, const std::string& label);
void release_label(Shell& shell, const std::string& label);
// The lowest desk number from first to last whose label could be reserved (and is now reserved).
std::optional<WindowKind> next_desk_label(Shell& shell, runtime::App& app, std::uint8_t first = kFirstDesk,
                                          std::uint8_t last = kLastDesk);

}  // namespace zov::windows
