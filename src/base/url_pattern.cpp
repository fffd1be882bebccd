#include "base/url_pattern.h"

namespace zov::base {

namespace {

constexpr const char* kBadPattern = "invalid address pattern";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Characters that carry meaning in URL Pattern syntax (wildcards, groups, names, modifiers),
// or that would bring in credentials, a query or a fragment.
bool is_syntax(char c) {
  switch (c) {
    case '*':
    case '(':
    case ')':
    case '{':
    case '}':
    case '+':
    case '?':
    case '\\':
    case '@':
    case '#':
    case '/':
    case ' ':
      return true;
    default:
      return static_cast<unsigned char>(c) < 0x20;
  }
}

}  // namespace

Result<UrlPattern> UrlPattern::parse(std::string_view text) {
  std::size_t sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return fail(kBadPattern);
  std::string scheme;
  for (char c : text.substr(0, sep)) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return fail(kBadPattern);
    scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c));
  }
  if (scheme != "http" && scheme != "https" && scheme != "ws" && scheme != "wss") return fail(kBadPattern);

  std::string_view rest = text.substr(sep + 3);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
  // An absent, empty or "/" path is read as "*", the same as "/*".
  if (!path.empty() && path != "/" && path != "/*") return fail(kBadPattern);

  // host, or [IPv6], then an optional ":digits"; ':' elsewhere would be a named group.
  std::size_t host_end = authority.size();
  if (!authority.empty() && authority.front() == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail(kBadPattern);
    host_end = close + 1;
    for (char c : authority.substr(1, close - 1)) {
      if (!(is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.'))
        return fail(kBadPattern);
    }
  } else {
    host_end = authority.find(':');
    if (host_end == std::string_view::npos) host_end = authority.size();
    for (char c : authority.substr(0, host_end)) {
      if (is_syntax(c) || c == '[' || c == ']') return fail(kBadPattern);
    }
  }
  std::string_view host = authority.substr(0, host_end);
  std::string_view port_part = authority.substr(host_end);
  if (host.empty()) return fail(kBadPattern);
  if (!port_part.empty()) {
    if (port_part.front() != ':' || port_part.size() == 1) return fail(kBadPattern);
    for (char c : port_part.substr(1)) {
      if (!is_digit(c)) return fail(kBadPattern);
    }
  }

  // The URL parser canonicalizes the host and drops a default port, as pattern compilation does.
  std::string probe = scheme;
  probe += "://";
  probe += authority;
  probe += "/";
  auto url = Url::parse(probe);
  if (!url) return fail(kBadPattern);
  if (url->has_credentials() || url->pathname() != "/" || url->query() || url->fragment()) return fail(kBadPattern);

  UrlPattern p;
  p.text_ = std::string(text);
  p.protocol_ = scheme;
  p.hostname_ = std::string(url->hostname());
  p.port_ = std::string(url->port());
  return p;
}

bool UrlPattern::matches(const Url& url) const {
  // The Url already holds no port when it is its scheme's default, so "" asks for exactly that.
  return url.scheme() == protocol_ && url.hostname() == hostname_ && url.port() == port_;
}

}  // namespace zov::base
