/*
 * Saves which desk and block windows are open as JSON and reads that record back at the next
 * start. A save goes from keep_layout through collect_layout and normalize_layout to write_layout;
 * a load goes from load_layout through parse_layout to the same normalize_layout, so both
 * directions obey one set of rules. Addresses are held as a path with its query, without the
 * origin, and are checked against the shell's desk origin on the way in and out.
 */
#include "windows/layout.h"

#include <algorithm>
#include <set>

#include "base/atomic_file.h"
#include "base/json.h"
#include "runtime/app.h"
#include "windows/labels.h"
#include "windows/navigation.h"
#include "windows/report.h"
#include "windows/shell.h"

namespace zov::windows {

namespace {

constexpr std::string_view kLayoutNotKept = "the layout was not kept";

// The kept form of a window's address, or none when it is off the origin or too long.
std::optional<std::string> kept_path(const Shell& shell, const runtime::Window& window) {
  // A fragment is dropped, since only the path and the query are read. The limit applies to the
  // two joined: 512 bytes including the "?" are kept, 513 are not.
  auto address = window.url();
  if (!address) return std::nullopt;
  auto url = base::Url::parse(*address);
  if (!url || !same_origin(shell.desk_origin(), *url)) return std::nullopt;
  std::string path(url->pathname());
  if (auto query = url->query()) path.append("?").append(*query);
  if (path.size() > kKeptPathMax) return std::nullopt;
  return path;
}

std::string start_path(const Shell& shell) { return std::string(shell.start_address().pathname()); }

base::Result<Kept> read_kept(const base::Json& value, const std::string& path) {
  auto record = base::RecordReader::open(value, {"label", "path"}, base::RecordForm::object_or_array, path);
  if (!record) return std::move(record).take_error();
  auto label = record->string("label");
  if (!label) return std::move(label).take_error();
  auto kept_path = record->string("path");
  if (!kept_path) return std::move(kept_path).take_error();
  return Kept{std::move(label).value(), std::move(kept_path).value()};
}

base::Json kept_list(const std::vector<Kept>& list) {
  base::Json out = base::Json::array();
  for (const auto& kept : list) {
    base::Json entry = base::Json::object();
    entry["label"] = kept.label;
    entry["path"] = kept.path;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace

void keep_layout(runtime::App& app, const std::optional<std::string>& leaving) {
  // On the main thread the windows answer at once; a worker holding the lock while waiting for the
  // main thread could deadlock with a save there.
  (void)app.on_main([&]() -> base::Result<void> {
    Shell& shell = app.state<Shell>();
    // The windows are listed after the lock is taken, so a save that had to wait records the state
    // after its wait rather than an outdated one.
    auto lock = shell.lock_layout();
    // With the flag set, the file stays as the last save left it; saving now could record a layout
    // from which windows have already gone.
    if (shell.quitting()) return {};
    write_layout(shell, collect_layout(app, leaving));
    return {};
  });
}

Layout collect_layout(runtime::App& app, const std::optional<std::string>& leaving) {
  const Shell& shell = app.state<Shell>();
  const auto closing = shell.closing_copy();
  auto windows = app.windows();
  // A window on its way out may still be in the application's list, so it is removed by label
  // here.
  std::erase_if(windows,
                [&](const auto& w) { return (leaving && w->label() == *leaving) || closing.contains(w->label()); });
  // The same set of windows then gives the same record whatever order the application lists them
  // in. The order also decides which entries survive the caps in normalize_layout.
  std::sort(windows.begin(), windows.end(), [](const auto& a, const auto& b) { return a->label() < b->label(); });

  std::vector<Kept> desks, blocks;
  for (const auto& window : windows) {
    auto kind = window_kind_of(window->label());
    if (!kind || is_main(*kind)) continue;
    auto path = kept_path(shell, *window);
    if (is_desk(*kind)) {
      // A desk whose address cannot be kept still reopens, on the start page. A block in that
      // state is dropped, because its address is what names its market and id.
      desks.push_back({window->label(), path ? *path : start_path(shell)});
    } else if (path) {
      blocks.push_back({window->label(), *path});
    }
  }
  return normalize_layout(desks, blocks, shell);
}

Layout normalize_layout(const std::vector<Kept>& desks, const std::vector<Kept>& blocks, const Shell& shell) {
  Layout out;
  std::set<std::string, std::less<>> kept;
  for (const auto& entry : desks) {
    // The cap counts accepted entries, so a rejected one uses no place: four desks of which the
    // first is invalid still give three.
    if (out.desks.size() == kMaxKeptDesks) break;
    auto kind = window_kind_of(entry.label);
    if (!kind || !is_desk(*kind) || entry.path.size() > kKeptPathMax) continue;
    if (!join_on_origin(shell, entry.path)) continue;
    // The label is claimed only after the other checks. If a desk-2 with a bad path comes before a
    // good desk-2, the good one is kept; of two good ones the first wins.
    if (!kept.insert(entry.label).second) continue;
    out.desks.push_back(entry);
  }
  for (const auto& entry : blocks) {
    if (out.blocks.size() == kMaxKeptBlocks) break;
    auto kind = window_kind_of(entry.label);
    if (!kind || !is_block(*kind) || entry.path.size() > kKeptPathMax) continue;
    auto joined = join_on_origin(shell, entry.path);
    if (!joined) continue;
    auto id = block_id_of(shell.desk_origin(), *joined);
    // Label and address must name the same block: a label with id a1 and the path
    // "/window?market=X&id=b2" is dropped.
    if (!id || *id != std::get<BlockKind>(*kind).id) continue;
    if (!kept.insert(entry.label).second) continue;
    out.blocks.push_back(entry);
  }
  return out;
}

std::string layout_json(const Layout& layout) {
  base::Json json = base::Json::object();
  json["v"] = layout.v;
  json["desks"] = kept_list(layout.desks);
  json["blocks"] = kept_list(layout.blocks);
  return base::to_compact_json(json);
}

base::Result<Layout> parse_layout(std::string_view text) {
  auto json = base::parse_json(text);
  if (!json) return std::move(json).take_error();
  auto record = base::RecordReader::open(*json, {"v", "desks", "blocks"}, base::RecordForm::object_or_array);
  if (!record) return std::move(record).take_error();
  // A record without a version reads as 0, which load_layout then refuses because it differs from
  // kLayoutVersion. Missing lists simply read as empty.
  auto v = record->or_default("v", base::read_u32, 0);
  if (!v) return std::move(v).take_error();
  auto desks = record->or_default("desks", base::list_of(read_kept), {});
  if (!desks) return std::move(desks).take_error();
  auto blocks = record->or_default("blocks", base::list_of(read_kept), {});
  if (!blocks) return std::move(blocks).take_error();
  return Layout{*v, std::move(desks).value(), std::move(blocks).value()};
}

void write_layout(const Shell& shell, const Layout& layout) {
  if (!shell.layout_file()) return;
  auto written = base::write_file_atomically(*shell.layout_file(), layout_json(layout));
  // The failure is reported and not returned, so callers carry on as if the save had worked.
  if (!written) report_failure(kLayoutNotKept, written.error());
}

Layout load_layout(const Shell& shell) {
  Layout empty;
  empty.v = kLayoutVersion;
  if (!shell.layout_file()) return empty;
  auto text = base::read_file_bounded(*shell.layout_file(), base::kSettingsFileLimit);
  if (!text) return empty;
  auto layout = parse_layout(*text);
  // The version has to be compared before normalize_layout, which builds a new Layout carrying the
  // current version and so loses the number read from the file.
  if (!layout || layout->v != kLayoutVersion) return empty;
  return normalize_layout(layout->desks, layout->blocks, shell);
}

}  // namespace zov::windows
