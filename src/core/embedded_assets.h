#pragma once
// Bytes built into the program (generated at build time, see src/assets).
#include <string_view>

namespace zov::core::assets {

// The start page files, Brotli-compressed.
extern const std::string_view index_html;
extern const std::string_view shell_js;
extern const std::string_view shell_css;
// The application icon as a PNG file.
extern const std::string_view icon_png;

}  // namespace zov::core::assets
