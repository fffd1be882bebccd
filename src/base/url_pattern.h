#pragma once
// The one shape of URL Pattern the shell uses: an origin followed by "/*", read as a URL Pattern
// constructor string. Its components then are: the protocol and hostname exactly, the port
// exactly (empty, meaning the default port only, when none is given), and "*" for user name,
// password, path, query and fragment. Anything beyond that shape is refused, not half-read.
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/url.h"

namespace zov::base {

class UrlPattern {
 public:
  // Accepts "scheme://host[:port]" followed by "/*", "/" or nothing, for http, https, ws and
  // wss; the host is canonicalized as the URL parser does (lower case, IDNA, IP addresses).
  static Result<UrlPattern> parse(std::string_view text);

  bool matches(const Url& url) const;

  const std::string& text() const { return text_; }
  const std::string& protocol() const { return protocol_; }  // without ":"
  const std::string& hostname() const { return hostname_; }
  // "" for the default port only. The path, query and fragment components are always "*".
  const std::string& port() const { return port_; }

 private:
  UrlPattern() = default;
  std::string text_, protocol_, hostname_, port_;
};

}  // namespace zov::base
