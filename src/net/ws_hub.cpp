#include "net/ws_hub.h"

#include <utility>

namespace zov::net {

void close_every_socket(WsHub& hub) {
  std::map<std::uint64_t, WsSocket> taken;
  std::lock_guard lock(hub.mutex);
  taken.swap(hub.sockets);
}

}  // namespace zov::net
