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

// Takes every socket out of the table under its lock, leaving it empty, and ends each one at once:
// no close frame to the server and no event to a page. Used when the route changes under them.
void close_every_socket(WsHub& hub);

// Takes the sockets of one window out of the table (its document ended or the window went). Ending
// each socket's task comes with the socket task itself.
void close_window_sockets(WsHub& hub, const std::string& label);

}  // namespace zov::net
