// The proxies' replies of the tunnel connect, played from the input as the socket task reads them: the
// exchange ends with the page's texts, reads exactly what its step asks for, and never past the reply.
// The first byte says which proxy (and whether credentials were offered); the rest is what it sent.
#include <string>

#include "fuzz_support.h"
#include "net/tunnel_replies.h"

namespace {

using namespace zov;

// The proxy's bytes, read as the socket task reads them.
struct Stream {
  std::string_view bytes;
  std::size_t at = 0;
  bool take(std::size_t n, std::string_view& out) {
    if (bytes.size() - at < n) return false;
    out = bytes.substr(at, n);
    at += n;
    return true;
  }
};

unsigned char u(char c) { return static_cast<unsigned char>(c); }

void socks5(Stream& in, bool credentials) {
  std::string_view r;
  if (!in.take(2, r)) return;
  auto password = net::read_socks5_method_choice(u(r[0]), u(r[1]), credentials);
  fuzz::require(password.ok() == (u(r[0]) == 5 && (u(r[1]) == 0 || (u(r[1]) == 2 && credentials))),
                "a method choice was read otherwise", r);
  if (!password) return;
  fuzz::require(!*password || credentials, "a password was asked for none offered");
  if (*password) {
    if (!in.take(2, r)) return;
    if (!net::read_socks5_auth_reply(u(r[1])).ok()) {
      fuzz::require(r[1] != 0, "a good status failed the authentication");
      return;
    }
  }
  if (!in.take(4, r)) return;
  auto bound = net::read_socks5_connect_reply(u(r[0]), u(r[1]), u(r[3]));
  if (!bound) {
    const std::string& e = bound.error();
    fuzz::require(e == "invalid SOCKS5 connect reply" || e.starts_with("SOCKS5 connect refused (code 0x") ||
                      e.starts_with("unknown SOCKS5 bound address type: "),
                  "a connect reply failed with another text", e);
    return;
  }
  fuzz::require(u(r[0]) == 5 && r[1] == 0, "a refused connect reply was taken", r);
  std::size_t drain = *bound == net::Socks5Bound::ipv4 ? 6 : *bound == net::Socks5Bound::ipv6 ? 18 : 0;
  if (*bound == net::Socks5Bound::name) {
    if (!in.take(1, r)) return;
    drain = std::size_t(u(r[0])) + 2;
  }
  const std::size_t before = in.at;
  if (in.take(drain, r)) fuzz::require(in.at - before == drain, "the bound address was drained otherwise");
}

void http_connect(Stream& in) {
  std::string answer;
  std::string_view byte;
  for (;;) {
    if (!in.take(1, byte)) return;
    answer += byte;
    auto complete = net::http_connect_answer_complete(answer);
    if (!complete) {
      fuzz::require(answer.size() == net::kConnectAnswerMax && !answer.ends_with("\r\n\r\n"),
                    "an answer was refused at another length", answer.substr(answer.size() - 8));
      return;
    }
    if (*complete) break;
  }
  fuzz::require(answer.ends_with("\r\n\r\n") && answer.find("\r\n\r\n") == answer.size() - 4,
                "the answer was read past its blank line", answer);
  auto read = net::read_http_connect_answer(answer);
  const std::string_view line = std::string_view(answer).substr(0, answer.find('\n'));
  if (read) {
    fuzz::require(line.find("200") != std::string_view::npos, "a tunnel opened without a 200", line);
  } else {
    fuzz::require(read.error() == "http proxy returned non-utf8 header" ||
                      read.error().starts_with("http proxy rejected CONNECT: "),
                  "a CONNECT answer failed with another text", read.error());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Stream in{fuzz::text_of(data + 1, size - 1)};
  switch (data[0] % 3) {
    case 0:
      socks5(in, false);
      break;
    case 1:
      socks5(in, true);
      break;
    default:
      http_connect(in);
  }
  return 0;
}
