#include "net/requests.h"

#include <future>

#include "base/text.h"
#include "net/http_client.h"
#include "net/route.h"
#include "net/router.h"

namespace zov::net {
namespace {

enum class Endpoint { Info, Exchange };

// Info is carried only on a proxy route or to a custom info address; exchange on every route but direct
// (in custom mode without a custom address it goes straight to the default endpoint).
bool carried(Endpoint which, const NetConfig& c) {
  if (c.mode == kModeDirect) return false;
  if (which == Endpoint::Info && c.mode == kModeCustom && c.custom_info_url.empty()) return false;
  return true;
}

void request(Endpoint which, std::shared_ptr<NetRouter> router, const std::string& caller_label, std::string body,
             Done done) {
  if (auto ok = desk_only(*router, caller_label); !ok) return done(std::move(ok).take_error());
  if (body.size() > kMaxRequestBody) {
    return done(base::fail(std::string(which == Endpoint::Info ? kInfoTooLarge : kExchangeTooLarge)));
  }
  const std::string api_host = router->options().api_host;
  auto carry = router->carry([which](const NetConfig& c) { return carried(which, c); },
                             [which, &api_host](const NetConfig& c) {
                               return which == Endpoint::Info ? info_url_of(c, api_host) : exchange_url_of(c, api_host);
                             });
  if (!carry) return done(std::move(carry).take_error());
  if (!*carry) return done(base::Json(nullptr));
  const HttpClient client = (*carry)->client;
  client.post_json(std::move((*carry)->url), std::move(body), ReplyPart::Whole,
                   [done = std::move(done)](HttpOutcome out) {
                     switch (out.stage) {
                       case HttpOutcome::Stage::Send:
                         return done(base::fail(std::string(kNetworkErrorPrefix) + out.error));
                       case HttpOutcome::Stage::BodyRead:
                         return done(base::fail(std::string(kBodyReadErrorPrefix) + out.error));
                       case HttpOutcome::Stage::Done:
                         break;
                     }
                     base::Json reply = base::Json::object();
                     reply["status"] = out.reply.status;
                     reply["body"] = base::to_valid_utf8(out.reply.body);
                     done(std::move(reply));
                   });
}

base::Json ping_reply(bool ok, std::optional<std::int64_t> ms, const std::string& route,
                      std::optional<std::string> error) {
  base::Json out = base::Json::object();
  out["ok"] = ok;
  out["ms"] = ms ? base::Json(*ms) : base::Json(nullptr);
  out["route"] = route;
  if (error) out["error"] = std::move(*error);
  return out;
}

}  // namespace

void zov_net_info(std::shared_ptr<NetRouter> router, const std::string& caller_label, std::string body, Done done) {
  request(Endpoint::Info, std::move(router), caller_label, std::move(body), std::move(done));
}

void zov_net_exchange(std::shared_ptr<NetRouter> router, const std::string& caller_label, std::string body, Done done) {
  request(Endpoint::Exchange, std::move(router), caller_label, std::move(body), std::move(done));
}

void zov_net_ping(std::shared_ptr<NetRouter> router, const std::string& caller_label, std::optional<NetConfig> config,
                  Done done) {
  if (auto ok = desk_only(*router, caller_label); !ok) return done(std::move(ok).take_error());
  const NetConfig settings = config ? sanitize_net_config(*config) : current_net_config(*router);
  const std::string& api_host = router->options().api_host;
  std::string route = route_label(settings, api_host);
  // A client of its own, so the figure always includes connecting and the TLS handshake.
  auto client = build_http_client(settings, router->options().ping_timeout);
  if (!client) return done(ping_reply(false, std::nullopt, route, client.error()));
  const auto start = std::chrono::steady_clock::now();
  client->post_json(info_url_of(settings, api_host), std::string(kPingBody), ReplyPart::HeadersOnly,
                    [done = std::move(done), route = std::move(route), start](HttpOutcome out) {
                      if (out.stage != HttpOutcome::Stage::Done) {
                        return done(ping_reply(false, std::nullopt, route, std::move(out.error)));
                      }
                      const auto ms =
                          std::chrono::duration_cast<std::chrono::milliseconds>(out.reply.headers_at - start).count();
                      const std::uint16_t status = out.reply.status;
                      if (status >= 200 && status <= 299) return done(ping_reply(true, ms, route, std::nullopt));
                      done(ping_reply(false, ms, route, "HTTP " + std::to_string(status)));
                    });
}

base::Result<base::Json> await_reply(const std::function<void(Done)>& start) {
  std::promise<base::Result<base::Json>> promise;
  auto future = promise.get_future();
  start([&promise](base::Result<base::Json> result) { promise.set_value(std::move(result)); });
  return future.get();
}

}  // namespace zov::net
