#pragma once
// The tunnels' connection: TLS configuration shared by every socket of the process, and the error
// texts of the connect steps (direct, HTTP CONNECT, SOCKS5, TLS and the WebSocket handshake).
#include <memory>
#include <string_view>

#include "base/result.h"

namespace zov::net {

// Opaque outside the one file that speaks TLS.
struct TlsConfig;

inline constexpr std::string_view kNoRootCertificates = "no system root certificates available";
inline constexpr std::string_view kTlsConfigErrorPrefix = "tls protocol config error: ";
inline constexpr std::string_view kTlsConfigError = "tls config error";
inline constexpr std::string_view kConnectTimeout = "websocket connect timeout";
inline constexpr std::string_view kWriteFailed = "write failed";

// TLS 1.2 and 1.3, no client certificate, trusting exactly the certificates of the root store as
// OpenSSL finds it (SSL_CERT_FILE / SSL_CERT_DIR honoured). Built anew on every call.
base::Result<std::shared_ptr<const TlsConfig>> build_tunnel_tls_config();
// The one configuration of the process: built on the first call, success or failure kept for good.
const base::Result<std::shared_ptr<const TlsConfig>>& tunnel_tls_config();

}  // namespace zov::net
