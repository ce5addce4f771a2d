/*
 * Builds and checks the addresses an upload talks to, on top of the url parser: the creation
 * address for a target, whether a later address shares the service's origin, and a Location
 * resolved against the address it came from.
 */
#include "uploads/upload_address.h"

#include <cctype>

#include "url/url.h"

namespace korvane {
namespace {

std::optional<url::Url> http_origin(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed || (parsed->parts.scheme != "http" && parsed->parts.scheme != "https"))
    return std::nullopt;
  return parsed;
}

}  // namespace

std::string percent_encoded_segment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string encoded;
  for (unsigned char c : text) {
    // Example: project "my app/1" becomes "my%20app%2F1", so an id can add neither path segments
    // nor a query.
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return encoded;
}

Result<std::string> upload_creation_address(const UploadTarget& target) {
  const Error refused{"The service address " + target.service + " is not an http or https origin"};
  auto origin = http_origin(target.service);
  if (!origin) return refused;
  const auto& parts = origin->parts;
  const bool bare = parts.username.empty() && parts.password.empty() && !parts.query &&
                    !parts.fragment && origin->pathname() == "/";
  if (!bare) return refused;
  if (target.project.empty() || target.test.empty() || (target.step && target.step->empty()))
    return Error{"An upload needs its project, its test and, for a screenshot, its step"};
  std::string address = origin->protocol() + "//" + origin->host() + "/v1/projects/" +
                        percent_encoded_segment(target.project) + "/manual-tests/" +
                        percent_encoded_segment(target.test);
  if (target.step)
    address += "/steps/" + percent_encoded_segment(*target.step) + "/screenshot";
  else
    address += "/recording";
  return address + "/uploads";
}

bool at_same_origin(std::string_view service_address, std::string_view address) {
  // Both must parse as http or https; anything else is never at the same origin.
  auto service = http_origin(service_address), other = http_origin(address);
  return service && other && service->protocol() == other->protocol() &&
         service->host() == other->host();
}

std::string resolved_address(std::string_view base, std::string_view reference) {
  auto parsed_base = url::parse(base);
  // An empty reference yields an empty string rather than the base itself.
  if (!parsed_base || reference.empty()) return "";
  auto resolved = url::parse(reference, &*parsed_base);
  return resolved ? resolved->href() : "";
}

}  // namespace korvane
