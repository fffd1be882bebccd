#pragma once
// The network settings the person chooses in the desk page, their cleaning rules and their JSON forms
// (the compact form pages see, and the network.json form with the password protected).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace zov::runtime {
class DataProtection;
}

namespace zov::net {

inline constexpr std::string_view kModeDirect = "direct";
inline constexpr std::string_view kModeHttp = "http";
inline constexpr std::string_view kModeSocks5 = "socks5";
inline constexpr std::string_view kModeCustom = "custom";

// An empty text means "not set" everywhere.
struct NetConfig {
  std::string mode{kModeDirect};
  std::string host;
  std::optional<std::uint16_t> port;
  std::string username;
  std::string password;  // always the plain text in memory
  std::string custom_info_url;
  std::string custom_ws_url;
  std::string custom_exchange_url;

  bool operator==(const NetConfig&) const = default;
};

// Limits of the cleaning rules.
inline constexpr std::size_t kHostMaxBytes = 255;
inline constexpr std::size_t kCredentialMaxChars = 128;
inline constexpr std::size_t kCustomUrlMaxBytes = 512;

// Member by member; no member depends on another.
NetConfig sanitize_net_config(const NetConfig& config);

// The trimmed text when it is an absolute URL of exactly `scheme` with a host and no credentials;
// otherwise empty.
std::string clean_custom_url(std::string_view text, std::string_view scheme);

// The record rules shared by network.json and the commands' `config` argument: an object, members in
// any order, unknown members ignored, a missing member takes its default, text members must be strings,
// `port` null or an integer 0..65535. (Duplicate members are refused by the strict parser.) Not cleaned.
base::Result<NetConfig> read_net_config(const base::Json& value);

// The compact form pages see: the eight members in order, `port` a number or null, the plain password.
base::Json net_config_json(const NetConfig& config);

// network.json as read at start: parsed strictly, read, the password unprotected (a password that
// cannot be unprotected reads as empty), then cleaned. An error for any text that is not usable.
base::Result<NetConfig> parse_net_config_file(std::string_view text, runtime::DataProtection* protection);

// network.json's text: two-space indentation, members in order, no final line break. A non-empty
// password is written protected; without protection it is an error (never written in the clear).
base::Result<std::string> net_config_file_text(const NetConfig& config, runtime::DataProtection* protection);

// The prefix that marks a protected password in network.json. A cleaned plain password cannot carry it,
// because it begins with a control character (U+0001) that cleaning removes.
inline constexpr std::string_view kProtectedPasswordPrefix = "\x01zov-protected:";

}  // namespace zov::net
