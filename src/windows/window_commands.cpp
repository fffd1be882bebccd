#include "windows/window_commands.h"

#include <thread>

#include "base/text.h"
#include "runtime/app.h"
#include "windows/labels.h"
#include "windows/navigation.h"
#include "windows/openers.h"
#include "windows/shell.h"

namespace zov::windows {

namespace {

// A secondary desk already showing the path (the query is not compared). "main" is never reused, and
// neither is a window that is closing: it would vanish right after the page was told it came back.
bool bring_back_desk(runtime::App& app, const Shell& shell, const base::Url& target) {
  for (const auto& window : app.windows()) {
    auto kind = window_kind_of(window->label());
    if (!kind || !is_desk(*kind) || shell.is_closing(window->label())) continue;
    auto address = window->url();
    if (!address) continue;
    auto url = base::Url::parse(*address);
    if (!url || !same_origin(shell.desk_origin(), *url) || url->pathname() != target.pathname()) continue;
    (void)window->unminimize();
    (void)window->show();
    (void)window->focus();
    return true;
  }
  return false;
}

base::Result<void> close_self(runtime::App& app, const std::string& caller, bool (*allowed)(const WindowKind&),
                              std::string_view refusal) {
  auto kind = window_kind_of(caller);
  if (!kind || !allowed(*kind)) return base::fail(std::string(refusal));
  app.state<Shell>().add_closing(caller);
  start_close_thread(app, caller, std::chrono::milliseconds(0));
  return {};
}

}  // namespace

base::Result<void> zov_new_desk(runtime::App& app, const std::string& caller, std::optional<std::string> path,
                                std::optional<bool> reuse) {
  auto kind = window_kind_of(caller);
  if (!kind || !is_desk_window(*kind)) return base::fail(std::string(kOnlyDeskOpensDesk));
  Shell& shell = app.state<Shell>();

  std::optional<base::Url> joined;
  if (path) {
    const std::string_view trimmed = base::trim_white_space(*path);
    if (!trimmed.empty()) {
      joined = join_on_origin(shell, trimmed);
      if (!joined) return base::fail(std::string(kCompanionPathPrefix) + std::string(shell.start_address().hostname()));
    }
  }
  if (joined && reuse.value_or(false) && bring_back_desk(app, shell, *joined)) return {};
  auto opened = try_open_desk_window(app, std::nullopt, joined, {}, joined.has_value());
  if (!opened) return std::move(opened).take_error();
  return {};
}

base::Result<void> zov_close_desk(runtime::App& app, const std::string& caller) {
  return close_self(app, caller, &is_desk, kOnlySecondaryDeskCloses);
}

base::Result<void> zov_close_block(runtime::App& app, const std::string& caller) {
  return close_self(app, caller, &is_block, kOnlyBlockCloses);
}

void close_window_on_main(runtime::App& app, const std::string& label, std::weak_ptr<runtime::Window> window,
                          std::chrono::milliseconds delay) {
  // Held from the start: once the window is gone the application may be ending, and the last step
  // touches only the registry.
  const std::shared_ptr<Shell> shell = app.try_state<Shell>();
  if (delay.count() > 0) app.shared_clock()->sleep_for(delay);
  // One step on the main thread, where windows are built: what has the label now cannot change under it.
  auto stepped = app.on_main([&]() -> base::Result<void> {
    const auto now = app.window(label);
    const auto mine = window.lock();
    // A newer window of the label can only exist once this close's label has left the set: the set's
    // entry, if any, is that window's own.
    if (now && now != mine) return {};
    if (now) (void)now->destroy();
    if (shell) shell->remove_closing(label);
    return {};
  });
  if (!stepped && shell) shell->remove_closing(label);
}

void start_close_thread(runtime::App& app, const std::string& label, std::chrono::milliseconds delay) {
  std::weak_ptr<runtime::Window> window = app.window(label);
  try {
    app.start_thread([&app, label, window, delay] { close_window_on_main(app, label, window, delay); });
  } catch (const std::system_error& e) {
    runtime::fatal(std::string("a close thread did not start: ") + e.what());
  }
}

}  // namespace zov::windows
