/*
 * Reads one WPT URL data file from KORVANE_WPT_URL_DIR and parses it as JSON. Before parsing, it
 * rewrites the escaped lone surrogates the JSON parser would reject. A file that cannot be opened
 * yields nullopt.
 */
#include "wpt_data.h"

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

bool is_high_surrogate(unsigned value) { return value >= 0xD800 && value <= 0xDBFF; }
bool is_low_surrogate(unsigned value) { return value >= 0xDC00 && value <= 0xDFFF; }

std::optional<unsigned> escaped_unit_at(const std::string& text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return std::nullopt;
  return static_cast<unsigned>(std::stoul(text.substr(i + 2, 4), nullptr, 16));
}

// The data holds lone surrogates, which a JSON parser rejects; the browsers
// under test see them as U+FFFD once they become a USVString, so do we.
std::string replace_lone_surrogates(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '\\') {
      out.push_back(text[i++]);
      continue;
    }
    const std::optional<unsigned> unit = escaped_unit_at(text, i);
    if (!unit) {
      out.append(text, i, 2);
      i += 2;
      continue;
    }
    const std::optional<unsigned> next = escaped_unit_at(text, i + 6);
    if (is_high_surrogate(*unit) && next && is_low_surrogate(*next)) {
      out.append(text, i, 12);
      i += 12;
    } else {
      out += (is_high_surrogate(*unit) || is_low_surrogate(*unit)) ? std::string("\\uFFFD")
                                                                   : text.substr(i, 6);
      i += 6;
    }
  }
  return out;
}

}  // namespace

std::optional<nlohmann::json> load_wpt_file(const std::string& name) {
  const std::filesystem::path path = std::filesystem::path(KORVANE_WPT_URL_DIR) / name;
  std::ifstream file(path);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  return nlohmann::json::parse(replace_lone_surrogates(text.str()));
}
