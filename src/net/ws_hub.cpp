#include "net/ws_hub.h"

#include <utility>

namespace zov::net {

void close_every_socket(WsHub& hub) {
  std::map<std::uint64_t, WsSocket> taken;
  std::lock_guard lock(hub.mutex);
  taken.swap(hub.sockets);
}

void close_window_sockets(WsHub& hub, const std::string& label) {
  std::lock_guard lock(hub.mutex);
  std::erase_if(hub.sockets, [&](const auto& entry) { return entry.second.owner == label; });
}

}  // namespace zov::net
