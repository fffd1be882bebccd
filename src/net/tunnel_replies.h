#pragma once
// The proxies' replies in the tunnel connect, read without a socket: the socket task reads the bytes
// and writes the requests; these say what the bytes mean, with the texts the page is shown.
#include <cstddef>
#include <string_view>

#include "base/result.h"

namespace zov::net {

// An HTTP proxy's answer to CONNECT is read up to its blank line and is at most this long.
inline constexpr std::size_t kConnectAnswerMax = 8192;

// The SOCKS5 method choice (version, method): true when the user name and password go next.
base::Result<bool> read_socks5_method_choice(unsigned char version, unsigned char method, bool credentials_offered);
// The reply to the user name and password; its version byte is not looked at.
base::Result<void> read_socks5_auth_reply(unsigned char status);

// The form of the bound address that follows a successful connect reply, to be read and dropped:
// an IPv4 address and port (6 bytes), a length byte then that many name bytes and a port, or an
// IPv6 address and port (18 bytes).
enum class Socks5Bound { ipv4, name, ipv6 };
// The connect reply's head (version, reply code, reserved, address type); the reserved byte is not looked at.
base::Result<Socks5Bound> read_socks5_connect_reply(unsigned char version, unsigned char code, unsigned char type);

// The answer to CONNECT as read so far, one byte more each time: true once it ends with the blank
// line, false while another byte is wanted, an error once it is too long.
base::Result<bool> http_connect_answer_complete(std::string_view answer);
// The whole answer (up to and including its blank line): the tunnel is open when the second piece
// of its status line is exactly "200".
base::Result<void> read_http_connect_answer(std::string_view answer);

}  // namespace zov::net
