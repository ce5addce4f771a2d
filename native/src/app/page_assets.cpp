/*
 * Serves the page's files from a table of Brotli-compressed entries compiled into the program.
 * serve_page turns a request path into a table key and asks find_asset, which scans the table in
 * order and decompresses the matching entry on every request; any key that yields nothing falls
 * back to the index page. The content type follows the key finally served, not the one asked for.
 */
#include "app/page_assets.h"

#include <brotli/decode.h>

#include <memory>

#include "url/url.h"

namespace korvane {
namespace {

constexpr std::string_view index_key = "/index.html";

std::optional<Bytes> decompress(std::span<const std::uint8_t> stream) {
  // Owned by unique_ptr so that every return path below destroys the decoder.
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  Bytes output;
  // Output is drained through this fixed buffer; each pass appends whatever the decoder wrote,
  // including on the pass that ends the stream.
  std::uint8_t chunk[16384];
  const std::uint8_t* next_in = stream.data();
  std::size_t available_in = stream.size();
  for (;;) {
    std::uint8_t* next_out = chunk;
    std::size_t available_out = sizeof chunk;
    auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    output.insert(output.end(), chunk, next_out);
    if (result == BROTLI_DECODER_RESULT_SUCCESS)
      return available_in == 0 ? std::optional(output) : std::nullopt;
    // Any other result fails, including a request for more input: the whole stream was supplied,
    // so that means it is truncated.
    if (result != BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) return std::nullopt;
  }
}

std::string content_type_of(std::string_view key) {
  auto ends_with = [&](std::string_view suffix) { return key.ends_with(suffix); };
  if (ends_with(".html")) return "text/html";
  if (ends_with(".css")) return "text/css";
  if (ends_with(".js")) return "text/javascript";
  return "application/octet-stream";
}

}  // namespace

std::optional<Bytes> find_asset(std::span<const embedded::EmbeddedFile> table,
                                std::string_view key) {
  // With duplicate keys the first entry wins.
  for (const auto& file : table)
    if (file.key == key) return decompress(file.brotli);
  return std::nullopt;
}

std::optional<PageResponse> serve_page(std::span<const embedded::EmbeddedFile> table,
                                       std::string_view request_path) {
  std::string key = url::percent_decode(request_path);
  // "app.js" becomes "/app.js", the form the table's keys take.
  if (!key.starts_with('/')) key.insert(0, "/");
  if (key == "/") key = index_key;
  auto body = find_asset(table, key);
  // For example, "/settings" with no such entry gets index.html, served as text/html.
  if (!body) {
    key = index_key;
    body = find_asset(table, key);
  }
  // Nothing only when the index page itself is missing or damaged.
  if (!body) return std::nullopt;
  return PageResponse{std::move(*body), content_type_of(key)};
}

}  // namespace korvane
