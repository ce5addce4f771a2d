/*
 * Builds public addresses from the context's URL and formats millisecond times as UTC text.
 */
#include "context.h"

#include <chrono>
#include <ctime>

namespace korvane::service {

std::string absolute_address(const Context& context, std::string_view address) {
  // Only a single leading slash counts: "/a" becomes public_url + "/a", while "//host/a" and full
  // URLs come back as given.
  if (address.starts_with('/') && !address.starts_with("//"))
    return context.public_url + std::string(address);
  return std::string(address);
}

std::string file_address(const Context& context, std::string_view file_name) {
  return context.public_url + "/files/" + std::string(file_name);
}

std::int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string iso_time(std::int64_t ms) {
  // Integer division drops the milliseconds: 1500 gives 1970-01-01T00:00:01Z.
  std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace korvane::service
