#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "result/result.h"

namespace korvane::chromium {

// Something the browser tells without being asked (a page loaded, a request failed).
struct DevtoolsEvent {
  std::string method;
  nlohmann::json params;
  std::string session;  // the attached target it is about; empty for the browser itself
};

// The browser's DevTools protocol over a pair of pipes (--remote-debugging-pipe): each message
// is one JSON object followed by a NUL byte. Calls wait for their own answer; events that
// arrive meanwhile go to the handler as they come, and a handler may make calls of its own.
class DevtoolsClient {
 public:
  using EventHandler = std::function<void(const DevtoolsEvent&)>;

  // Takes over both descriptors: the browser reads `to_browser` and writes `from_browser`.
  DevtoolsClient(int from_browser, int to_browser);
  ~DevtoolsClient();
  DevtoolsClient(const DevtoolsClient&) = delete;
  DevtoolsClient& operator=(const DevtoolsClient&) = delete;

  void on_event(EventHandler handler) { handler_ = std::move(handler); }

  // The command's result, or the browser's error message, or why no answer came.
  Result<nlohmann::json> call(std::string_view method,
                              nlohmann::json params = nlohmann::json::object(),
                              std::string_view session = {},
                              std::chrono::milliseconds limit = std::chrono::seconds(10));
  // Sends a command whose answer nobody waits for.
  Status post(std::string_view method, nlohmann::json params = nlohmann::json::object(),
              std::string_view session = {});
  // Handles whatever has arrived, without waiting; false once the browser has gone.
  bool read_available();

  // For an event loop to watch: readable when something arrived or the browser went.
  int readable_descriptor() const { return from_browser_; }
  bool connected() const { return connected_; }

 private:
  Result<std::int64_t> send(std::string_view method, nlohmann::json params,
                            std::string_view session);
  // Reads once, at most `limit` long; false when the browser has gone.
  bool read_within(std::chrono::milliseconds limit);
  void handle(std::string_view message);

  int from_browser_ = -1;
  int to_browser_ = -1;
  bool connected_ = true;
  std::int64_t next_id_ = 1;
  std::string unread_;
  // Answers that arrived while a later call was waiting (a call made by an event handler).
  std::map<std::int64_t, nlohmann::json> answers_;
  std::map<std::int64_t, bool> awaited_;
  EventHandler handler_;
};

}  // namespace korvane::chromium
