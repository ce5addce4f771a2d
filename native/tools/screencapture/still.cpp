#include "still.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "output_file.h"
#include "screen_image.h"
#include "window_pixels.h"
#include "x_connection.h"

namespace korvane::capture {
namespace {

// Screenshots of pages are mostly flat colour, which the fastest setting packs well without
// filtering; the time more effort costs is the tester's wait.
constexpr int png_compression_level = 1;

struct Channel {
  unsigned long mask;
  int shift;
  int bits;
};

Channel channel_of(unsigned long mask) {
  const int shift = mask ? std::countr_zero(mask) : 0;
  return {mask, shift, std::popcount(mask)};
}

std::uint8_t eight_bits(unsigned long pixel, const Channel& channel) {
  if (channel.bits == 0) return 0;
  const unsigned long value = (pixel & channel.mask) >> channel.shift;
  if (channel.bits >= 8) return std::uint8_t(value >> (channel.bits - 8));
  return std::uint8_t(value * 255 / ((1ul << channel.bits) - 1));
}

// One row of the image as 8-bit RGB. 32-bit pixels in this machine's byte order, the X
// server's usual layout, are read directly; any other layout goes through Xlib.
void rgb_row(XImage* image, int y, const Channel (&channels)[3], std::uint8_t* out) {
  constexpr int host_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  const bool direct = image->bits_per_pixel == 32 && image->byte_order == host_order;
  const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
  for (int x = 0; x < image->width; ++x) {
    const unsigned long pixel = direct ? row[x] : XGetPixel(image, x, y);
    for (const Channel& channel : channels) *out++ = eight_bits(pixel, channel);
  }
}

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngWriter() { png_destroy_write_struct(&png, &info); }
};

// libpng reports its errors by longjmp; everything that needs releasing lives outside the
// jump, in the caller's objects, and no C++ object is made between setjmp and the end.
Result<Done> write_png(XImage* image, std::FILE* file) {
  const Channel channels[3] = {channel_of(image->red_mask), channel_of(image->green_mask),
                               channel_of(image->blue_mask)};
  std::vector<std::uint8_t> row(std::size_t(image->width) * 3);
  PngWriter writer;
  writer.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (writer.png) writer.info = png_create_info_struct(writer.png);
  if (!writer.info) return Error{"cannot make a PNG encoder"};
  if (setjmp(png_jmpbuf(writer.png))) return Error{"cannot write the PNG file"};
  png_init_io(writer.png, file);
  png_set_compression_level(writer.png, png_compression_level);
  png_set_filter(writer.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
  png_set_IHDR(writer.png, writer.info, png_uint_32(image->width), png_uint_32(image->height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(writer.png, writer.info);
  for (int y = 0; y < image->height; ++y) {
    rgb_row(image, y, channels, row.data());
    png_write_row(writer.png, row.data());
  }
  png_write_end(writer.png, nullptr);
  return success();
}

// The image of a source, kept alive with it.
template <class Source>
std::shared_ptr<XImage> image_held_by(std::unique_ptr<Source> source) {
  if (!source) return nullptr;
  XImage* image = source->image();
  return std::shared_ptr<XImage>(std::shared_ptr<Source>(std::move(source)), image);
}

// The root window where it holds the screen; under XWayland, the windows themselves.
std::shared_ptr<XImage> pixels_of(Display* display, const Rectangle& area) {
  if (root_window_has_pixels(display)) return image_held_by(ScreenImage::grab(display, area));
  return image_held_by(WindowPixels::compose(display, area));
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

Result<Done> take_still(const Screen& screen, const Rectangle& area, const std::string& path) {
  auto connected = connect_to(screen.display_name);
  if (!connected) return connected.error();
  auto pixels = pixels_of(connected.value().get(), area);
  if (!pixels) return Error{"the X server gave no picture of the area"};

  auto created = create_output_file(path);
  if (!created) return created.error();
  auto unwritable = [&] { return Error{"cannot write " + path + ": " + std::strerror(errno)}; };
  std::unique_ptr<std::FILE, FileCloser> file(fdopen(created.value(), "wb"));
  if (!file) {
    close(created.value());
    return unwritable();
  }
  if (auto written = write_png(pixels.get(), file.get()); !written) return written;
  if (std::fclose(file.release()) != 0) return unwritable();
  return success();
}

}  // namespace korvane::capture
