#include "windows/page_load.h"

#include "net/ws_hub.h"
#include "runtime/app.h"

namespace zov::windows {

void on_page_load(runtime::Window& window, runtime::PageLoad event, const std::string& url) {
  (void)url;
  // Only a new document matters; the finished event is ignored.
  if (event != runtime::PageLoad::Started) return;
  // The new document did not open the old one's sockets.
  if (auto hub = window.app().try_state<net::WsHub>()) net::close_window_sockets(*hub, window.label());
}

}  // namespace zov::windows
