/*
 * Reads and checks JSON request fields, throwing ApiError with status 400 and a readable message
 * when one is missing, of the wrong type or not a plausible e-mail address.
 */
#include "fields.h"

#include <algorithm>
#include <cctype>

#include "http.h"

namespace korvane::service {

std::string trimmed(std::string_view text) {
  // Casting to unsigned char keeps isspace defined for bytes above 127.
  auto space = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::string string_field(const nlohmann::json& body, const char* name) {
  auto it = body.find(name);
  if (it == body.end() || !it->is_string())
    throw ApiError(400, std::string("The field \"") + name + "\" must be text.");
  return it->get<std::string>();
}

std::string normal_email(std::string_view text) {
  std::string email = trimmed(text);
  std::transform(email.begin(), email.end(), email.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  auto at = email.find('@');
  // Plausible means at most 254 characters, exactly one '@' with something on each side, and no
  // space or control character; "a@" fails because nothing follows the '@'.
  bool plausible = email.size() <= 254 && at != std::string::npos && at > 0 &&
                   at + 1 < email.size() && email.find('@', at + 1) == std::string::npos &&
                   std::none_of(email.begin(), email.end(),
                                [](unsigned char c) { return std::isspace(c) || std::iscntrl(c); });
  return plausible ? email : std::string();
}

std::string email_field(const nlohmann::json& body) {
  std::string email = normal_email(string_field(body, "email"));
  if (email.empty()) throw ApiError(400, "Enter a valid e-mail address.");
  return email;
}

bool bool_field(const nlohmann::json& body, const char* name) {
  auto it = body.find(name);
  // Only a JSON boolean passes; 1 or "true" is refused.
  if (it == body.end() || !it->is_boolean())
    throw ApiError(400, std::string("The field \"") + name + "\" must be true or false.");
  return it->get<bool>();
}

}  // namespace korvane::service
