/*
 * Converts the proxy settings between NetConfig, JSON and the text of the settings file. Reading a
 * file goes from JSON through the type checks of read_net_config to unsealing the password and
 * then cleaning; writing seals the password before the JSON is made. Malformed JSON or a wrong
 * type is an error, whereas a value of the right type that is not acceptable is cleaned to empty,
 * absent or direct mode.
 */
#include "net/net_config.h"

#include "base/encoding.h"
#include "base/text.h"
#include "base/url.h"
#include "runtime/platform.h"

namespace zov::net {
namespace {

bool is_host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An empty result stands for no usable host: " my-host " becomes "my-host", but "host:8080"
// becomes empty because a colon is not a host character.
std::string clean_host(std::string_view text) {
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > kHostMaxBytes) return {};
  for (char c : trimmed) {
    if (!is_host_char(c)) return {};
  }
  return std::string(trimmed);
}

std::string clean_mode(const std::string& mode) {
  if (mode == kModeHttp || mode == kModeSocks5 || mode == kModeCustom) return mode;
  return std::string(kModeDirect);
}

// `port` is null or an integer 0..65535; 0 is read as given and cleaned to absent later.
base::Result<std::optional<std::uint16_t>> read_port(const base::Json& value) {
  if (value.is_null()) return std::optional<std::uint16_t>();
  auto n = base::read_u16(value);
  if (!n) return std::move(n).take_error();
  return std::optional<std::uint16_t>(*n);
}

// The password is a separate argument so that the caller chooses the plain or the sealed form; the
// one inside the config is not written.
base::Json to_json(const NetConfig& c, std::string password) {
  base::Json out = base::Json::object();
  out["mode"] = c.mode;
  out["host"] = c.host;
  out["port"] = c.port ? base::Json(*c.port) : base::Json(nullptr);
  out["username"] = c.username;
  out["password"] = std::move(password);
  out["customInfoUrl"] = c.custom_info_url;
  out["customWsUrl"] = c.custom_ws_url;
  out["customExchangeUrl"] = c.custom_exchange_url;
  return out;
}

}  // namespace

// Parsing only judges the address: the result is the trimmed text as typed, not a normalised form.
// A "ws" address where "wss" is asked for, or one with a user name in it, gives an empty string.
std::string clean_custom_url(std::string_view text, std::string_view scheme) {
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.empty() || trimmed.size() > kCustomUrlMaxBytes) return {};
  auto url = base::Url::parse(trimmed);
  if (!url) return {};
  if (url->scheme() != scheme || !url->has_host() || !url->username().empty() || !url->password().empty()) return {};
  return std::string(trimmed);
}

NetConfig sanitize_net_config(const NetConfig& c) {
  NetConfig out;
  out.mode = clean_mode(c.mode);
  out.host = clean_host(c.host);
  out.port = (c.port && *c.port != 0) ? c.port : std::nullopt;
  out.username = base::strip_control_characters(c.username, kCredentialMaxChars);
  out.password = base::strip_control_characters(c.password, kCredentialMaxChars);
  out.custom_info_url = clean_custom_url(c.custom_info_url, "https");
  out.custom_ws_url = clean_custom_url(c.custom_ws_url, "wss");
  out.custom_exchange_url = clean_custom_url(c.custom_exchange_url, "https");
  return out;
}

base::Result<NetConfig> read_net_config(const base::Json& value) {
  auto opened = base::RecordReader::open(
      value, {"mode", "host", "port", "username", "password", "customInfoUrl", "customWsUrl", "customExchangeUrl"});
  if (!opened) return std::move(opened).take_error();
  const base::RecordReader& r = *opened;
  NetConfig out;
  // Pairs a JSON key with its member. A new text field needs a row here, its key in the list given
  // to open, and a line in both to_json and sanitize_net_config.
  struct Text {
    const char* key;
    std::string NetConfig::*member;
  };
  static constexpr Text texts[] = {
      {"mode", &NetConfig::mode},
      {"host", &NetConfig::host},
      {"username", &NetConfig::username},
      {"password", &NetConfig::password},
      {"customInfoUrl", &NetConfig::custom_info_url},
      {"customWsUrl", &NetConfig::custom_ws_url},
      {"customExchangeUrl", &NetConfig::custom_exchange_url},
  };
  for (const Text& t : texts) {
    // The fallback is the member's value in a fresh NetConfig, so the defaults are kept in that
    // type alone.
    auto got = r.or_default(t.key, base::read_string, out.*t.member);
    if (!got) return std::move(got).take_error();
    out.*t.member = std::move(got).value();
  }
  auto port = r.or_default("port", read_port, std::nullopt);
  if (!port) return std::move(port).take_error();
  out.port = *port;
  return out;
}

base::Json net_config_json(const NetConfig& config) { return to_json(config, config.password); }

base::Result<NetConfig> parse_net_config_file(std::string_view text, runtime::DataProtection* protection) {
  auto parsed = base::parse_json(text);
  if (!parsed) return std::move(parsed).take_error();
  auto config = read_net_config(*parsed);
  if (!config) return config;
  std::string& password = config->password;
  // Matches the prefix at position 0 only; a password without it is taken as plain text.
  if (password.rfind(kProtectedPasswordPrefix, 0) == 0) {
    // Sealed for another account or with a lost key: read as no password rather than as the sealed text.
    std::string plain;
    auto sealed = base::base64_decode(std::string_view(password).substr(kProtectedPasswordPrefix.size()));
    // Bad base64, no protection object and a failed unprotect all end alike, with an empty
    // password and the other settings kept.
    if (sealed && protection != nullptr) {
      auto opened = protection->unprotect(*sealed);
      if (opened) plain = std::move(opened).value();
    }
    password = std::move(plain);
  }
  // Cleaning waits until the password is unsealed, since its length limit applies to the password
  // itself and could cut a long sealed text short.
  return sanitize_net_config(*config);
}

base::Result<std::string> net_config_file_text(const NetConfig& config, runtime::DataProtection* protection) {
  std::string stored;
  // An empty password needs no sealing, so such settings can be saved even without data
  // protection; any other password fails the save rather than being written in plain.
  if (!config.password.empty()) {
    if (protection == nullptr) return base::fail("no data protection on this system for the proxy password");
    auto sealed = protection->protect(config.password);
    if (!sealed) return base::fail("the proxy password could not be protected (" + sealed.error() + ")");
    stored = std::string(kProtectedPasswordPrefix) + base::base64_encode(*sealed);
  }
  return base::to_pretty_json(to_json(config, std::move(stored)));
}

}  // namespace zov::net
