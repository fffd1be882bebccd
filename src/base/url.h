#pragma once
// URLs as the WHATWG URL Standard parses, serializes and compares them (https://url.spec.whatwg.org/).
// A Url holds its href once; the accessors are views into it, so they live as long as the Url.
// Pure value type: no global state besides a read-only IDNA table; safe to use from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zov::base {

// An origin (HTML's definition, reached through the URL Standard's "origin" getter).
struct Origin {
  bool opaque = true;
  std::string scheme;
  std::string host;  // serialized host
  std::optional<std::uint16_t> port;

  // ASCII serialization: "scheme://host[:port]", or "null" for an opaque origin.
  std::string serialize() const;
  // Tuple origins compare by their parts; an opaque origin is the same as no other one here,
  // because this value does not carry the identity a fresh opaque origin would have.
  bool same_origin(const Origin& other) const;
};

// The special schemes' default ports; none for other schemes (and for "file").
std::optional<std::uint16_t> default_port(std::string_view scheme);
bool is_special_scheme(std::string_view scheme);

class Url {
 public:
  // The basic URL parser with no state override (§4.4). Input is UTF-8; ill-formed sequences are
  // read as U+FFFD, as a JavaScript string would become a USVString.
  static Result<Url> parse(std::string_view input, const Url* base = nullptr);

  const std::string& href() const { return href_; }

  // The URL API's getters.
  std::string_view protocol() const { return std::string_view(href_).substr(0, scheme_end_ + 1); }
  std::string_view scheme() const { return std::string_view(href_).substr(0, scheme_end_); }
  std::string_view username() const { return slice(username_b_, username_e_); }
  std::string_view password() const { return slice(password_b_, password_e_); }
  std::string_view host() const { return slice(host_b_, authority_e_); }
  std::string_view hostname() const { return slice(host_b_, host_e_); }
  std::string_view port() const { return port_ ? slice(host_e_ + 1, authority_e_) : std::string_view(); }
  std::optional<std::uint16_t> port_number() const { return port_; }
  std::string_view pathname() const { return slice(path_b_, path_e_); }
  std::string_view search() const;
  std::string_view hash() const;

  // The raw record components: null (nullopt) and empty are different.
  std::optional<std::string_view> query() const;
  std::optional<std::string_view> fragment() const;

  bool has_host() const { return has_host_; }
  bool has_credentials() const { return username_e_ > username_b_ || password_e_ > password_b_; }
  bool is_special() const { return special_; }
  bool has_opaque_path() const { return opaque_path_; }

  // Sets the fragment: nullopt makes it null; a text is run through the fragment state
  // (tabs and newlines dropped, fragment percent-encode set), as the hash setter does.
  void set_fragment(std::optional<std::string_view> fragment);
  // The hash setter itself: "" nulls the fragment; one leading "#" is dropped.
  void set_hash(std::string_view value);

  Origin origin() const;
  // The origin's ASCII serialization; "null" when it is opaque.
  std::string origin_ascii() const { return origin().serialize(); }

  friend bool operator==(const Url& a, const Url& b) { return a.href_ == b.href_; }

 private:
  friend struct UrlBuilder;
  Url() = default;
  std::string_view slice(std::uint32_t b, std::uint32_t e) const { return std::string_view(href_).substr(b, e - b); }

  static constexpr std::uint32_t npos = 0xFFFFFFFFu;

  std::string href_;
  std::uint32_t scheme_end_ = 0;  // index of the ':' after the scheme
  std::uint32_t username_b_ = 0, username_e_ = 0;
  std::uint32_t password_b_ = 0, password_e_ = 0;
  std::uint32_t host_b_ = 0, host_e_ = 0;
  std::uint32_t authority_e_ = 0;  // end of host and port
  std::uint32_t path_b_ = 0, path_e_ = 0;
  std::uint32_t query_b_ = npos;     // index of '?'
  std::uint32_t fragment_b_ = npos;  // index of '#'
  std::optional<std::uint16_t> port_;
  bool has_host_ = false;
  bool special_ = false;
  bool opaque_path_ = false;
};

}  // namespace zov::base
