#include "core/startup.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <future>
#include <optional>

#include "base/text.h"
#include "core/access_table.h"
#include "core/context.h"
#include "core/dispatch.h"
#include "core/local_assets.h"
#include "core/setup.h"
#include "core/window_events.h"
#include "net/http_client.h"
#include "net/ws_hub.h"
#include "windows/asks.h"
#include "windows/away.h"
#include "windows/bridge_source.h"
#include "windows/leases.h"
#include "windows/pace.h"
#include "windows/vault.h"

namespace zov::core {

namespace {

constexpr std::string_view kReleaseAddressValid = "the release address is valid: ";
constexpr std::string_view kNotAnAddress = "not an address: ";
constexpr std::string_view kNoHost = "an address without a host";
constexpr std::string_view kHttpsOnly = "the shell opens https only, not ";
constexpr std::string_view kCredentials = "an address with credentials";
constexpr std::string_view kKeyStoreOff = "ZOV: the system's key store is not available (";
constexpr std::string_view kKeyStoreOffTail = "); the key stays in the app's web storage";
constexpr std::string_view kNoContextThread = "no thread with an 8 MiB stack can be made: ";
constexpr std::string_view kContextFailed = "ZOV: the generated context failed during its creation (";
constexpr std::string_view kDeepLinkPrefix = "zov://";
constexpr std::size_t kContextStack = 8 * 1024 * 1024;
constexpr int kContextExitCode = 101;

void manage_pace(runtime::App& app) { app.manage(std::make_shared<windows::Pace>()); }

void manage_vault(runtime::App& app, std::shared_ptr<windows::KeyStore> backend) {
  auto vault = std::make_shared<windows::Vault>();
  vault->backend = std::move(backend);
  vault->service = app.info().app_id + std::string(windows::kKeyServiceSuffix);
  app.manage(std::move(vault));
}

void manage_asks(runtime::App& app) { app.manage(std::make_shared<windows::Asks>()); }
void manage_leases(runtime::App& app) { app.manage(std::make_shared<windows::Leases>()); }
void manage_away(runtime::App& app) { app.manage(std::make_shared<windows::Away>()); }
void manage_ws_hub(runtime::App& app, const Settings& settings) {
  net::WsOptions options;
  options.main_api_host = settings.main_api_host;
  options.test_api_host = settings.test_api_host;
  app.manage(std::make_shared<net::WsHub>(std::move(options)));
}

// Made the default store for key entries when it can be made; otherwise the vault runs without one.
std::shared_ptr<windows::KeyStore> make_key_store(runtime::App& app) {
  auto store = app.credential_store();
  if (store) return std::move(store).value();
  std::fprintf(stderr, "%s%s%s\n", kKeyStoreOff.data(), store.error().c_str(), kKeyStoreOffTail.data());
  std::fflush(stderr);
  return nullptr;
}

struct ContextJob {
  const Settings* settings = nullptr;
  std::string origin;
  std::optional<LocalAssets> assets;
  std::optional<AppContext> context;
  std::string failure;
};

void* build_context_job(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  // Named from inside: naming another thread opens its comm file without close-on-exec.
  pthread_setname_np(pthread_self(), "zov-context");
  try {
    job->context.emplace(build_context(*job->settings, job->origin, std::move(*job->assets)));
  } catch (const std::exception& e) {
    job->failure = e.what();
  } catch (...) {
    job->failure = "an unknown failure";
  }
  return nullptr;
}

// The context is assembled on a thread with a large stack of its own, and the caller waits for it.
AppContext build_context_on_thread(const Settings& settings, const std::string& origin, LocalAssets assets) {
  ContextJob job;
  job.settings = &settings;
  job.origin = origin;
  job.assets.emplace(std::move(assets));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int err = pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  if (err == 0) err = pthread_create(&thread, &attr, &build_context_job, &job);
  pthread_attr_destroy(&attr);
  if (err != 0) runtime::fatal(std::string(kNoContextThread) + std::strerror(err));
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "%s%s)\n", kContextFailed.data(), job.failure.c_str());
    std::fflush(stderr);
    std::_Exit(kContextExitCode);
  }
  return std::move(*job.context);
}

void install_context(runtime::App& app, std::shared_ptr<const AppContext> context, std::string origin) {
  app.set_access_check([context](const std::string& command, const std::string& label,
                                 const std::string& document_url) -> std::optional<std::string> {
    auto passed = check_access(context->access, command, label, document_url);
    if (passed) return std::nullopt;
    return passed.error();
  });
  app.set_local_files(
      [context, origin = std::move(origin)](const std::string& path) { return context->assets->serve(path, origin); });
  app.set_default_icon(context->default_icon);
}

}  // namespace

base::Result<StartAddress> check_release_address(std::string_view text) {
  auto url = base::Url::parse(base::trim_white_space(text));
  if (!url) return base::fail(std::string(kNotAnAddress) + url.error());
  if (!url->has_host()) return base::fail(std::string(kNoHost));
  if (url->scheme() != "https") return base::fail(std::string(kHttpsOnly) + std::string(url->scheme()));
  if (url->has_credentials()) return base::fail(std::string(kCredentials));
  std::string origin = url->origin_ascii();
  return StartAddress{std::move(url).value(), std::move(origin)};
}

void on_second_instance(runtime::App& app, std::vector<std::string> args, std::string) {
  // The runtime has already handed a lone zov link to the deep-link listener; any zov:// argument
  // (compared case-sensitively) is the listener's business and leaves the windows as they are.
  for (const auto& arg : args) {
    if (arg.starts_with(kDeepLinkPrefix)) return;
  }
  windows::come_back(app);
}

std::unique_ptr<runtime::App> start_app(const Settings& settings, std::vector<std::string> argv, std::string cwd,
                                        std::unique_ptr<runtime::Backend> backend) {
  auto start = check_release_address(settings.start_address);
  if (!start) runtime::fatal(std::string(kReleaseAddressValid) + start.error());

  // Plugins in order: single instance, deep links, window state, notifications, URL opener. The runtime
  // carries them all; the first two need the second-launch handler and the schemes.
  auto built = std::make_unique<runtime::App>(
      std::move(backend),
      runtime::AppInfo{settings.app_id, std::move(argv), std::move(cwd), deep_link_schemes(), settings.version,
                       std::string(kProductName), "zov", std::string(windows::kIpcGlobal)});
  runtime::App& app = *built;
  app.set_second_instance(&on_second_instance);

  manage_pace(app);
  // The Secret Service is asked on a thread of its own while GTK and the engine start on the main
  // thread; the setup step waits for the answer before the vault is put in place.
  auto asked = std::make_shared<std::promise<std::shared_ptr<windows::KeyStore>>>();
  std::shared_future<std::shared_ptr<windows::KeyStore>> key_store = asked->get_future().share();
  app.start_thread([&app, asked] { asked->set_value(make_key_store(app)); });
  manage_asks(app);
  manage_leases(app);
  manage_away(app);
  manage_ws_hub(app, settings);

  app.set_invoke_handler(&dispatch_command);
  app.set_setup(
      [url = start->url, origin = start->origin, api_host = settings.main_api_host, key_store](runtime::App& a) {
        manage_vault(a, key_store.get());
        return setup_app(a, url, origin, api_host);
      });
  app.add_window_event_listener(&on_window_event);

  auto context =
      std::make_shared<const AppContext>(build_context_on_thread(settings, start->origin, LocalAssets::embedded()));
  install_context(app, std::move(context), start->origin);
  return built;
}

int run_to_end(std::unique_ptr<runtime::App> app) {
  const int code = app->run(&on_run_event);
  // The loop, the application's threads and the tasks have ended; requests still under way are cancelled
  // before the application goes (their answers have no page left), and no request is inside the TLS
  // library when the process's exit-time clean-up runs.
  net::stop_requests();
  app.reset();
  return code;
}

int run(const Settings& settings, std::vector<std::string> argv, std::string cwd,
        std::unique_ptr<runtime::Backend> backend) {
  return run_to_end(start_app(settings, std::move(argv), std::move(cwd), std::move(backend)));
}

}  // namespace zov::core
