#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

// Data that the build compiles into the executable (written by native/tools/embed).
namespace korvane::embedded {

struct EmbeddedFile {
  std::string_view key;                  // "/" and the file's path inside the page folder
  std::span<const std::uint8_t> brotli;  // the file's bytes, Brotli-compressed
};

inline constexpr std::size_t window_icon_size = 32 * 32 * 4;

extern const std::span<const EmbeddedFile> page_files;
extern const std::span<const std::uint8_t, window_icon_size> window_icon_rgba;

}  // namespace korvane::embedded
