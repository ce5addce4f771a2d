/*
 * Builds the app's configuration from compiled-in constants, parsing the product version on the
 * way so that an unreadable version stops the start. The page is served from the embedded file
 * table through a lambda, and the window icon is the embedded 32 by 32 RGBA pixels.
 */
#include "app/product_config.h"

#include <charconv>

#include "app/embedded_files.h"
#include "app/page_assets.h"
#include "shell/window_labels.h"

namespace korvane {
namespace {

std::optional<unsigned> parse_number(std::string_view part) {
  // "0" is accepted; "", "01" and "007" are refused.
  if (part.empty() || (part.size() > 1 && part[0] == '0')) return std::nullopt;
  unsigned value = 0;
  auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  // from_chars gives an error on overflow and takes no sign for an unsigned value; the end check
  // refuses trailing characters such as "3a".
  if (error != std::errc{} || end != part.data() + part.size()) return std::nullopt;
  return value;
}

WindowSettings main_window_settings() {
  return WindowSettings{
      .label = std::string(main_window),
      .content = "index.html",
      .title = std::string(product_name),
      .inner_size = {960, 720},
      .min_inner_size = {420, 560},
      .max_inner_size = std::nullopt,
      .centred = true,
      .resizable = true,
  };
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  unsigned parts[3];
  std::string_view rest = text;
  for (int i = 0; i < 3; ++i) {
    auto dot = i < 2 ? rest.find('.') : rest.size();
    // A missing dot fails the parse, as in "1.2".
    auto number = dot == std::string_view::npos ? std::nullopt : parse_number(rest.substr(0, dot));
    if (!number) return Error{"\"" + std::string(text) + "\" is not a semantic version"};
    parts[i] = *number;
    // min keeps substr in range when the third part reached the end. Trace "1.20.3": 1 with rest
    // "20.3", then 20 with rest "3", then 3 with rest "".
    rest = rest.substr(std::min(dot + 1, rest.size()));
  }
  return SemanticVersion{parts[0], parts[1], parts[2]};
}

Result<AppConfig> build_app_config() {
  // A version error is returned unchanged, as the reason start reports.
  auto version = parse_semantic_version(product_version);
  if (!version) return version.error();
  return AppConfig{
      .identity = {.product_name = std::string(product_name),
                   .version = version.value(),
                   .identifier = "com.korvane.desktop"},
      .package = {.name = "korvane"},
      .windows = {main_window_settings()},
      .security = {.global_page_interface = true},
      .grant = {.windows = {std::string(main_window)}, .default_operations = true},
      .serve_page = [](std::string_view path) { return serve_page(embedded::page_files, path); },
      .window_icon = {.width = 32, .height = 32, .pixels = embedded::window_icon_rgba},
  };
}

}  // namespace korvane
