// The basic URL parser (URL Standard §4.4), URL serializer (§4.5), origin (§4.7) and the
// fragment setter. The state machine walks UTF-8 bytes: every code point the states look at is
// ASCII, and a non-ASCII code point only ever gets appended or percent-encoded byte by byte,
// which is what UTF-8 percent-encoding does.
#include "base/url.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/text.h"
#include "base/url_host.h"

namespace zov::base {

using namespace url_detail;

namespace {

// run_parser and parse_host report failure as a text pointer, with nullptr for success; Url::parse
// turns it into a Result error.
constexpr const char* kNoBase = "relative URL without a base";
constexpr const char* kEmptyHost = "empty host";
constexpr const char* kInvalidPort = "invalid port number";
constexpr const char* kTooLong = "address too long";

// Outside the range of a byte, so it equals no input character; this is why the character helpers
// below take an int.
constexpr int kEof = -1;

// The URL record (§4.1) while it is being built. A non-opaque path is kept serialized: each
// segment preceded by "/", so "" is the empty list and the count of "/" is its size.
struct Record {
  std::string scheme, username, password, host, path, query, fragment;
  std::optional<std::uint16_t> port;
  bool has_host = false, opaque_path = false, has_query = false, has_fragment = false;
  bool special = false;

  // The record is reused from one parse to the next, so a field added above must be reset here
  // too, or it would leak into the next URL. Clearing rather than replacing the strings lets their
  // buffers be used again.
  void clear() {
    scheme.clear();
    username.clear();
    password.clear();
    host.clear();
    path.clear();
    query.clear();
    fragment.clear();
    port.reset();
    has_host = opaque_path = has_query = has_fragment = special = false;
  }
};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
char lower(int c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); }

// §4.2 Windows drive letters.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_alpha(static_cast<unsigned char>(s[0])) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) { return is_windows_drive_letter(s) && s[1] == ':'; }
// The letter must be a whole segment: "C:" and "C|/x" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only `a` is folded to lower case, so `b` must already be lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(static_cast<unsigned char>(a[i])) != b[i]) return false;
  }
  return true;
}
// §4.2 single-dot and double-dot URL path segments.
bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

std::size_t path_size(std::string_view path) {
  std::size_t n = 0;
  for (char c : path) n += c == '/';
  return n;
}
// Skips the leading "/" and stops at the next one: "/C:/x" gives "C:".
std::string_view first_segment(std::string_view path) {
  if (path.empty()) return {};
  std::size_t end = path.find('/', 1);
  return path.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
}

// §4.1 shorten a URL's path.
void shorten_path(Record& u) {
  // A file path that is just a drive, such as "/C:", is never shortened, so ".." cannot climb
  // above the drive. Otherwise the last segment goes with its slash: "/a/b" becomes "/a", and an
  // empty path stays empty.
  if (u.scheme == "file" && path_size(u.path) == 1 && is_normalized_windows_drive_letter(first_segment(u.path))) return;
  std::size_t last = u.path.rfind('/');
  if (last != std::string::npos) u.path.resize(last);
}

bool is_tab_or_newline(unsigned char c) { return c == 0x09 || c == 0x0A || c == 0x0D; }

// §4.4 steps 1-3: input as code points, leading and trailing C0 control or space stripped, then
// every tab and newline removed. Copies only when something changes.
std::string_view preprocess(std::string_view input, std::string& scratch) {
  // The returned view may point into `scratch` or into the caller's input, so both must outlive
  // it.
  if (!is_valid_utf8(input)) {
    scratch = to_valid_utf8(input);
    input = scratch;
  }
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.remove_prefix(1);
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.remove_suffix(1);
  bool has_tab = false;
  for (unsigned char c : input) has_tab = has_tab || is_tab_or_newline(c);
  if (!has_tab) return input;
  // Built in a separate string because `input` may already be a view into `scratch`, which must
  // stay intact until the copy is finished.
  std::string out;
  out.reserve(input.size());
  for (unsigned char c : input) {
    if (!is_tab_or_newline(c)) out.push_back(static_cast<char>(c));
  }
  scratch.swap(out);
  return scratch;
}

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

void copy_authority(Record& u, const Url& base) {
  u.username = base.username();
  u.password = base.password();
  u.has_host = base.has_host();
  u.host = base.hostname();
  u.port = base.port_number();
}

// Copies the presence flag along with the text, so that a base ending in a bare "?" passes on its
// empty query.
void copy_query(Record& u, const Url& base) {
  auto q = base.query();
  u.has_query = q.has_value();
  u.query = q.value_or(std::string_view());
}

// §4.4 the basic URL parser, without url or state override. Returns nullptr or the failure.
const char* run_parser(std::string_view in, const Url* base, Record& u, std::string& buf) {
  State state = State::kSchemeStart;
  // These flags live for the whole parse. password_token_seen in particular must survive a second
  // "@", since the first ":" of all the credentials is the only separator.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
  const std::ptrdiff_t n = static_cast<std::ptrdiff_t>(in.size());
  // Reading past either end gives kEof, so states can look ahead with at(p + 1) without a bounds
  // check.
  auto at = [&](std::ptrdiff_t k) -> int { return k >= 0 && k < n ? static_cast<unsigned char>(in[k]) : kEof; };
  auto begin_query = [&u] {
    u.has_query = true;
    u.query.clear();
  };
  auto begin_fragment = [&u] {
    u.has_fragment = true;
    u.fragment.clear();
  };

  // `p` runs up to and including n, where the states see kEof and finish what is in the buffer. A
  // state that does `--p` hands the same character, or kEof, to the next state, because the loop's
  // `++p` brings it back. The loop ends once a state leaves `p` at n, so a state that still has
  // work for another state at the end must step back.
  for (std::ptrdiff_t p = 0;; ++p) {
    const int c = at(p);
    switch (state) {
      case State::kSchemeStart:
        if (is_alpha(c)) {
          buf.push_back(lower(c));
          state = State::kScheme;
        } else {
          state = State::kNoScheme;
          --p;
        }
        break;

      case State::kScheme:
        if (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.') {
          buf.push_back(lower(c));
        } else if (c == ':') {
          u.scheme = buf;
          u.special = is_special_scheme(u.scheme);
          buf.clear();
          if (u.scheme == "file") {
            state = State::kFile;
          } else if (u.special && base && base->scheme() == u.scheme) {
            state = State::kSpecialRelativeOrAuthority;
          } else if (u.special) {
            state = State::kSpecialAuthoritySlashes;
          } else if (at(p + 1) == '/') {
            state = State::kPathOrAuthority;
            // Consumes the slash just seen by the look-ahead, so the next state judges the
            // character after it: a second slash starts an authority, anything else a path.
            ++p;
          } else {
            u.opaque_path = true;
            state = State::kOpaquePath;
          }
        } else {
          // Start over from the first code point, reading the input as schemeless.
          buf.clear();
          state = State::kNoScheme;
          // The loop's increment turns this into 0.
          p = -1;
        }
        break;

      case State::kNoScheme:
        // A base with an opaque path, such as "mailto:x", has no segments to resolve against, so
        // only a fragment can be applied to it.
        if (!base || (base->has_opaque_path() && c != '#')) return kNoBase;
        if (base->has_opaque_path() && c == '#') {
          u.scheme = base->scheme();
          u.special = base->is_special();
          u.opaque_path = true;
          u.path = base->pathname();
          copy_query(u, *base);
          begin_fragment();
          state = State::kFragment;
        } else if (base->scheme() != "file") {
          state = State::kRelative;
          --p;
        } else {
          state = State::kFile;
          --p;
        }
        break;

      case State::kSpecialRelativeOrAuthority:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kRelative;
          --p;
        }
        break;

      case State::kPathOrAuthority:
        if (c == '/') {
          state = State::kAuthority;
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kRelative:
        u.scheme = base->scheme();
        u.special = base->is_special();
        if (c == '/') {
          state = State::kRelativeSlash;
        } else if (u.special && c == '\\') {
          state = State::kRelativeSlash;
        } else {
          // An empty reference stops after these copies and yields the base without its fragment;
          // "?" and "#" replace only what follows the path.
          copy_authority(u, *base);
          u.path = base->pathname();
          copy_query(u, *base);
          if (c == '?') {
            begin_query();
            state = State::kQuery;
          } else if (c == '#') {
            begin_fragment();
            state = State::kFragment;
          } else if (c != kEof) {
            u.has_query = false;
            u.query.clear();
            shorten_path(u);
            state = State::kPath;
            --p;
          }
        }
        break;

      case State::kRelativeSlash:
        if (u.special && (c == '/' || c == '\\')) {
          state = State::kSpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::kAuthority;
        } else {
          // A single slash keeps the base's authority but not its path, which was never copied, so
          // the path state starts from an empty one.
          copy_authority(u, *base);
          state = State::kPath;
          --p;
        }
        break;

      case State::kSpecialAuthoritySlashes:
        if (c == '/' && at(p + 1) == '/') {
          state = State::kSpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::kSpecialAuthorityIgnoreSlashes;
          --p;
        }
        break;

      case State::kSpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::kAuthority;
          --p;
        }
        break;

      case State::kAuthority:
        if (c == '@') {
          // An earlier "@" turns out to belong to the credentials, so it is put back in encoded
          // form. For "a@b@h" the first "@" stores user name "a"; at the second the buffer "b"
          // becomes "%40b" and the user name "a%40b".
          if (at_sign_seen) buf.insert(0, "%40");
          at_sign_seen = true;
          // The first ':' of all the credentials splits user name from password.
          for (unsigned char b : buf) {
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            percent_encode_byte(password_token_seen ? u.password : u.username, b, kUserinfo);
          }
          buf.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (u.special && c == '\\')) {
          // Credentials with nothing after the "@" are refused for every scheme, including those
          // that may otherwise have an empty host.
          if (at_sign_seen && buf.empty()) return kEmptyHost;
          // The buffer holds the raw bytes since the last "@" or the start of the authority, so
          // stepping back by its size plus one makes the host state begin at the first of them.
          // This works only while the buffer is a byte-for-byte copy of the input.
          p -= static_cast<std::ptrdiff_t>(buf.size()) + 1;
          buf.clear();
          state = State::kHost;
        } else {
          const std::ptrdiff_t start = p;
          while (p + 1 < n) {
            // The run stops at a backslash for every scheme; where the scheme is not special, the
            // next round simply starts another run with it.
            char d = in[p + 1];
            if (d == '@' || d == '/' || d == '?' || d == '#' || d == '\\') break;
            ++p;
          }
          buf.append(in, static_cast<std::size_t>(start), static_cast<std::size_t>(p - start + 1));
        }
        break;

      case State::kHost:
        // A colon inside brackets belongs to an IPv6 address: in "[::1]:80" only the last one ends
        // the host.
        if (c == ':' && !inside_brackets) {
          if (buf.empty()) return kEmptyHost;
          u.host.clear();
          if (const char* e = parse_host(buf, !u.special, u.host)) return e;
          u.has_host = true;
          buf.clear();
          state = State::kPort;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (u.special && c == '\\')) {
          --p;
          if (u.special && buf.empty()) return kEmptyHost;
          u.host.clear();
          if (const char* e = parse_host(buf, !u.special, u.host)) return e;
          u.has_host = true;
          buf.clear();
          state = State::kPathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          const std::ptrdiff_t start = p;
          // Stopping at brackets and colons lets the outer switch see each of them, which keeps
          // inside_brackets right.
          while (p + 1 < n) {
            char d = in[p + 1];
            if (d == ':' || d == '/' || d == '?' || d == '#' || d == '\\' || d == '[' || d == ']') break;
            ++p;
          }
          buf.append(in, static_cast<std::size_t>(start), static_cast<std::size_t>(p - start + 1));
        }
        break;

      case State::kPort:
        if (is_digit(c)) {
          buf.push_back(static_cast<char>(c));
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (u.special && c == '\\')) {
          if (!buf.empty()) {
            std::uint32_t port = 0;
            for (char d : buf) {
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              // Checked after each digit, so the number cannot overflow however many digits
              // follow, and leading zeros do no harm: "0080" is 80.
              if (port > 65535) return kInvalidPort;
            }
            auto def = default_port(u.scheme);
            if (def && *def == port) {
              u.port.reset();
            } else {
              u.port = static_cast<std::uint16_t>(port);
            }
            buf.clear();
          }
          state = State::kPathStart;
          --p;
        } else {
          return kInvalidPort;
        }
        break;

      case State::kFile:
        // The scheme is set here because this state is also reached from kNoScheme, where the
        // input named none. The empty host is the starting value; the base's host replaces it
        // below where it applies.
        u.scheme = "file";
        u.special = true;
        u.has_host = true;
        u.host.clear();
        if (c == '/' || c == '\\') {
          state = State::kFileSlash;
        } else if (base && base->scheme() == "file") {
          u.has_host = base->has_host();
          u.host = base->hostname();
          u.path = base->pathname();
          copy_query(u, *base);
          if (c == '?') {
            begin_query();
            state = State::kQuery;
          } else if (c == '#') {
            begin_fragment();
            state = State::kFragment;
          } else if (c != kEof) {
            u.has_query = false;
            u.query.clear();
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p)))) {
              shorten_path(u);
            } else {
              u.path.clear();
            }
            state = State::kPath;
            --p;
          }
        } else {
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileSlash:
        if (c == '/' || c == '\\') {
          state = State::kFileHost;
        } else {
          if (base && base->scheme() == "file") {
            u.has_host = base->has_host();
            u.host = base->hostname();
            std::string_view base_first = first_segment(base->pathname());
            if (!starts_with_windows_drive_letter(in.substr(static_cast<std::size_t>(p))) &&
                is_normalized_windows_drive_letter(base_first)) {
              u.path.push_back('/');
              u.path += base_first;
            }
          }
          state = State::kPath;
          --p;
        }
        break;

      case State::kFileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buf)) {
            // The "host" is a drive letter: it stays in the buffer and becomes the first segment.
            state = State::kPath;
          } else if (buf.empty()) {
            u.has_host = true;
            u.host.clear();
            state = State::kPathStart;
          } else {
            u.host.clear();
            if (const char* e = parse_host(buf, false, u.host)) return e;
            if (u.host == "localhost") u.host.clear();
            u.has_host = true;
            buf.clear();
            state = State::kPathStart;
          }
        } else {
          buf.push_back(static_cast<char>(c));
        }
        break;

      case State::kPathStart:
        if (u.special) {
          state = State::kPath;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          begin_query();
          state = State::kQuery;
        } else if (c == '#') {
          begin_fragment();
          state = State::kFragment;
        } else if (c != kEof) {
          state = State::kPath;
          if (c != '/') --p;
        }
        break;

      case State::kPath:
        if (c == kEof || c == '/' || (u.special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (u.special && c == '\\');
          // A dot segment that ends the path leaves an empty last segment: "/a/b/.." is shortened
          // to "/a" and then becomes "/a/". With a slash following, nothing is added, since the
          // next segment brings its own.
          if (is_double_dot(buf)) {
            shorten_path(u);
            if (!slash) u.path.push_back('/');
          } else if (is_single_dot(buf) && !slash) {
            u.path.push_back('/');
          } else if (!is_single_dot(buf)) {
            // Only the first segment of a file path can be a drive, and it is stored with a colon
            // so that shorten_path recognizes it: "C|" becomes "C:".
            if (u.scheme == "file" && u.path.empty() && is_windows_drive_letter(buf)) buf[1] = ':';
            u.path.push_back('/');
            u.path += buf;
          }
          // The buffer must be empty before the next segment, and before the query or fragment
          // takes over.
          buf.clear();
          if (c == '?') {
            begin_query();
            state = State::kQuery;
          } else if (c == '#') {
            begin_fragment();
            state = State::kFragment;
          }
        } else if (!in_set(static_cast<unsigned char>(c), kPath)) {
          // A run of bytes that need no encoding and end no segment is copied at once.
          const std::ptrdiff_t start = p;
          while (p + 1 < n) {
            unsigned char d = static_cast<unsigned char>(in[p + 1]);
            if (in_set(d, kPath) || d == '/' || d == '\\' || d == '?' || d == '#') break;
            ++p;
          }
          buf.append(in, static_cast<std::size_t>(start), static_cast<std::size_t>(p - start + 1));
        } else {
          percent_encode_byte(buf, static_cast<unsigned char>(c), kPath);
        }
        break;

      case State::kOpaquePath:
        if (c == '?') {
          begin_query();
          state = State::kQuery;
        } else if (c == '#') {
          begin_fragment();
          state = State::kFragment;
        } else if (c == ' ') {
          // A space just before the query or fragment is encoded so that it survives the
          // trimming of a later parse.
          int next = at(p + 1);
          if (next == '?' || next == '#') {
            u.path += "%20";
          } else {
            u.path.push_back(' ');
          }
        } else if (c != kEof) {
          percent_encode_byte(u.path, static_cast<unsigned char>(c), kC0Control);
        }
        break;

      case State::kQuery:
        if (c == '#') {
          begin_fragment();
          state = State::kFragment;
        } else if (c != kEof) {
          // In special schemes the query also has the apostrophe encoded.
          const EncodeSet set = u.special ? kSpecialQuery : kQuery;
          const std::ptrdiff_t start = p;
          // Also tests the current byte, so a byte that needs encoding never starts a run. In that
          // case, and for a clean byte with no clean neighbour after it, `p` stays at `start` and
          // percent_encode_byte handles the single byte.
          while (p + 1 < n && in[p + 1] != '#' && !in_set(static_cast<unsigned char>(in[p + 1]), set) &&
                 !in_set(static_cast<unsigned char>(in[p]), set)) {
            ++p;
          }
          if (p == start) {
            percent_encode_byte(u.query, static_cast<unsigned char>(c), set);
          } else {
            u.query.append(in, static_cast<std::size_t>(start), static_cast<std::size_t>(p - start + 1));
          }
        }
        break;

      case State::kFragment:
        if (c != kEof) {
          const std::ptrdiff_t start = p;
          // Works like the query run, but "#" does not stop it: after the first one, further "#"
          // characters are part of the fragment.
          while (p + 1 < n && !in_set(static_cast<unsigned char>(in[p + 1]), kFragment) &&
                 !in_set(static_cast<unsigned char>(in[p]), kFragment)) {
            ++p;
          }
          if (p == start) {
            percent_encode_byte(u.fragment, static_cast<unsigned char>(c), kFragment);
          } else {
            u.fragment.append(in, static_cast<std::size_t>(start), static_cast<std::size_t>(p - start + 1));
          }
        }
        break;
    }
    if (p >= n) break;
  }
  return nullptr;
}

}  // namespace

// Turns a finished Record into a Url, whose components are offsets into one string rather than
// strings of their own.
struct UrlBuilder {
  // §4.5 URL serializer, recording where each component lands.
  static Result<Url> build(const Record& u) {
    // An upper bound: the scheme's colon and a possible "/." here, then "//", the ":" and "@" of
    // the credentials, and up to six characters for a port such as ":65535".
    std::size_t size = u.scheme.size() + 1 + u.path.size() + 2;
    if (u.has_host) size += 2 + u.username.size() + u.password.size() + 2 + u.host.size() + 6;
    if (u.has_query) size += 1 + u.query.size();
    if (u.has_fragment) size += 1 + u.fragment.size();
    // Offsets are stored in 32 bits. The input limit in Url::parse is not enough by itself,
    // because percent-encoding can triple a byte.
    if (size >= std::numeric_limits<std::uint32_t>::max() / 2) return fail(kTooLong);

    Url url;
    std::string& h = url.href_;
    h.reserve(size);
    auto pos = [&h] { return static_cast<std::uint32_t>(h.size()); };
    h += u.scheme;
    url.scheme_end_ = pos();
    h.push_back(':');
    url.special_ = u.special;
    url.opaque_path_ = u.opaque_path;
    url.has_host_ = u.has_host;
    url.port_ = u.port;
    if (u.has_host) {
      h += "//";
      url.username_b_ = url.username_e_ = url.password_b_ = url.password_e_ = pos();
      if (!u.username.empty() || !u.password.empty()) {
        h += u.username;
        url.username_e_ = pos();
        url.password_b_ = url.password_e_ = pos();
        if (!u.password.empty()) {
          h.push_back(':');
          url.password_b_ = pos();
          h += u.password;
          url.password_e_ = pos();
        }
        h.push_back('@');
      }
      url.host_b_ = pos();
      h += u.host;
      url.host_e_ = pos();
      if (u.port) {
        h.push_back(':');
        h += std::to_string(*u.port);
      }
      url.authority_e_ = pos();
    } else {
      url.username_b_ = url.username_e_ = url.password_b_ = url.password_e_ = pos();
      url.host_b_ = url.host_e_ = url.authority_e_ = pos();
      // "/." keeps a path that starts with an empty segment from reading as an authority.
      if (!u.opaque_path && u.path.size() >= 2 && u.path[1] == '/') h += "/.";
    }
    // Taken after any "/.", which is therefore part of the serialized text but not of the path:
    // the path "//x" of scheme "a" is written "a:/.//x" and still starts at the second "//".
    url.path_b_ = pos();
    h += u.path;
    url.path_e_ = pos();
    if (u.has_query) {
      // Points at the "?" itself, as fragment_b_ does at the "#"; the accessors skip the delimiter
      // where they must.
      url.query_b_ = pos();
      h.push_back('?');
      h += u.query;
    }
    if (u.has_fragment) {
      url.fragment_b_ = pos();
      h.push_back('#');
      h += u.fragment;
    }
    return url;
  }

  // One record per thread, so its buffers serve many parses. The caller must clear it first, and
  // no other parse may start on the same thread before build() has read it.
  static Record& scratch() {
    thread_local Record r;
    return r;
  }
};

// "file" is special but has no default port, so it gives nullopt like an unknown scheme.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

Result<Url> Url::parse(std::string_view input, const Url* base) {
  if (input.size() >= (1u << 30)) return fail(kTooLong);
  std::string copy;
  std::string_view in = preprocess(input, copy);
  Record& u = UrlBuilder::scratch();
  u.clear();
  // Reused per thread like the record, and cleared here because a failed parse returns with text
  // still in it.
  thread_local std::string buf;
  buf.clear();
  if (const char* e = run_parser(in, base, u, buf)) return fail(e);
  return UrlBuilder::build(u);
}

std::string_view Url::search() const {
  if (query_b_ == npos) return {};
  std::uint32_t end = fragment_b_ == npos ? static_cast<std::uint32_t>(href_.size()) : fragment_b_;
  // A bare "?" gives an empty result here; query() tells it apart from no query at all, returning
  // an empty view for the one and nullopt for the other.
  return end - query_b_ <= 1 ? std::string_view() : slice(query_b_, end);
}

std::string_view Url::hash() const {
  if (fragment_b_ == npos || href_.size() - fragment_b_ <= 1) return {};
  return std::string_view(href_).substr(fragment_b_);
}

std::optional<std::string_view> Url::query() const {
  if (query_b_ == npos) return std::nullopt;
  std::uint32_t end = fragment_b_ == npos ? static_cast<std::uint32_t>(href_.size()) : fragment_b_;
  return slice(query_b_ + 1, end);
}

std::optional<std::string_view> Url::fragment() const {
  if (fragment_b_ == npos) return std::nullopt;
  return std::string_view(href_).substr(fragment_b_ + 1);
}

void Url::set_fragment(std::optional<std::string_view> fragment) {
  // The fragment is the last component, so cutting the string there leaves all other offsets
  // valid.
  if (fragment_b_ != npos) href_.resize(fragment_b_);
  if (!fragment) {
    fragment_b_ = npos;
    // §4.1 potentially strip trailing spaces from an opaque path.
    if (opaque_path_ && query_b_ == npos) {
      while (path_e_ > path_b_ && href_[path_e_ - 1] == ' ') --path_e_;
      href_.resize(path_e_);
    }
    return;
  }
  std::string fixed;
  std::string_view text = *fragment;
  if (!is_valid_utf8(text)) {
    fixed = to_valid_utf8(text);
    text = fixed;
  }
  fragment_b_ = static_cast<std::uint32_t>(href_.size());
  href_.push_back('#');
  // Tabs and newlines are dropped, as the parser does with its input, but spaces at the ends are
  // kept and encoded rather than trimmed. An empty fragment leaves a bare "#".
  for (unsigned char c : text) {
    if (!is_tab_or_newline(c)) percent_encode_byte(href_, c, kFragment);
  }
}

void Url::set_hash(std::string_view value) {
  if (value.empty()) {
    set_fragment(std::nullopt);
    return;
  }
  // Only one "#" is removed. The value "#" therefore sets an empty fragment, while an empty value
  // removes the fragment altogether.
  if (value.front() == '#') value.remove_prefix(1);
  set_fragment(value);
}

// §4.7 origin.
Origin Url::origin() const {
  std::string_view s = scheme();
  if (s == "blob") {
    auto inner = Url::parse(pathname());
    if (inner && (inner->scheme() == "http" || inner->scheme() == "https")) return inner->origin();
    return Origin{};
  }
  if (s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp") {
    // port_ is empty for the scheme's default port, so the comparison in same_origin needs no
    // normalizing.
    return Origin{false, std::string(s), std::string(hostname()), port_};
  }
  return Origin{};
}

std::string Origin::serialize() const {
  if (opaque) return "null";
  std::string out;
  out.reserve(scheme.size() + 3 + host.size() + 6);
  out += scheme;
  out += "://";
  out += host;
  if (port) {
    out.push_back(':');
    out += std::to_string(*port);
  }
  return out;
}

bool Origin::same_origin(const Origin& other) const {
  // An opaque origin equals nothing, not even itself, so comparing the serialized texts is no
  // substitute: two opaque origins both give "null".
  return !opaque && !other.opaque && scheme == other.scheme && host == other.host && port == other.port;
}

}  // namespace zov::base
