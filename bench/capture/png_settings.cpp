// What the capture tool's PNG settings cost on screen content: each zlib level and filter
// writing the same pictures (PNG files given as arguments, e.g. stills of real pages), its
// median time and size beside the tool's setting (level 1, no filter) in the same run.
//   build/bin/png_settings_bench shot.png...
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// One decoded picture as 8-bit RGB, three bytes a pixel, with rows packed one after another (width
// × 3 bytes each), which is the layout encoded_size steps through.
struct Picture {
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  std::vector<png_byte> rgb;
};

// Reads through libpng's simplified API; the format is set to RGB after begin_read, so the file's
// own colour type is converted on the way in. It returns false if the file cannot be opened or
// decoded, and main then stops.
bool read_picture(const char* path, Picture& picture) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path)) return false;
  image.format = PNG_FORMAT_RGB;
  picture.width = image.width;
  picture.height = image.height;
  // The size depends on the format just set, so it must come after it: 1000 × 860 in RGB gives
  // 2,580,000 bytes.
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  return png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr) != 0;
}

// The write callback appends to the vector given to png_set_write_fn, so the encoded bytes stay in
// memory and no disk time enters the measurement.
void append(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<std::vector<png_byte>*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + length);
}

void flush(png_structp) {}

// The bytes of the picture as the tool writes it, row by row, with these settings.
std::size_t encoded_size(const Picture& picture, int level, int filters) {
  std::vector<png_byte> out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng jumps back here on an error, and the setting then counts as 0 bytes.
  if (setjmp(png_jmpbuf(png))) return 0;
  png_set_write_fn(png, &out, append, flush);
  png_set_compression_level(png, level);
  // A single filter flag puts that filter on every row; PNG_ALL_FILTERS lets libpng choose one per
  // row.
  png_set_filter(png, PNG_FILTER_TYPE_BASE, filters);
  png_set_IHDR(png, info, picture.width, picture.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (png_uint_32 y = 0; y < picture.height; ++y)
    png_write_row(png, picture.rgb.data() + std::size_t(y) * picture.width * 3);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

struct Setting {
  const char* name;
  int level;
  int filters;
};

}  // namespace

int main(int argc, char** argv) {
  const Setting settings[] = {
      {"level 1, no filter (the tool)", 1, PNG_FILTER_NONE},
      {"level 1, sub", 1, PNG_FILTER_SUB},
      {"level 1, up", 1, PNG_FILTER_UP},
      {"level 1, paeth", 1, PNG_FILTER_PAETH},
      {"level 1, adaptive (all)", 1, PNG_ALL_FILTERS},
      {"level 2, no filter", 2, PNG_FILTER_NONE},
      {"level 2, up", 2, PNG_FILTER_UP},
      {"level 3, up", 3, PNG_FILTER_UP},
      {"level 6, adaptive (libpng's default)", 6, PNG_ALL_FILTERS},
  };
  // An odd count makes the median one middle element: with 11 rounds it is index 5 after
  // nth_element.
  const int rounds = 11;
  for (int file = 1; file < argc; ++file) {
    Picture picture;
    if (!read_picture(argv[file], picture)) {
      std::fprintf(stderr, "cannot read %s\n", argv[file]);
      return 1;
    }
    std::printf("%s (%u x %u), median of %d:\n", argv[file], picture.width, picture.height, rounds);
    double reference_ms = 0;
    std::size_t reference_bytes = 0;
    for (const Setting& setting : settings) {
      std::vector<double> times;
      std::size_t bytes = 0;
      for (int round = 0; round < rounds; ++round) {
        const auto began = std::chrono::steady_clock::now();
        // Each round writes the same picture with the same setting, so the size from the last
        // round stands for all of them.
        bytes = encoded_size(picture, setting.level, setting.filters);
        times.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began)
                .count());
      }
      std::nth_element(times.begin(), times.begin() + rounds / 2, times.end());
      const double ms = times[rounds / 2];
      // reference_ms is 0 only before the first setting of each file, so that first row is the
      // reference, and its own ratios print as 1.00.
      if (reference_ms == 0) reference_ms = ms, reference_bytes = bytes;
      std::printf("  %-38s %7.2f ms (%.2f)  %8zu bytes (%.2f)\n", setting.name, ms,
                  ms / reference_ms, bytes, double(bytes) / double(reference_bytes));
    }
  }
}
