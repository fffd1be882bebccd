#pragma once
// Where the settings lead: the info and exchange endpoints, the proxy address and the route label.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/net_config.h"

namespace zov::net {

inline constexpr std::string_view kProxyHostEmpty = "proxy host is empty";
inline constexpr std::string_view kProxyPortMissing = "proxy port is missing";

// api_host is the exchange's main-network API host (a build-time setting, passed as a value).
std::string default_info_url(std::string_view api_host);
std::string default_exchange_url(std::string_view api_host);

std::string info_url_of(const NetConfig& config, std::string_view api_host);
std::string exchange_url_of(const NetConfig& config, std::string_view api_host);

// No value for no proxy; "http://host:port" or "socks5h://host:port"; or "proxy host is empty" /
// "proxy port is missing".
base::Result<std::optional<std::string>> proxy_url_of(const NetConfig& config);

// "direct", "http://host:port", "socks5://host:port", "rpc:<exchange host>" or "custom".
std::string route_label(const NetConfig& config, std::string_view api_host);

}  // namespace zov::net
