#pragma once
// The default window icon: the application icon built into the program, as RGBA.
#include <optional>
#include <string_view>

#include "runtime/types.h"

namespace zov::core {

// A PNG file as RGBA, top row first; none when the bytes are not a PNG we can read.
std::optional<runtime::Icon> decode_png(std::string_view png);

// The icon every window without one of its own shows; none when it cannot be read (nothing is reported).
std::optional<runtime::Icon> default_window_icon();

}  // namespace zov::core
