#pragma once
// The socket hub's state: the sockets pages opened, by id.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace zov::net {

inline constexpr std::size_t kMaxSockets = 16;

struct WsSocket {
  std::string owner;  // the label of the window that opened it
};

struct WsHub {
  std::atomic<std::uint64_t> last_id{0};
  std::mutex mutex;
  std::map<std::uint64_t, WsSocket> sockets;
};

}  // namespace zov::net
