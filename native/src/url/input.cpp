/*
 * Prepares raw URL text for the parser in up to three steps: trimming outer controls and spaces,
 * dropping tabs and newlines, and replacing ill-formed UTF-8. Printable ASCII skips the last two
 * steps and pure ASCII skips the UTF-8 pass. A copy is made in the caller's storage only when
 * something changes, so the result may view either raw or storage.
 */
#include "input.h"

#include <utility>

namespace korvane::url::detail {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

bool is_c0_control_or_space(unsigned char c) { return c <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_c0_control_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_control_or_space(text.back())) text.remove_suffix(1);
  return text;
}

// Decodes as the Encoding Standard does: each maximal ill-formed subpart
// becomes one U+FFFD, well-formed sequences are copied unchanged.
void append_well_formed_utf8(std::string& out, std::string_view text) {
  std::size_t sequence_start = 0;
  int needed = 0, seen = 0;
  // lower and upper bound the next continuation byte; E0, ED, F0 and F4 narrow them for the first
  // one only, which excludes overlong forms, surrogates and code points above U+10FFFF, and they
  // reset after it.
  unsigned char lower = 0x80, upper = 0xBF;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (needed == 0) {
      sequence_start = i;
      if (byte < 0x80) {
        out.push_back(static_cast<char>(byte));
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
      } else {
        out += replacement_character;
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out += replacement_character;
      // Example: E2 82 41 gives U+FFFD then 'A', since 41 ends the sequence and is read again as a
      // byte of its own.
      --i;  // this byte may start the next sequence
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    if (++seen == needed) {
      out.append(text.substr(sequence_start, i + 1 - sequence_start));
      needed = seen = 0;
    }
  }
  if (needed) out += replacement_character;
}

bool is_printable_ascii(std::string_view text) {
  for (char c : text) {
    // Unsigned wrap-around makes one test cover 0x20 to 0x7E: 0x1F wraps to a huge value and 0x7F
    // gives 0x5F, both rejected.
    if (static_cast<unsigned char>(c) - 0x20u >= 0x5Fu) return false;
  }
  return true;
}

}  // namespace

std::string_view prepare_input(std::string_view raw, std::string& storage) {
  std::string_view text = trim(raw);
  // Most addresses need neither step below; one pass over them tells.
  if (is_printable_ascii(text)) return text;
  std::string without_newlines;
  without_newlines.reserve(text.size());
  bool ascii = true;
  for (char c : text) {
    if (is_tab_or_newline(c)) continue;
    without_newlines.push_back(c);
    ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  if (ascii) {
    storage = std::move(without_newlines);
    return storage;
  }
  storage.clear();
  storage.reserve(without_newlines.size() + 8);
  append_well_formed_utf8(storage, without_newlines);
  return storage;
}

}  // namespace korvane::url::detail
