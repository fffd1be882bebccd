/*
 * Decides whether a window may load an address, whether the system browser gets it, or whether the
 * shell opens a desk or block window for it. on_navigation answers for loads inside a window and
 * on_new_window for requests to open another; both rely on same_origin and pass foreign links to
 * open_in_browser. For a new window the label is reserved in the handler and the building is left
 * to a spawned task. Those tasks refer to the App by reference, so it must outlive them.
 */
#include "windows/navigation.h"

#include "base/form_urlencoded.h"
#include "runtime/app.h"
#include "runtime/async.h"
#include "windows/openers.h"
#include "windows/report.h"
#include "windows/shell.h"

namespace zov::windows {

namespace {

constexpr std::string_view kBrowserNotOpened = "the browser did not open";
constexpr std::string_view kBlockNotOpened = "a block's window did not open";
constexpr std::string_view kBlankPage = "about:blank";

bool is_market_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

bool is_market(std::string_view text) {
  if (text.empty() || text.size() > kMarketMax) return false;
  for (char c : text) {
    if (!is_market_char(c)) return false;
  }
  return true;
}

base::FormPairs query_pairs(const base::Url& url) {
  auto query = url.query();
  return query ? base::form_urlencoded_parse(*query) : base::FormPairs{};
}

// The two forms under which the runtime serves its local origin.
bool is_local_start_address(const base::Url& url) {
  const std::string_view local = runtime::local_scheme;
  if (url.scheme() == local) return url.hostname() == "localhost";
  if (url.scheme() == "http" || url.scheme() == "https") {
    // An address that still has a port after parsing is not taken for the local origin.
    return url.hostname() == std::string(local) + ".localhost" && !url.port_number();
  }
  return false;
}

// The local start page may carry the person only to the desk: exactly one start pair, on the origin.
bool start_stays_on_origin(std::string_view desk_origin, const base::Url& url) {
  const base::FormPairs pairs = query_pairs(url);
  const std::string* start = nullptr;
  for (const auto& [name, value] : pairs) {
    if (name != "start") continue;
    // A second start pair is refused even when it equals the first, since whoever reads the query
    // might pick either one.
    if (start) return false;
    start = &value;
  }
  if (!start) return false;
  // Parsed without a base, so the value must be a full address; a bare path such as "/desk" is
  // refused.
  auto target = base::Url::parse(*start);
  return target && same_origin(desk_origin, *target);
}

void open_desk_task(runtime::App& app, const WindowKind& reserved, const base::Url& url,
                    const runtime::NewWindowFeatures& features) {
  const std::string label = label_of(reserved);
  // Released first: open_desk_window reserves again and takes the next number if it was taken meanwhile.
  release_label(app.state<Shell>(), label);
  (void)open_desk_window(app, label, url, features, false);
}

void open_block_task(runtime::App& app, const std::string& id, const base::Url& url,
                     const runtime::NewWindowFeatures& features) {
  // Unlike open_desk_task, this one does not release the label first; it goes on under the one
  // on_new_window reserved. The handler has already returned, so an error can only be reported.
  auto opened = open_block_window(app, id, url, features, true);
  if (!opened) report_failure(kBlockNotOpened, opened.error());
}

void focus_block_task(runtime::App& app, const std::string& label, const std::string& url) {
  auto window = app.window(label);
  // The window may have closed between the handler's check and this task; then nothing is opened
  // in its place.
  if (!window) return;
  (void)window->navigate(url);
  (void)window->focus();
}

}  // namespace

// The texts are compared byte for byte, so desk_origin must be in serialized form, with no
// trailing slash.
bool same_origin(std::string_view desk_origin, const base::Url& url) {
  // An opaque origin serializes as "null" and is never the desk's, whatever text is compared.
  const base::Origin origin = url.origin();
  return !origin.opaque && origin.serialize() == desk_origin;
}

std::optional<base::Url> join_on_origin(const Shell& shell, std::string_view path) {
  // "//host/x" would be resolved as an address on another host, so it is refused before joining.
  if (path.empty() || path.front() != '/' || path.starts_with("//")) return std::nullopt;
  auto joined = base::Url::parse(path, &shell.start_address());
  // The leading characters alone do not settle the origin: under the URL standard a backslash
  // counts as a slash in web addresses, so "/\host/x" passes the test above and still leads to
  // another host.
  if (!joined || !same_origin(shell.desk_origin(), *joined)) return std::nullopt;
  return std::move(joined).value();
}

std::optional<std::string> block_id_of(std::string_view desk_origin, const base::Url& url) {
  if (!same_origin(desk_origin, url) || url.pathname() != kBlockPath) return std::nullopt;
  std::optional<std::string> market, id;
  for (auto& [name, value] : query_pairs(url)) {
    // The first pair of each name wins and later ones are ignored: "market=X&id=a1&id=b2" gives
    // a1. If the first id is invalid, a valid second one does not rescue the address.
    if (name == "market" && !market)
      market = std::move(value);
    else if (name == "id" && !id)
      id = std::move(value);
  }
  if (!market || !id || !is_block_id(*id) || !is_market(*market)) return std::nullopt;
  return id;
}

std::optional<base::Url> external_link_of(std::string_view desk_origin, const base::Url& url) {
  if (url.scheme() != "https" || !url.has_host() || same_origin(desk_origin, url) || url.has_credentials()) {
    return std::nullopt;
  }
  return url;
}

bool may_navigate(std::string_view desk_origin, std::string_view text) {
  // Compared as text before the origin check, which would refuse it because a blank page has an
  // opaque origin.
  if (text == kBlankPage) return true;
  auto url = base::Url::parse(text);
  if (!url) return false;
  if (same_origin(desk_origin, *url)) return true;
  return is_local_start_address(*url) && start_stays_on_origin(desk_origin, *url);
}

bool on_navigation(runtime::App& app, const std::string& url) {
  const Shell& shell = app.state<Shell>();
  if (may_navigate(shell.desk_origin(), url)) return true;
  // The window stays where it is in either case; a foreign https link is additionally offered to
  // the browser.
  if (auto parsed = base::Url::parse(url)) {
    if (auto link = external_link_of(shell.desk_origin(), *parsed)) open_in_browser(app, link->href());
  }
  return false;
}

void on_new_window(runtime::App& app, const WindowKind& asking, const std::string& text,
                   const runtime::NewWindowFeatures& features) {
  Shell& shell = app.state<Shell>();
  auto parsed = base::Url::parse(text);
  if (!parsed || !same_origin(shell.desk_origin(), *parsed)) {
    // A script alone never starts the browser: a page could otherwise open it again and again.
    if (parsed && features.user_gesture) {
      if (auto link = external_link_of(shell.desk_origin(), *parsed)) open_in_browser(app, link->href());
    }
    return;
  }
  // This comes after the foreign-link branch, so a block window can still send a clicked link to
  // the browser but cannot open further desks or blocks.
  if (is_block(asking)) return;
  base::Url url = std::move(parsed).value();

  if (url.pathname() != kBlockPath) {
    auto desk = next_desk_label(shell, app);
    if (!desk) return;
    // The address and features are moved or copied into the task because the handler's own
    // variables are gone when it runs.
    runtime::spawn([&app, desk = *desk, url = std::move(url), features] { open_desk_task(app, desk, url, features); });
    return;
  }

  auto id = block_id_of(shell.desk_origin(), url);
  if (!id) return;
  const std::string label = label_of(BlockKind{*id});
  // A closing window can still be found by its label. Focusing it would show the person a window
  // about to vanish, so the request goes on as for a new one.
  const bool closing = shell.is_closing(label);
  if (app.window(label) && !closing) {
    runtime::spawn([&app, label, href = url.href()] { focus_block_task(app, label, href); });
    return;
  }
  std::size_t blocks = 0;
  for (const auto& window : app.windows()) blocks += is_block_label(window->label()) ? 1 : 0;
  // Reserved labels stand for windows still being built: with five open and three reserved the sum
  // is 8 and another block is refused.
  blocks += shell.reserved_block_count();
  // The new one included, at most eight block windows exist or are being built.
  if (blocks >= kMaxBlockWindows) return;
  // Reserving here, before the task starts, lets a following request see this block in the
  // reserved count while its window does not exist yet.
  if (!reserve_label(shell, app, label)) return;
  runtime::spawn([&app, id = *id, url = std::move(url), features] { open_block_task(app, id, url, features); });
}

void open_in_browser(runtime::App& app, const std::string& url) {
  Shell& shell = app.state<Shell>();
  // Held over both the check and the update, so two simultaneous requests cannot both find the
  // interval elapsed.
  std::lock_guard lock(shell.browser_mutex_);
  const auto now = shell.now();
  // A clock that reads earlier than the last opening counts as less than a second later.
  if (shell.last_browser_opening_ &&
      (now < *shell.last_browser_opening_ || now - *shell.last_browser_opening_ < std::chrono::seconds(1))) {
    return;
  }
  // Set before the opening is tried, so a failed one uses up its second too. After an opening at
  // 10.0 s, a request at 10.9 s is dropped, not queued, and one at 11.0 s goes through.
  shell.last_browser_opening_ = now;
  auto opened = app.open_url(url);
  if (!opened) report_failure(kBrowserNotOpened, opened.error());
}

}  // namespace zov::windows
