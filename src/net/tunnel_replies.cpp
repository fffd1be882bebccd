#include "net/tunnel_replies.h"

#include <cstdio>
#include <string>
#include <vector>

#include "base/text.h"

namespace zov::net {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

std::vector<std::string_view> split_white_space(std::string_view line) {
  std::vector<std::string_view> pieces;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_blank(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    if (i > start) pieces.push_back(line.substr(start, i - start));
  }
  return pieces;
}

}  // namespace

base::Result<bool> read_socks5_method_choice(unsigned char version, unsigned char method, bool credentials_offered) {
  if (version != 5) return base::fail("unexpected SOCKS version: " + std::to_string(version));
  switch (method) {
    case 0x00:
      return false;
    case 0x02:
      if (!credentials_offered) return base::fail("SOCKS5 proxy requires username/password");
      return true;
    case 0xFF:
      return base::fail("SOCKS5 proxy accepted no auth method");
    default:
      return base::fail("unsupported SOCKS5 auth method: " + std::to_string(method));
  }
}

base::Result<void> read_socks5_auth_reply(unsigned char status) {
  if (status != 0) return base::fail("SOCKS5 authentication failed");
  return {};
}

base::Result<Socks5Bound> read_socks5_connect_reply(unsigned char version, unsigned char code, unsigned char type) {
  if (version != 5) return base::fail("invalid SOCKS5 connect reply");
  if (code != 0) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%02x", code);
    return base::fail("SOCKS5 connect refused (code 0x" + std::string(hex) + ")");
  }
  switch (type) {
    case 1:
      return Socks5Bound::ipv4;
    case 3:
      return Socks5Bound::name;
    case 4:
      return Socks5Bound::ipv6;
    default:
      return base::fail("unknown SOCKS5 bound address type: " + std::to_string(type));
  }
}

base::Result<bool> http_connect_answer_complete(std::string_view answer) {
  if (answer.size() >= 4 && answer.ends_with("\r\n\r\n")) return true;
  if (answer.size() > kConnectAnswerMax - 1) return base::fail("http proxy response header too large");
  return false;
}

base::Result<void> read_http_connect_answer(std::string_view answer) {
  if (!base::is_valid_utf8(answer)) return base::fail("http proxy returned non-utf8 header");
  std::string_view status_line = answer.substr(0, answer.find('\n'));
  if (status_line.ends_with('\r')) status_line.remove_suffix(1);
  const auto pieces = split_white_space(status_line);
  if (pieces.size() < 2 || pieces[1] != "200") {
    return base::fail("http proxy rejected CONNECT: " + std::string(status_line));
  }
  return {};
}

}  // namespace zov::net
