// .window-state.json as read before any window exists: any file gives places within bounds or none,
// and places written and read back are the same places.
#include <cmath>
#include <fstream>

#include "fuzz_support.h"
#include "runtime/window_state.h"

namespace {

using namespace zov;

// Both maps are ordered by label, so walking them in step pairs equal labels; the size check has
// to come first because only `ia` is tested against its end. Numbers are compared exactly, so a
// coordinate rounded on its way through the file counts as a difference.
bool same(const std::map<std::string, runtime::WindowPlace>& a, const std::map<std::string, runtime::WindowPlace>& b) {
  if (a.size() != b.size()) return false;
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    const runtime::WindowPlace &p = ia->second, &q = ib->second;
    if (ia->first != ib->first || p.x != q.x || p.y != q.y || p.width != q.width || p.height != q.height ||
        p.maximized != q.maximized || p.fullscreen != q.fullscreen)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  const auto file = fuzz::scratch_dir() / runtime::window_state_file;
  {
    // The inner scope closes the stream, and so flushes it, before the file is read; truncation
    // drops what a longer earlier input left.
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const auto places = runtime::read_window_state(file);
  for (const auto& [label, p] : places) {
    // x and y may be negative, the sizes may not; infinities pass `>= 0`, hence the isfinite
    // tests.
    fuzz::require(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.width) && std::isfinite(p.height) &&
                      p.width >= 0 && p.height >= 0,
                  "a place out of bounds was read", label);
  }
  const auto again = fuzz::scratch_dir() / "again.json";
  fuzz::require(runtime::write_window_state(again, places).ok(), "places cannot be written");
  fuzz::require(same(runtime::read_window_state(again), places), "written places read back otherwise", text);
  return 0;
}
