/*
 * Builds a still of a screen area out of the X windows' own pixels, for servers whose root window
 * holds none. compose makes a zero-filled image of the area, lists the windows over it with
 * layers_over, and hands them to paint. paint clears the box to black, then lays each layer's
 * visible part over it, bottom to top, reading each part through one WindowReader. Pieces in
 * another pixel layout are skipped and flagged; compose gives nothing then, or when no piece was
 * drawn at all.
 */
#include "window_pixels.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "window_reader.h"
#include "x_connection.h"

namespace korvane::capture {
namespace {

struct ImageDestroyer {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using Image = std::unique_ptr<XImage, ImageDestroyer>;

// The XImage byte_order value that matches this machine, so 32-bit pixels can be read as native
// std::uint32_t values.
constexpr int host_order = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;

std::uint32_t colour_bits(const Canvas& canvas) {
  return std::uint32_t(canvas.red_mask | canvas.green_mask | canvas.blue_mask);
}

// What the copy below reads directly: 32-bit pixels in this machine's byte order with 8-bit
// channels where the canvas has them. XWayland's visuals are all of this kind.
bool same_layout(const XImage& piece, const Canvas& canvas) {
  // Requiring 24 colour bits leaves exactly one byte of the 32 for alpha, which over() relies on.
  return piece.bits_per_pixel == 32 && piece.byte_order == host_order &&
         piece.red_mask == canvas.red_mask && piece.green_mask == canvas.green_mask &&
         piece.blue_mask == canvas.blue_mask && std::popcount(colour_bits(canvas)) == 24;
}

// A window with an alpha channel holds colours already multiplied by it, as X's pictures do,
// so it lies over what is beneath as source + beneath × (1 − alpha). Most of a frame is
// opaque or clear, which needs no arithmetic.
std::uint32_t over(std::uint32_t source, std::uint32_t beneath, const Canvas& canvas) {
  const std::uint32_t colours = colour_bits(canvas), alpha_mask = ~colours;
  // Every bit outside the colour masks is alpha; with 24 colour bits that is one byte, e.g. a mask
  // of 0xff000000 gives a shift of 24.
  const std::uint32_t alpha = (source & alpha_mask) >> std::countr_zero(alpha_mask);
  if (alpha == 255) return source & colours;
  if (alpha == 0 && (source & colours) == 0) return beneath;
  std::uint32_t mixed = 0;
  for (unsigned long mask : {canvas.red_mask, canvas.green_mask, canvas.blue_mask}) {
    const int shift = std::countr_zero(mask);
    const std::uint32_t top = (source & mask) >> shift, under = (beneath & mask) >> shift;
    // Example: alpha 128, top 100, under 200 gives 100 + 200 × 127 / 255 = 100 + 99 = 199; the
    // clamp keeps a bright source plus what is beneath within one byte.
    mixed |= std::min<std::uint32_t>(255, top + under * (255 - alpha) / 255) << shift;
  }
  return mixed;
}

// The canvas's pixel at (x, y) of the screen.
std::uint32_t* pixel_at(Canvas& canvas, std::int64_t x, std::int64_t y) {
  return canvas.pixels + (y - canvas.area.top) * canvas.stride + (x - canvas.area.left);
}

// Whether a layer after `index` that has no alpha hides all of `part`.
bool hidden_above(const std::vector<Layer>& layers, std::size_t index, const Box& part) {
  // Only opaque layers count, and only when one of them alone holds the whole part; a part covered
  // jointly by several is still read.
  return std::any_of(layers.begin() + std::ptrdiff_t(index) + 1, layers.end(),
                     [&](const Layer& above) { return !above.alpha && above.visible.holds(part); });
}

}  // namespace

bool root_window_has_pixels(Display* display) {
  IgnoredXErrors ignored;
  // A 1×1 read at the origin: a failure comes back as a null image, and the guard above swallows
  // its X error.
  Image probe(XGetImage(display, DefaultRootWindow(display), 0, 0, 1, 1, AllPlanes, ZPixmap));
  return probe != nullptr;
}

Painted paint(WindowReader& reader, const std::vector<Layer>& layers, const Box& box,
              Canvas& canvas) {
  const Box painted = box.within(canvas.area);
  Painted outcome;
  if (painted.empty()) return outcome;
  // Cleared first so that gaps no layer covers come out black, and alpha layers blend over black
  // rather than over stale pixels.
  for (std::int64_t y = painted.top; y < painted.bottom; ++y)
    std::fill_n(pixel_at(canvas, painted.left, y), painted.right - painted.left, 0);
  for (std::size_t i = 0; i < layers.size(); ++i) {
    const Layer& layer = layers[i];
    const Box part = layer.visible.within(painted);
    if (part.empty() || hidden_above(layers, i, part)) continue;
    // The read is in the window's coordinates: the part's screen edges less the layer's origin.
    XImage* piece = reader.read(layer.window, {part.left - layer.left, part.top - layer.top,
                                               part.right - layer.left, part.bottom - layer.top});
    if (!piece) continue;  // gone, or unmapped meanwhile
    if (!same_layout(*piece, canvas)) {
      outcome.unreadable = true;
      continue;
    }
    for (std::int64_t y = 0; y < piece->height; ++y) {
      const auto* from =
          reinterpret_cast<const std::uint32_t*>(piece->data + y * piece->bytes_per_line);
      // Each row lands at the part's top-left on screen; the piece has the part's size.
      std::uint32_t* to = pixel_at(canvas, part.left, part.top + y);
      if (!layer.alpha) {
        std::copy(from, from + piece->width, to);
        continue;
      }
      for (std::int64_t x = 0; x < piece->width; ++x) to[x] = over(from[x], to[x], canvas);
    }
    // Set only once a piece is actually drawn, so a box whose layers all vanished or were
    // unreadable reports as not covered.
    outcome.covered = true;
  }
  return outcome;
}

std::unique_ptr<WindowPixels> WindowPixels::compose(Display* display, const Rectangle& area) {
  const int screen = DefaultScreen(display);
  // Four bytes for each pixel, zeroed; once XCreateImage takes this buffer, XDestroyImage frees
  // it.
  auto* data = static_cast<char*>(std::calloc(std::size_t(area.width) * area.height, 4));
  if (!data) return nullptr;
  Image target(XCreateImage(display, DefaultVisual(display, screen),
                            unsigned(DefaultDepth(display, screen)), ZPixmap, 0, data,
                            unsigned(area.width), unsigned(area.height), 32, 0));
  if (!target) {
    // The image was not made, so it does not own the buffer yet.
    std::free(data);
    return nullptr;
  }
  // paint writes std::uint32_t pixels directly, so any other layout of the default visual gives
  // nothing; target still frees the buffer.
  if (target->bits_per_pixel != 32 || target->byte_order != host_order) return nullptr;

  IgnoredXErrors ignored;
  Canvas canvas{reinterpret_cast<std::uint32_t*>(target->data),
                target->bytes_per_line / 4,
                box_of(area),
                target->red_mask,
                target->green_mask,
                target->blue_mask};
  // Sized for the whole area, which no layer's part can exceed.
  WindowReader reader(display, std::size_t(area.width) * area.height);
  const auto painted = paint(reader, layers_over(display, canvas.area, false), canvas.area, canvas);
  if (!painted.covered || painted.unreadable) return nullptr;
  // Ownership of the image passes to WindowPixels, whose destructor destroys it.
  return std::unique_ptr<WindowPixels>(new WindowPixels(target.release()));
}

WindowPixels::~WindowPixels() { XDestroyImage(image_); }

}  // namespace korvane::capture
