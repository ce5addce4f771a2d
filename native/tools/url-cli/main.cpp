// Reads one address per line and prints, per line, one JSON object with its
// parts or {"failure": true}. Other tools compare and fuzz against this
// format, so its keys and their order stay as they are.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "url/url.h"

namespace {

nlohmann::ordered_json describe(const std::optional<korvane::url::Url>& url) {
  if (!url) return {{"failure", true}};
  return {
      {"href", url->href()},         {"protocol", url->protocol()}, {"username", url->username()},
      {"password", url->password()}, {"host", url->host()},         {"hostname", url->hostname()},
      {"port", url->port()},         {"pathname", url->pathname()}, {"search", url->search()},
      {"hash", url->hash()},
  };
}

}  // namespace

int main() {
  std::ios::sync_with_stdio(false);
  std::string line;
  while (std::getline(std::cin, line)) {
    std::cout << describe(korvane::url::parse(line)).dump() << '\n';
  }
  return 0;
}
