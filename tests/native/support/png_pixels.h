#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace korvane::testing {

struct Rgb {
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

// A PNG read back as 8-bit RGB; empty when the file is no readable PNG.
struct Picture {
  unsigned width = 0;
  unsigned height = 0;
  std::vector<std::uint8_t> rgb;
  Rgb at(unsigned x, unsigned y) const {
    const std::size_t i = (std::size_t(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
  }
};

Picture read_png(const std::filesystem::path& path);
Picture decode_png(const std::vector<std::uint8_t>& bytes);

}  // namespace korvane::testing
