#pragma once
// The network state (`NetRouter`): the settings in force and the shared HTTP client built from them,
// behind one lock, plus the network.json path. Put in place by the setup step with install_router.
//
// Threads: zov_net_get / zov_net_set run on the main thread, the request commands on worker threads;
// all meet at the router's lock, which is held only for copies and swaps, never across network traffic
// or the file save.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "net/http_client.h"
#include "net/net_config.h"
#include "net/ws_hub.h"

namespace zov::runtime {
class App;
class DataProtection;
}  // namespace zov::runtime

namespace zov::net {

inline constexpr std::string_view kDeskOnly = "network router is available in desk windows only";
inline constexpr std::string_view kSaveFailedPrefix = "could not save network config: ";
inline constexpr std::string_view kNetworkFileName = "network.json";

struct NetOptions {
  // The exchange's main-network API host (build-time setting), e.g. "api.example"; may carry ":port".
  std::string api_host;
  // True for the labels of desk windows ("main", "desk-2".."desk-4"): the shell's window classifier.
  std::function<bool(const std::string& label)> is_desk_label;
  std::chrono::milliseconds request_timeout = kRequestTimeout;
  std::chrono::milliseconds ping_timeout = kPingTimeout;
};

class NetRouter {
 public:
  // protection may be null (no per-user data protection on this system).
  NetRouter(std::optional<std::filesystem::path> settings_path, NetConfig settings, std::optional<HttpClient> client,
            NetOptions options, std::shared_ptr<runtime::DataProtection> protection);

  const std::optional<std::filesystem::path>& settings_path() const { return settings_path_; }
  const NetOptions& options() const { return options_; }
  runtime::DataProtection* protection() const { return protection_.get(); }

  // A copy of the settings, taken under the lock.
  NetConfig settings() const;
  // Puts both in place under one hold of the lock.
  void replace(NetConfig settings, HttpClient client);

  // The client and address for a request the shell carries: no value when the route is not carried
  // (`carried` says so for the settings in force); builds and keeps a missing client under the lock.
  struct Carry {
    HttpClient client;
    std::string url;
  };
  base::Result<std::optional<Carry>> carry(const std::function<bool(const NetConfig&)>& carried,
                                           const std::function<std::string(const NetConfig&)>& url_of);

 private:
  const std::optional<std::filesystem::path> settings_path_;
  const NetOptions options_;
  const std::shared_ptr<runtime::DataProtection> protection_;
  mutable std::mutex mutex_;
  NetConfig settings_;
  std::optional<HttpClient> client_;
};

// Setup steps for the network: reads network.json from config_dir (none: defaults, never saved),
// builds the client (a failure leaves none), takes the app's data protection (if any) and puts the
// `NetRouter` into managed state. Returns it as well.
std::shared_ptr<NetRouter> install_router(runtime::App& app, std::optional<std::filesystem::path> config_dir,
                                          NetOptions options);

// The settings network.json holds, or the defaults when it is missing, unreadable, over 16,384 bytes
// or unusable; never reported.
NetConfig load_net_config(const std::optional<std::filesystem::path>& path, runtime::DataProtection* protection);

NetConfig current_net_config(const NetRouter& router);

// Nothing for a desk window's label, else "network router is available in desk windows only".
base::Result<void> desk_only(const NetRouter& router, const std::string& caller_label);

// The main-thread commands; results are the page's JSON value.
base::Result<base::Json> zov_net_get(NetRouter& router, const std::string& caller_label);
// Cleans, builds the client, saves network.json, then swaps settings and client and closes every socket
// of the hub (after the router's lock is released); any failure changes nothing.
base::Result<base::Json> zov_net_set(NetRouter& router, WsHub& hub, const std::string& caller_label,
                                     const NetConfig& config);

}  // namespace zov::net
