#include "windows/page_load.h"

#include "net/ws_hub.h"
#include "runtime/app.h"
#include "windows/leases.h"
#include "windows/tray.h"

namespace zov::windows {

void on_page_load(runtime::Window& window, runtime::PageLoad event, const std::string&) {
  // Only a new document matters; the finished event is ignored.
  if (event != runtime::PageLoad::Started) return;
  runtime::App& app = window.app();
  // The sockets and the live report belonged to the document that ended; the leases stay, so the
  // reloaded page gets the same ones back.
  if (auto hub = app.try_state<net::WsHub>()) net::close_window_sockets(*hub, window.label());
  auto leases = app.try_state<Leases>();
  if (leases && end_live_report(*leases, window.label())) refresh_tray(app);
}

}  // namespace zov::windows
