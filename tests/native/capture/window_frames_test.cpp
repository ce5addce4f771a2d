// The recorder's pictures where the root window holds none (XWayland), taken here on the
// Xvfb display this binary is run on: the windows' own pixels, read again only where a window
// was drawn on or the windows changed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "coloured_windows.h"
#include "frame_source.h"
#include "screen.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;

Rgb pixel(const capture::Picture& picture, int x, int y) {
  const std::uint8_t* at = picture.pixels + std::ptrdiff_t(y) * picture.stride + x * 4;
  return {at[2], at[1], at[0]};  // blue, green, red in memory
}

// The next picture that differs from the one before, given the server a moment to report
// what it drew.
const capture::Picture* next_change(capture::FrameSource& frames) {
  for (int i = 0; i < 100; ++i) {
    if (const auto* picture = frames.changed_picture()) return picture;
    std::this_thread::sleep_for(20ms);
  }
  return nullptr;
}

TEST(WindowFrames, ReadAgainWhereAWindowWasDrawnOnOrCameIntoTheArea) {
  const Rgb red{200, 30, 30}, green{30, 160, 60}, blue{40, 60, 200};
  ColouredWindows scene;
  ASSERT_TRUE(scene.open());
  const auto left = scene.add(100, 100, 200, 100, red);
  scene.add(300, 100, 200, 100, green);
  auto screen = capture::open_screen();
  ASSERT_TRUE(screen) << screen.error().text;
  // The area's (0, 0) is the screen's (50, 50).
  auto opened = capture::open_window_frames(screen.value(), {50, 50, 500, 200});
  ASSERT_TRUE(opened) << opened.error().text;
  capture::FrameSource& frames = *opened.value();

  const capture::Picture* first = frames.changed_picture();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(pixel(*first, 60, 60), red);
  EXPECT_EQ(pixel(*first, 300, 60), green);
  EXPECT_EQ(pixel(*first, 10, 10), Rgb{}) << "where no window stands, black";
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(frames.changed_picture(), nullptr) << "nothing was drawn";

  scene.recolour(left, blue);
  const capture::Picture* recoloured = next_change(frames);
  ASSERT_NE(recoloured, nullptr);
  EXPECT_EQ(pixel(*recoloured, 60, 60), blue);
  EXPECT_EQ(pixel(*recoloured, 300, 60), green);
  const capture::Rectangle changed = recoloured->changed;
  EXPECT_EQ((std::vector<std::int64_t>{changed.x, changed.y, changed.width, changed.height}),
            (std::vector<std::int64_t>{50, 50, 200, 100}))
      << "only the window drawn on counts as changed";

  scene.add(400, 200, 100, 100, red);  // half in the area, at its lower right
  const capture::Picture* added = next_change(frames);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(pixel(*added, 360, 160), red);
  EXPECT_EQ(pixel(*added, 60, 60), blue);
  EXPECT_EQ(frames.changed_picture(), nullptr) << "nothing was drawn since";
}

}  // namespace
}  // namespace korvane::testing
