#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "shell/activity_event.h"

namespace korvane {

// A window's recent activity, in memory only. Addresses lose what often carries a secret (see
// shareable_address); texts the site chose become one plain line cut short, so a page can
// neither shape a note's lines nor make the log grow beyond a known size. Past `capacity`
// events between two takes, the first half and the newest half are kept: a burst of errors
// shows how it began as well as how it ended.
class ActivityLog {
 public:
  static constexpr std::size_t capacity = 500;
  static constexpr std::size_t longest_url = 2048;
  static constexpr std::size_t longest_text = 1000;
  // Of a failed request's response, what tells a developer why ("card processor down"), not
  // the page of a site's error handler.
  static constexpr std::size_t longest_body = 2048;

  void add(ActivityEvent event);
  // Everything since the previous take, oldest first; the log is empty afterwards.
  std::vector<ActivityEvent> take();

 private:
  std::vector<ActivityEvent> first_;
  std::deque<ActivityEvent> newest_;
};

// The address without its query and fragment, which often hold tokens, and without a user name
// and password (a staging site behind a log-in), since it goes into notes others read.
std::string shareable_address(const std::string& address);

// Whether a response of this media type ("text/plain; charset=utf-8", "application/problem+json")
// reads as text, and so may go into a note.
bool is_text_type(std::string_view media_type);

// "2026-03-04T12:03:04.120Z": UTC, to the millisecond.
std::string iso_utc(std::chrono::system_clock::time_point time);

// The events as the page receives them: {"kind", "time", "url"?, "method"?, "status"?, "text"?,
// "body"?}.
nlohmann::json activity_json(const std::vector<ActivityEvent>& events);

}  // namespace korvane
