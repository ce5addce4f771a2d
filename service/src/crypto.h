#pragma once
// Randomness and hashing for codes, tokens, ids and file names.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvane::service {

// Lower-case hex of `bytes` random bytes from the system's CSPRNG.
std::string random_hex(std::size_t bytes);

// A log-in code: 7 characters from an alphabet without look-alikes (no 0/O, 1/I).
std::string random_login_code();

// Lower-case hex SHA-256 of `text`.
std::string sha256_hex(std::string_view text);

// Equality whose time does not depend on where the texts differ.
bool equal_in_constant_time(std::string_view a, std::string_view b);

// Standard base64; false when `encoded` is not valid base64.
bool decode_base64(std::string_view encoded, std::string& decoded);

}  // namespace korvane::service
