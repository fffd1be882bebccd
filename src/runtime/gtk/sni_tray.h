#pragma once
// A tray icon of our own on the StatusNotifierItem protocol over the session bus: a left click reaches
// the program through Activate, the menu is served with libdbusmenu. Where no StatusNotifierWatcher
// runs there is no tray, and making or showing one fails with a text that says so. Main thread only.
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "runtime/backend.h"

namespace zov::runtime::gtk {

inline constexpr const char* no_tray_text = "no tray on this desktop: no StatusNotifierWatcher on the session bus";

// A menu text as the tray shows it: "&&" stands for one "&", a lone "&" marks a mnemonic (dropped),
// and "_" is kept as itself.
std::string menu_label(const std::string& text);

// The icon as StatusNotifierItem carries it: 32-bit ARGB pixels, each in network byte order.
std::string argb_pixels(const Icon& icon);

class SniTray {
 public:
  using Click = std::function<void()>;
  using Menu = std::function<void(const std::string& item_id)>;

  // Made hidden; set_visible(true) puts it on the tray.
  static base::Result<std::unique_ptr<SniTray>> create(const TraySpec& spec, Click on_click, Menu on_menu);
  ~SniTray();
  SniTray(const SniTray&) = delete;
  SniTray& operator=(const SniTray&) = delete;

  void set_tooltip(const std::string& text);
  base::Result<void> set_visible(bool visible);
  // Meant to show and taken by the tray that runs now (a tray that went away took the icon with it).
  bool is_visible() const;
  base::Result<void> set_item_text(const std::string& item_id, const std::string& text);

  struct State;

 private:
  explicit SniTray(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace zov::runtime::gtk
