#include "net/router.h"

#include "base/atomic_file.h"
#include "runtime/app.h"
#include "runtime/platform.h"

namespace zov::net {

NetRouter::NetRouter(std::optional<std::filesystem::path> settings_path, NetConfig settings,
                     std::optional<HttpClient> client, NetOptions options,
                     std::shared_ptr<runtime::DataProtection> protection)
    : settings_path_(std::move(settings_path)),
      options_(std::move(options)),
      protection_(std::move(protection)),
      settings_(std::move(settings)),
      client_(std::move(client)) {}

NetConfig NetRouter::settings() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

void NetRouter::replace(NetConfig settings, HttpClient client) {
  std::optional<HttpClient> old;  // dropped after the lock is released
  std::lock_guard lock(mutex_);
  settings_ = std::move(settings);
  old = std::exchange(client_, std::move(client));
}

base::Result<std::optional<NetRouter::Carry>> NetRouter::carry(
    const std::function<bool(const NetConfig&)>& carried, const std::function<std::string(const NetConfig&)>& url_of) {
  std::lock_guard lock(mutex_);
  if (!carried(settings_)) return std::optional<Carry>();
  if (!client_) {
    auto built = build_http_client(settings_, options_.request_timeout);
    if (!built) return std::move(built).take_error();
    client_ = std::move(built).value();
  }
  return std::optional<Carry>(Carry{*client_, url_of(settings_)});
}

NetConfig load_net_config(const std::optional<std::filesystem::path>& path, runtime::DataProtection* protection) {
  if (!path) return NetConfig{};
  auto text = base::read_file_bounded(*path, base::kSettingsFileLimit);
  if (!text) return NetConfig{};
  auto config = parse_net_config_file(*text, protection);
  if (!config) return NetConfig{};
  return std::move(config).value();
}

std::shared_ptr<NetRouter> install_router(runtime::App& app, std::optional<std::filesystem::path> config_dir,
                                          NetOptions options) {
  std::shared_ptr<runtime::DataProtection> protection;
  if (auto got = app.data_protection()) protection = std::move(got).value();
  std::optional<std::filesystem::path> path;
  if (config_dir) path = *config_dir / kNetworkFileName;
  NetConfig settings = load_net_config(path, protection.get());
  std::optional<HttpClient> client;
  if (auto built = build_http_client(settings, options.request_timeout)) client = std::move(built).value();
  auto router = std::make_shared<NetRouter>(std::move(path), std::move(settings), std::move(client), std::move(options),
                                            std::move(protection));
  app.manage<NetRouter>(router);
  return router;
}

NetConfig current_net_config(const NetRouter& router) { return router.settings(); }

base::Result<void> desk_only(const NetRouter& router, const std::string& caller_label) {
  const auto& is_desk = router.options().is_desk_label;
  if (is_desk && is_desk(caller_label)) return {};
  return base::fail(std::string(kDeskOnly));
}

base::Result<base::Json> zov_net_get(NetRouter& router, const std::string& caller_label) {
  if (auto ok = desk_only(router, caller_label); !ok) return std::move(ok).take_error();
  return net_config_json(current_net_config(router));
}

base::Result<base::Json> zov_net_set(NetRouter& router, WsHub& hub, const std::string& caller_label,
                                     const NetConfig& config) {
  if (auto ok = desk_only(router, caller_label); !ok) return std::move(ok).take_error();
  NetConfig cleaned = sanitize_net_config(config);
  auto client = build_http_client(cleaned, router.options().request_timeout);
  if (!client) return std::move(client).take_error();
  if (const auto& path = router.settings_path()) {
    auto text = net_config_file_text(cleaned, router.protection());
    if (!text) return base::fail(std::string(kSaveFailedPrefix) + text.error());
    if (auto saved = base::write_file_atomically(*path, *text); !saved) {
      return base::fail(std::string(kSaveFailedPrefix) + saved.error());
    }
  }
  base::Json result = net_config_json(cleaned);
  router.replace(std::move(cleaned), std::move(client).value());
  // Sockets opened on the old route must not carry on over it, whichever window owns them.
  close_every_socket(hub);
  return result;
}

}  // namespace zov::net
