/*
 * Checks the values build_app_config produces: identity, package name, the single main window,
 * page interface and grant, the icon pixels, and the parser for three-part versions.
 */
#include "app/product_config.h"

#include <gtest/gtest.h>
#include <png.h>

namespace korvane {
namespace {

TEST(AppConfig, HoldsTheIdentityTheWindowAndTheGrant) {
  auto built = build_app_config();
  ASSERT_TRUE(built.ok());
  const AppConfig& config = built.value();
  EXPECT_EQ(config.identity.product_name, "Korvane");
  EXPECT_EQ(config.identity.version.text(), "0.1.0");
  EXPECT_EQ(config.package.name, "korvane");

  ASSERT_EQ(config.windows.size(), 1u);
  const WindowSettings& main = config.windows[0];
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.content, "index.html");
  EXPECT_EQ(main.title, "Korvane");
  EXPECT_EQ(main.inner_size.width, 960);
  EXPECT_EQ(main.inner_size.height, 720);
  EXPECT_EQ(main.min_inner_size.width, 420);
  EXPECT_EQ(main.min_inner_size.height, 560);
  EXPECT_FALSE(main.max_inner_size);
  EXPECT_TRUE(main.centred);
  EXPECT_TRUE(main.resizable);

  EXPECT_TRUE(config.security.global_page_interface);
  EXPECT_EQ(config.grant.windows, std::vector<std::string>{"main"});
}

TEST(AppConfig, WindowIconIsThePictureOfTheSmallIcon) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  // libpng's simplified API decodes the icon file into RGBA bytes that serve as the reference
  // image.
  ASSERT_TRUE(png_image_begin_read_from_file(&image, KORVANE_SOURCE_DIR "/native/icons/32x32.png"));
  image.format = PNG_FORMAT_RGBA;
  std::vector<std::uint8_t> expected(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, expected.data(), 0, nullptr));

  const RgbaImage icon = build_app_config().value().window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 by 32 pixels at four bytes each is 4096 bytes.
  ASSERT_EQ(icon.pixels.size(), 4096u);
  EXPECT_TRUE(std::equal(icon.pixels.begin(), icon.pixels.end(), expected.begin(), expected.end()));
}

TEST(AppConfig, ReadsOnlyPlainSemanticVersions) {
  const std::pair<const char*, std::array<unsigned, 3>> good[] = {
      {"0.1.0", {0, 1, 0}}, {"10.20.30", {10, 20, 30}}, {"1.0.4294967295", {1, 0, 4294967295u}}};
  for (const auto& [text, parts] : good) {
    auto version = parse_semantic_version(text);
    ASSERT_TRUE(version.ok()) << text;
    EXPECT_EQ(version.value().major, parts[0]);
    EXPECT_EQ(version.value().minor, parts[1]);
    EXPECT_EQ(version.value().patch, parts[2]);
  }
  // Leading zeros, missing, extra or empty parts, letters, a suffix, leading space and a sign are
  // all refused.
  for (const char* text : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1..3", "a.b.c", "1.2.3-beta",
                           " 1.2.3", "-1.2.3", "1.2.4294967296"}) {
    auto version = parse_semantic_version(text);
    ASSERT_FALSE(version.ok()) << text;
    // Each error text must quote the input; the empty input matches trivially.
    EXPECT_NE(version.error().text.find(text), std::string::npos);
  }
}

}  // namespace
}  // namespace korvane
