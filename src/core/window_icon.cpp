/*
 * Decodes PNG bytes in memory to RGBA pixels through libpng's simplified interface, for the
 * built-in icon too; a failure gives no icon.
 */
#include "core/window_icon.h"

#include <png.h>

#include <cstring>

#include "core/embedded_assets.h"

namespace zov::core {

namespace {

// Larger images are not icons; the cap keeps a broken header from asking for gigabytes.
constexpr png_uint_32 kMaxSide = 1024;

}  // namespace

std::optional<runtime::Icon> decode_png(std::string_view png) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
  // Checked before the buffer is allocated, which bounds it to 1024 x 1024 x 4 bytes, or 4 MiB.
  if (image.width == 0 || image.height == 0 || image.width > kMaxSide || image.height > kMaxSide) {
    png_image_free(&image);
    return std::nullopt;
  }
  // Set before PNG_IMAGE_SIZE, which depends on it: 32 x 32 pixels need 4096 bytes.
  image.format = PNG_FORMAT_RGBA;
  runtime::Icon icon{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
    png_image_free(&image);
    return std::nullopt;
  }
  return icon;
}

std::optional<runtime::Icon> default_window_icon() { return decode_png(assets::icon_png); }

}  // namespace zov::core
