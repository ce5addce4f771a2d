#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace korvane {

// One thing a web page window did that a developer reading a broken step asks about.
struct ActivityEvent {
  enum class Kind { navigation, request, console, action, crash };

  Kind kind = Kind::navigation;
  std::chrono::system_clock::time_point time;
  std::string url;            // navigation, request
  std::string method;         // request
  std::optional<int> status;  // a request that got a response
  std::string text;           // a request that got none (the network error), console, action,
                              // crash (what became of the page)
  std::string body;           // a request that failed with a status: its response, when text

  bool operator==(const ActivityEvent&) const = default;
};

}  // namespace korvane
