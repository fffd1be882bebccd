#include "net/route.h"

#include "base/url.h"

namespace zov::net {

std::string default_info_url(std::string_view api_host) { return "https://" + std::string(api_host) + "/info"; }

std::string default_exchange_url(std::string_view api_host) { return "https://" + std::string(api_host) + "/exchange"; }

std::string info_url_of(const NetConfig& config, std::string_view api_host) {
  if (config.mode == kModeCustom && !config.custom_info_url.empty()) return config.custom_info_url;
  return default_info_url(api_host);
}

std::string exchange_url_of(const NetConfig& config, std::string_view api_host) {
  if (config.mode == kModeCustom && !config.custom_exchange_url.empty()) return config.custom_exchange_url;
  return default_exchange_url(api_host);
}

base::Result<std::optional<std::string>> proxy_url_of(const NetConfig& config) {
  const bool socks = config.mode == kModeSocks5;
  if (!socks && config.mode != kModeHttp) return std::optional<std::string>();
  if (config.host.empty()) return base::fail(std::string(kProxyHostEmpty));
  if (!config.port) return base::fail(std::string(kProxyPortMissing));
  return std::optional<std::string>(std::string(socks ? "socks5h" : "http") + "://" + config.host + ":" +
                                    std::to_string(*config.port));
}

std::string route_label(const NetConfig& config, std::string_view api_host) {
  const std::string port = std::to_string(config.port.value_or(0));
  if (config.mode == kModeHttp) return "http://" + config.host + ":" + port;
  if (config.mode == kModeSocks5) return "socks5://" + config.host + ":" + port;
  if (config.mode == kModeCustom) {
    auto url = base::Url::parse(exchange_url_of(config, api_host));
    if (url && url->has_host()) return "rpc:" + std::string(url->hostname());
    return "custom";
  }
  return std::string(kModeDirect);
}

}  // namespace zov::net
