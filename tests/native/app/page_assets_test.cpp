/*
 * Looks files up by request path in embedded tables of Brotli-compressed files through serve_page
 * and find_asset, checking the real table against the source files under ui and hand-made tables
 * for damaged streams. From the cases, serve_page falls back to the index page when a path is
 * unknown or its file does not decode, and gives nothing when the index itself cannot be served.
 */
#include "app/page_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace korvane {
namespace {

std::string source_file(const std::string& name) {
  std::ifstream in(std::string(KORVANE_SOURCE_DIR) + "/ui/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// Sizes the buffer for the worst case, then shrinks it to the byte count the encoder writes back
// into size.
Bytes compressed(const std::string& text) {
  Bytes out(BrotliEncoderMaxCompressedSize(text.size()));
  std::size_t size = out.size();
  BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                        text.size(), reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        out.data());
  out.resize(size);
  return out;
}

TEST(PageAssets, RequestPathsSelectTheEmbeddedFiles) {
  std::string script = source_file("origin.js");
  const std::string placeholder = "@KORVANE_SERVICE_ORIGIN@";
  // Fills in the service origin so the expected script matches the embedded one; the assertion
  // after the cases checks that no placeholder is left.
  for (auto at = script.find(placeholder); at != std::string::npos; at = script.find(placeholder))
    script.replace(at, placeholder.size(), KORVANE_SERVICE_ORIGIN);

  struct Case {
    const char* path;
    std::string body;
    const char* content_type;
  };
  // Unknown paths and a trailing slash get the index page; percent-encoded letters, in either hex
  // case, decode to origin.js.
  const Case cases[] = {
      {"/", source_file("index.html"), "text/html"},
      {"/index.html", source_file("index.html"), "text/html"},
      {"/projects", source_file("index.html"), "text/html"},
      {"/origin.js/", source_file("index.html"), "text/html"},
      {"/origin.js", script, "text/javascript"},
      {"/origin%2Ejs", script, "text/javascript"},
      {"/%6Frigin%2ejs", script, "text/javascript"},
      {"/style.css", source_file("style.css"), "text/css"},
  };
  for (const auto& c : cases) {
    auto page = serve_page(embedded::page_files, c.path);
    ASSERT_TRUE(page) << c.path;
    EXPECT_EQ(page->content_type, c.content_type) << c.path;
    EXPECT_TRUE(text_of(page->body) == c.body) << c.path;
  }
  EXPECT_EQ(script.find(placeholder), std::string::npos);
}

TEST(PageAssets, ADamagedStreamCountsAsMissing) {
  const Bytes index = compressed("<p>home</p>");
  Bytes truncated = compressed(std::string(5000, 'x') + "tail");
  // Half a stream cannot finish decoding, and a byte after a complete stream is extra data; both,
  // like plain garbage, must count as missing.
  truncated.resize(truncated.size() / 2);
  Bytes trailing = compressed("body {}");
  trailing.push_back(0x42);
  const Bytes garbage = {0xff, 0xfe, 0x00, 0x13, 0x37};
  const embedded::EmbeddedFile table[] = {{"/index.html", index},
                                          {"/garbage.js", garbage},
                                          {"/truncated.js", truncated},
                                          {"/trailing.css", trailing}};

  for (const char* key : {"/garbage.js", "/truncated.js", "/trailing.css"}) {
    EXPECT_FALSE(find_asset(table, key)) << key;
    auto page = serve_page(table, key);
    ASSERT_TRUE(page) << key;
    // serve_page then falls back to the index page.
    EXPECT_EQ(text_of(page->body), "<p>home</p>") << key;
    EXPECT_EQ(page->content_type, "text/html") << key;
  }
}

TEST(PageAssets, NothingToServeWithoutAnIndex) {
  const embedded::EmbeddedFile table[] = {{"/index.html", Bytes{0xff, 0xff}}};
  // An index that does not decode, or an empty table, leaves nothing to fall back on.
  EXPECT_FALSE(serve_page(table, "/"));
  EXPECT_FALSE(serve_page({}, "/app.js"));
}

}  // namespace
}  // namespace korvane
