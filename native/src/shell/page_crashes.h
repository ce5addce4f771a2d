#pragma once

#include <chrono>
#include <deque>

namespace korvane {

// How often a page whose web process ended may be loaded again. A page that crashes again and
// again (an engine fault this desktop sets off each time, a site that brings it down) would
// otherwise load for ever, the tester seeing nothing but its flicker.
class ReloadLimit {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int crashes_allowed = 3;
  static constexpr auto within = std::chrono::minutes(1);

  // Counts a crash at `now`: whether the page may be loaded again, which it may not once this
  // is the third crash within a minute.
  bool may_reload(Clock::time_point now) {
    while (!recent_.empty() && now - recent_.front() >= within) recent_.pop_front();
    recent_.push_back(now);
    return recent_.size() < crashes_allowed;
  }

 private:
  std::deque<Clock::time_point> recent_;
};

}  // namespace korvane
