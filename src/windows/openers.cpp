/*
 * Opens secondary desk windows and block windows in one sequence: fill a builder, build, release
 * the label, then save the layout. A desk opening reserves its own label first, while a block
 * opening comes with its label already settled by the caller. The reservation lives in the Shell
 * and covers the gap until the built window can be found under that label.
 */
#include "windows/openers.h"

#include <algorithm>

#include "windows/labels.h"
#include "windows/layout.h"
#include "windows/navigation.h"
#include "windows/report.h"
#include "windows/shell.h"
#include "windows/window_builder.h"

namespace zov::windows {

namespace {

constexpr std::string_view kDeskNotOpened = "a desk window did not open";

// Width and height are raised to the minimum separately, so a request that is too narrow but tall
// enough keeps its height. A missing size or position leaves what window_builder set.
void apply_geometry(runtime::WindowBuilder& b, const runtime::NewWindowFeatures& geometry) {
  if (geometry.size) {
    b.inner_size = runtime::Size{std::max(geometry.size->width, kRequestMinSize.width),
                                 std::max(geometry.size->height, kRequestMinSize.height)};
  }
  if (geometry.position) b.position = *geometry.position;
}

// The preferred label is a wish: one that does not parse, names no desk, or is reserved, closing
// or open falls through to the numbered search. The kind returned has its label reserved, and the
// caller owes the release.
std::optional<WindowKind> reserve_desk(Shell& shell, runtime::App& app, const std::optional<std::string>& label) {
  if (label) {
    auto kind = window_kind_of(*label);
    if (kind && is_desk(*kind) && reserve_label(shell, app, label_of(*kind))) return kind;
  }
  return next_desk_label(shell, app);
}

}  // namespace

std::shared_ptr<runtime::Window> open_desk_window(runtime::App& app, const std::optional<std::string>& label,
                                                  const std::optional<base::Url>& address,
                                                  const runtime::NewWindowFeatures& geometry, bool external) {
  auto opened = try_open_desk_window(app, label, address, geometry, external);
  return opened ? std::move(opened).value() : nullptr;
}

base::Result<std::shared_ptr<runtime::Window>> try_open_desk_window(runtime::App& app,
                                                                    const std::optional<std::string>& label,
                                                                    const std::optional<base::Url>& address,
                                                                    const runtime::NewWindowFeatures& geometry,
                                                                    bool external) {
  Shell& shell = app.state<Shell>();
  auto kind = reserve_desk(shell, app, label);
  if (!kind) return base::fail(std::string(kNoMoreDesks));
  const std::string reserved = label_of(*kind);

  // An address from another origin is dropped without an error and the start address opens in its
  // place.
  const base::Url& target = address && same_origin(shell.desk_origin(), *address) ? *address : shell.start_address();
  runtime::WindowUrl window_url =
      external || is_popout_path(target) ? runtime::WindowUrl::external(target.href()) : shell_page_url(target.href());
  runtime::WindowBuilder b = window_builder(app, *kind, std::move(window_url));
  b.focused = true;
  apply_geometry(b, geometry);
  auto built = app.build_window(std::move(b));
  // Released before the outcome is looked at, so a failed build frees the label too. After a
  // success reserve_label still refuses it, because it finds the window itself.
  release_label(shell, reserved);
  if (!built) {
    report_failure(kDeskNotOpened, built.error());
    return base::fail(std::string(kDeskNotOpened) + ": " + built.error());
  }
  keep_layout(app);
  return std::move(built).value();
}

base::Result<std::shared_ptr<runtime::Window>> open_block_window(runtime::App& app, const std::string& block_id,
                                                                 const base::Url& address,
                                                                 const runtime::NewWindowFeatures& geometry,
                                                                 bool focus) {
  Shell& shell = app.state<Shell>();
  const WindowKind kind = BlockKind{block_id};
  runtime::WindowBuilder b = window_builder(app, kind, runtime::WindowUrl::external(address.href()));
  b.focused = focus;
  apply_geometry(b, geometry);
  auto built = app.build_window(std::move(b));
  // This function makes no reservation, so the one ended here is the caller's.
  release_label(shell, label_of(kind));
  if (!built) return built;
  keep_layout(app);
  return built;
}

}  // namespace zov::windows
