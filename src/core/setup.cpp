/*
 * Puts the network router and the shared Shell in place, then opens the windows that rely on them.
 * The main window comes first, the desks and blocks kept in the layout follow, and focus goes back
 * to main at the end. Failing to build the main window is the one error that ends setup; a window
 * that does not reopen or a scheme that cannot be registered leaves the rest running.
 */
#include "core/setup.h"

#include <filesystem>
#include <memory>
#include <optional>

#include "net/router.h"
#include "runtime/app.h"
#include "runtime/async.h"
#include "windows/asks.h"
#include "windows/labels.h"
#include "windows/layout.h"
#include "windows/navigation.h"
#include "windows/openers.h"
#include "windows/report.h"
#include "windows/shell.h"
#include "windows/vault.h"
#include "windows/window_builder.h"

namespace zov::core {

namespace {

constexpr std::string_view kLayoutFileName = "layout.json";
constexpr std::string_view kSchemeNotOurs = "zov:// is not this app's";
constexpr std::string_view kSchemeTail = "; a wallet in the browser cannot answer";
constexpr std::string_view kBlockNotReopened = "a block's window did not open again";

void reopen_kept_windows(runtime::App& app, windows::Shell& shell) {
  const windows::Layout layout = windows::load_layout(shell);
  for (const auto& desk : layout.desks) {
    // A desk's join result is handed on as it is, while a block's is unwrapped below and so is
    // checked first.
    auto joined = windows::join_on_origin(shell, desk.path);
    // A desk that does not open reports itself; the others still open.
    (void)windows::open_desk_window(app, desk.label, joined, {}, false);
  }
  for (const auto& block : layout.blocks) {
    auto kind = windows::window_kind_of(block.label);
    auto joined = windows::join_on_origin(shell, block.path);
    // The kind is tested before is_block reads it, and a block entry failing any of these tests is
    // skipped without a report.
    if (!kind || !windows::is_block(*kind) || !joined) continue;
    auto opened = windows::open_block_window(app, std::get<windows::BlockKind>(*kind).id, *joined, {}, false);
    if (!opened) windows::report_failure(kBlockNotReopened, opened.error());
  }
}

}  // namespace

base::Result<void> setup_app(runtime::App& app, const base::Url& start_address, const std::string& desk_origin,
                             const std::string& api_host) {
  auto vault = app.try_state<windows::Vault>();
  // Start-up manages the vault before this step, with a null backend when no key store could be
  // made, so both pointers are tested.
  const bool vault_on = vault && vault->backend != nullptr;

  const std::optional<std::filesystem::path> config_dir = app.config_dir();
  std::optional<std::filesystem::path> layout_file;
  // Without a configuration directory the path stays empty, and the Shell is still made.
  if (config_dir) layout_file = *config_dir / kLayoutFileName;

  net::NetOptions net_options;
  net_options.api_host = api_host;
  net_options.is_desk_label = [](const std::string& label) { return windows::is_desk_window_label(label); };
  net::install_router(app, config_dir, std::move(net_options));

  auto shell =
      std::make_shared<windows::Shell>(windows::ShellSettings{start_address, desk_origin, layout_file, vault_on, {}});
  app.manage<windows::Shell>(shell);

  app.listen(kDeepLinkEvent, [&app](const std::string& payload) { windows::on_wallet_link(app, payload); });

  auto main_builder =
      windows::window_builder(app, windows::MainKind{}, windows::shell_page_url(shell->start_address().href()));
  main_builder.focused = true;
  auto main_window = app.build_window(std::move(main_builder));
  // Returning here means no kept window is reopened and no scheme is registered.
  if (!main_window) return std::move(main_window).take_error();

  reopen_kept_windows(app, *shell);

  // The desktop entry and mimeapps.list are written by a task: no window, and no load the main
  // thread is about to start, waits for the files (their writes wait for the disk).
  runtime::spawn([&app] {
    if (auto registered = app.register_deep_link_schemes(); !registered) {
      windows::report_failure(kSchemeNotOurs, registered.error(), kSchemeTail);
    }
  });

  // Done last because the windows reopened above may have come in front; a missing main window
  // does not fail the step.
  if (auto main = app.window(windows::kMainLabel)) (void)main->focus();
  return {};
}

}  // namespace zov::core
