#pragma once

#include <string>
#include <string_view>

namespace korvane::url::detail {

// c0_control is part of every set; special_query and path each build on
// query, and userinfo builds on path.
enum class EncodeSet : unsigned char {
  c0_control = 1 << 0,
  fragment = 1 << 1,
  query = 1 << 2,
  special_query = 1 << 3,
  path = 1 << 4,
  userinfo = 1 << 5,
};

bool in_encode_set(unsigned char byte, EncodeSet set);

// The input is UTF-8, so encoding byte by byte encodes each code point's bytes.
void append_percent_encoded(std::string& out, unsigned char byte, EncodeSet set);
void append_percent_encoded(std::string& out, std::string_view text, EncodeSet set);

}  // namespace korvane::url::detail
