#pragma once

#include <string>
#include <string_view>

namespace korvane::url::detail {

// The text the parser works on: outer C0 controls and spaces trimmed, tabs and
// newlines removed anywhere, and ill-formed UTF-8 replaced by U+FFFD, so that
// the rest of the parser may treat every byte of 0x80 and up as part of a
// well-formed code point. The result views raw itself when nothing had to
// change, and storage otherwise.
std::string_view prepare_input(std::string_view raw, std::string& storage);

}  // namespace korvane::url::detail
