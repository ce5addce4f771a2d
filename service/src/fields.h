#pragma once
// Reading request fields with one clear sentence for each way they can be wrong.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace korvane::service {

std::string trimmed(std::string_view text);

// The text of `name`; ApiError 400 if it is missing or not text.
std::string string_field(const nlohmann::json& body, const char* name);

// `email` with white space trimmed and letters in lower case; ApiError 400 unless it looks
// like an address.
std::string email_field(const nlohmann::json& body);

// The address in the normal form under which users are stored; empty if it is not one.
std::string normal_email(std::string_view text);

bool bool_field(const nlohmann::json& body, const char* name);

}  // namespace korvane::service
