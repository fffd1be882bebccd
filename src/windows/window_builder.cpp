/*
 * Fills in a runtime builder from a window kind and an address, and keeps the path and title
 * helpers next to it. The page handlers hold a raw pointer to the app, so the app must outlive the
 * windows built from it. Page titles pass through title_text before they reach a window.
 */
#include "windows/window_builder.h"

#include "base/form_urlencoded.h"
#include "base/text.h"
#include "windows/bridge_config.h"
#include "windows/bridge_source.h"
#include "windows/navigation.h"
#include "windows/page_load.h"
#include "windows/shell.h"

namespace zov::windows {

runtime::WindowBuilder window_builder(runtime::App& app, const WindowKind& kind, runtime::WindowUrl address) {
  const Shell& shell = app.state<Shell>();
  runtime::WindowBuilder b;
  b.label = label_of(kind);
  b.url = std::move(address);
  b.title = std::string(kDefaultTitle);
  b.init_scripts.push_back(
      bridge_call(bridge_source_for(app.info().app_id), bridge_config_for(shell, kind, app.info().version)));
  b.page_origins = {shell.desk_origin()};
  const bool block = is_block(kind);
  b.inner_size = block ? kBlockSize : kDeskSize;
  b.min_inner_size = block ? kBlockMinSize : kDeskMinSize;
  b.background = kBackground;

  runtime::App* handle = &app;
  // Handlers run after this call has returned, so they capture the pointer and a copy of kind, not
  // the reference parameters.
  b.handlers.on_navigation = [handle](runtime::Window&, const std::string& url) { return on_navigation(*handle, url); };
  b.handlers.on_new_window = [handle, kind](runtime::Window&, const std::string& url,
                                            const runtime::NewWindowFeatures& features) {
    on_new_window(*handle, kind, url, features);
  };
  b.handlers.on_page_load = &on_page_load;
  b.handlers.on_title = &on_title_change;
  return b;
}

runtime::WindowUrl shell_page_url(std::string_view target) {
  return runtime::WindowUrl::app("index.html?start=" + base::form_urlencode(target));
}

bool is_popout_path(const base::Url& url) {
  const std::string_view path = url.pathname();
  if (path == kPopoutPath) return true;
  // kPopoutPath has 12 bytes, so a prefixed path must have exactly 15: /es/desk/popout fits,
  // /eng/desk/popout does not.
  return path.size() == kPopoutPath.size() + 3 && path.front() == '/' && path.ends_with(kPopoutPath);
}

void on_title_change(runtime::Window& window, const std::string& title) {
  std::string text = title_text(title, kTitleLimit);
  // A title with nothing left after cleaning falls back to the default.
  if (text.empty()) text = kDefaultTitle;
  (void)window.set_title(text);
}

std::string title_text(std::string_view text, std::size_t limit) { return base::clean_page_text(text, limit); }

}  // namespace zov::windows
