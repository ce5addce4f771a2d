/*
 * Reads PNG images from a file or from memory through libpng's simplified API, always converted to
 * 8-bit RGB. Both paths share finish, and either gives an empty Picture when beginning or
 * finishing the read fails.
 */
#include "png_pixels.h"

#include <png.h>

#include <cstring>

namespace korvane::testing {

namespace {

Picture finish(png_image& image) {
  image.format = PNG_FORMAT_RGB;
  // PNG_IMAGE_SIZE is taken after the format is set, so the buffer is width × height × 3 bytes. A
  // row stride of 0 means rows packed with no gap, which Picture::at's indexing relies on.
  Picture picture{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return {};
  return picture;
}

png_image empty_image() {
  png_image image;
  // The simplified API needs the struct zeroed, with only the version set, before a read begins.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  return image;
}

}  // namespace

Picture read_png(const std::filesystem::path& path) {
  png_image image = empty_image();
  if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
  return finish(image);
}

Picture decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image image = empty_image();
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return {};
  return finish(image);
}

}  // namespace korvane::testing
