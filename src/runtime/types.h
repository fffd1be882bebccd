#pragma once
// Plain values shared by the runtime, its backends and the shell.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zov::base {
class Url;
}

namespace zov::runtime {

struct Size {
  double width = 0;
  double height = 0;
  bool operator==(const Size&) const = default;
};

struct Position {
  double x = 0;
  double y = 0;
  bool operator==(const Position&) const = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// An RGBA image, top row first.
struct Icon {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// Where a webview loads: a path inside the local origin (e.g. "index.html?start=...") or an external address.
struct WindowUrl {
  enum class Kind { App, External };
  Kind kind = Kind::External;
  std::string value;

  static WindowUrl app(std::string path) { return {Kind::App, std::move(path)}; }
  static WindowUrl external(std::string url) { return {Kind::External, std::move(url)}; }
};

// The local origin: scheme "app", host "localhost"; the http(s) form uses the host "app.localhost".
inline constexpr const char* local_scheme = "app";
inline constexpr const char* local_origin = "app://localhost";
// The address a WindowUrl::app path loads from.
std::string local_url(std::string_view path);
// Whether an address is on the local origin, in either of its two forms.
bool is_local_url(const base::Url& url);

struct NewWindowFeatures {
  std::optional<Size> size;
  std::optional<Position> position;
  // The person asked (a click, a key), not a script on its own.
  bool user_gesture = false;
};

// How far a window's top-level load got, as the backend sees it. A load may start and never replace the
// page: refused at its response, turned into a download, or blocked; only a committed one did.
enum class LoadStage { Started, Committed, Failed, Finished };

// What a window's page-load handler is told: a new document (or a reload) replaced the page, and it
// finished loading.
enum class PageLoad { Started, Finished };

// Which parts of a window's place the window-state file keeps.
struct StateFlags {
  bool size = true;
  bool position = true;
  bool maximized = true;
  bool fullscreen = true;
};

// A window's place as the window-state file keeps it.
struct WindowPlace {
  double x = 0, y = 0, width = 0, height = 0;
  bool maximized = false;
  bool fullscreen = false;
  bool operator==(const WindowPlace&) const = default;
};

struct MenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

struct LocalFile {
  std::string bytes;
  std::string mime;
  std::optional<std::string> csp;  // Content-Security-Policy header, HTML documents only
};

}  // namespace zov::runtime
