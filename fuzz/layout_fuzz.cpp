// layout.json as the setup step reads it: whatever the file holds, the reader gives a clean layout, and
// a clean layout written and read back is the same layout.
#include <fstream>

#include "base/atomic_file.h"
#include "base/url.h"
#include "fuzz_support.h"
#include "windows/layout.h"
#include "windows/shell.h"

namespace {

using namespace zov;

windows::Shell& shell() {
  static windows::Shell shell(
      windows::ShellSettings{base::Url::parse("https://desk.example.com/desk?desktop=1").value(),
                             "https://desk.example.com", fuzz::scratch_dir() / "layout.json", false, nullptr});
  return shell;
}

std::string show(const windows::Layout& layout) { return windows::layout_json(layout); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::text_of(data, size);
  {
    std::ofstream file(*shell().layout_file(), std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  const windows::Layout loaded = windows::load_layout(shell());
  fuzz::require(loaded.v == windows::kLayoutVersion, "a loaded layout has another version", show(loaded));
  fuzz::require(loaded.desks.size() <= windows::kMaxKeptDesks && loaded.blocks.size() <= windows::kMaxKeptBlocks,
                "a loaded layout keeps too many windows", show(loaded));
  fuzz::require(windows::normalize_layout(loaded.desks, loaded.blocks, shell()) == loaded,
                "the cleaning rules change a loaded layout", show(loaded));

  const std::string written = windows::layout_json(loaded);
  auto again = windows::parse_layout(written);
  fuzz::require(again.ok(), "a written layout does not parse", written, again ? "" : again.error());
  fuzz::require(*again == loaded, "a written layout reads back otherwise", written, show(*again));

  // The parse alone, without the file: what it reads, cleaned, is what the loader would give.
  if (auto parsed = windows::parse_layout(text);
      parsed && parsed->v == windows::kLayoutVersion && text.size() <= base::kSettingsFileLimit) {
    fuzz::require(windows::normalize_layout(parsed->desks, parsed->blocks, shell()) == loaded,
                  "the loader and the parser disagree", show(loaded));
  }
  return 0;
}
