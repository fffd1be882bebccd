/*
 * Feeds proxy replies, as plain bytes and strings without any connection, to the functions that
 * judge them, for both the SOCKS5 and the HTTP CONNECT tunnel. For SOCKS5 the tables go through
 * the method choice, the password answer and the head of the connect reply. For HTTP they first
 * ask whether the answer is complete and then whether it accepts the tunnel. outcome() turns each
 * result into one string, so success and error text can stand in the same column.
 */
#include "net/tunnel_replies.h"

#include <gtest/gtest.h>

#include <string>

namespace zov::net {
namespace {

// "ok", "ok:<what>", or the error text.
template <class T>
std::string outcome(const base::Result<T>& got, std::string what = "") {
  if (!got) return got.error();
  return what.empty() ? "ok" : "ok:" + what;
}

TEST(Socks5Replies, MethodChoice) {
  struct Case {
    unsigned char version, method;
    bool credentials;
    std::string expect;
  };
  // The version is judged before the method, so 0 with 0xFF reports the version. A proxy that
  // chooses no password is accepted even when credentials are at hand.
  for (const Case& c : {
           Case{5, 0x00, false, "ok:no password"},
           Case{5, 0x00, true, "ok:no password"},
           Case{5, 0x02, true, "ok:password"},
           Case{5, 0x02, false, "SOCKS5 proxy requires username/password"},
           Case{5, 0xFF, true, "SOCKS5 proxy accepted no auth method"},
           Case{5, 0x01, true, "unsupported SOCKS5 auth method: 1"},
           Case{4, 0x00, false, "unexpected SOCKS version: 4"},
           Case{0, 0xFF, false, "unexpected SOCKS version: 0"},
       }) {
    auto got = read_socks5_method_choice(c.version, c.method, c.credentials);
    // The argument is worked out before outcome() looks for an error, so the value may be read
    // only after this check.
    EXPECT_EQ(outcome(got, got ? (*got ? "password" : "no password") : ""), c.expect)
        << int(c.version) << " " << int(c.method);
  }
  EXPECT_TRUE(read_socks5_auth_reply(0).ok());
  EXPECT_EQ(read_socks5_auth_reply(1).error(), "SOCKS5 authentication failed");
}

TEST(Socks5Replies, ConnectReplyHead) {
  struct Case {
    unsigned char version, code, type;
    std::string expect;
  };
  const auto name = [](Socks5Bound b) {
    return b == Socks5Bound::ipv4 ? "ipv4" : b == Socks5Bound::name ? "name" : "ipv6";
  };
  // Version, code and address type are judged in that order: code 0xab with the unknown type 9
  // reports the refusal. The code is printed as two hex digits, the type in decimal.
  for (const Case& c : {
           Case{5, 0, 1, "ok:ipv4"},
           Case{5, 0, 3, "ok:name"},
           Case{5, 0, 4, "ok:ipv6"},
           Case{5, 0, 2, "unknown SOCKS5 bound address type: 2"},
           Case{5, 0, 255, "unknown SOCKS5 bound address type: 255"},
           Case{5, 5, 1, "SOCKS5 connect refused (code 0x05)"},
           Case{5, 0xab, 9, "SOCKS5 connect refused (code 0xab)"},
           Case{4, 0, 1, "invalid SOCKS5 connect reply"},
       }) {
    auto got = read_socks5_connect_reply(c.version, c.code, c.type);
    EXPECT_EQ(outcome(got, got ? name(*got) : ""), c.expect) << int(c.version) << " " << int(c.code);
  }
}

TEST(HttpConnectReplies, TheAnswerEndsAtItsBlankLineWithinTheLimit) {
  EXPECT_FALSE(*http_connect_answer_complete("HTTP/1.1 200 OK\r\n"));
  EXPECT_FALSE(*http_connect_answer_complete("\r\n\r"));
  EXPECT_TRUE(*http_connect_answer_complete("\r\n\r\n"));
  const std::string head = "HTTP/1.1 200 OK\r\nX: ";
  // Filler is the limit less the 20 bytes of the head and the 4 that end the answer, so the blank
  // line closes exactly at the limit.
  const std::string at_limit = head + std::string(kConnectAnswerMax - head.size() - 4, 'x') + "\r\n\r\n";
  ASSERT_EQ(at_limit.size(), kConnectAnswerMax);
  EXPECT_TRUE(*http_connect_answer_complete(at_limit));
  // One byte below the limit more may still come; at the limit without a blank line nothing more
  // is awaited.
  EXPECT_FALSE(*http_connect_answer_complete(std::string(kConnectAnswerMax - 1, 'x')));
  EXPECT_EQ(http_connect_answer_complete(std::string(kConnectAnswerMax, 'x')).error(),
            "http proxy response header too large");
}

TEST(HttpConnectReplies, OnlyTheSecondPieceOfTheStatusLineCounts) {
  struct Case {
    std::string answer, expect;
  };
  // Pieces are parted by spaces or tabs and the second must be exactly 200, so 2000 is refused,
  // and so is a lone 200, which is the first piece. A rejection quotes the status line without its
  // line end. Bytes that are not UTF-8 fail the answer even when its status is 200.
  for (const Case& c : {
           Case{"HTTP/1.1 200 Connection established\r\n\r\n", "ok"},
           Case{"HTTP/1.0 200\r\n\r\n", "ok"},
           Case{"HTTP/1.1\t200\tOK\n\r\n", "ok"},
           Case{"HTTP/1.1 407 Proxy Authentication Required\r\nX: y\r\n\r\n",
                "http proxy rejected CONNECT: HTTP/1.1 407 Proxy Authentication Required"},
           Case{"HTTP/1.1 2000 OK\r\n\r\n", "http proxy rejected CONNECT: HTTP/1.1 2000 OK"},
           Case{"200\r\n\r\n", "http proxy rejected CONNECT: 200"},
           Case{"\r\n\r\n", "http proxy rejected CONNECT: "},
           Case{"HTTP/1.1 200 \xff\r\n\r\n", "http proxy returned non-utf8 header"},
       }) {
    EXPECT_EQ(outcome(read_http_connect_answer(c.answer)), c.expect) << c.answer;
  }
}

}  // namespace
}  // namespace zov::net
