#pragma once
// The exchange requests the shell carries for a page (info, exchange) and the route ping.
// Each is started on a worker thread by the dispatcher; `done` is called exactly once, from a worker
// thread or the HTTP client's event thread, and never while the router's lock is held.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "net/net_config.h"

namespace zov::net {

class NetRouter;

inline constexpr std::size_t kMaxRequestBody = 262144;
inline constexpr std::string_view kInfoTooLarge = "info payload too large";
inline constexpr std::string_view kExchangeTooLarge = "exchange payload too large";
inline constexpr std::string_view kNetworkErrorPrefix = "network error: ";
inline constexpr std::string_view kBodyReadErrorPrefix = "body read error: ";
inline constexpr std::string_view kPingBody = R"({"type":"meta"})";

using Done = std::function<void(base::Result<base::Json>)>;

// NetReply {status, body} or null when the route is not carried by the shell.
void zov_net_info(std::shared_ptr<NetRouter> router, const std::string& caller_label, std::string body, Done done);
void zov_net_exchange(std::shared_ptr<NetRouter> router, const std::string& caller_label, std::string body, Done done);
// PingReply {ok, ms, route[, error]}; rejected only for a caller that is not a desk window.
void zov_net_ping(std::shared_ptr<NetRouter> router, const std::string& caller_label, std::optional<NetConfig> config,
                  Done done);

// Starts a command with a Done and waits on the calling worker thread (never the main thread) for its
// result; other requests go on meanwhile on the HTTP client's event thread.
base::Result<base::Json> await_reply(const std::function<void(Done)>& start);

}  // namespace zov::net
