#include "activity/activity_log.h"

#include <ctime>
#include <iomanip>
#include <sstream>

#include "url/url.h"

namespace korvane {
namespace {

// Cuts at a character boundary, so what is kept stays valid UTF-8.
std::string shortened(std::string text, std::size_t longest) {
  if (text.size() <= longest) return text;
  std::size_t end = longest;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

const char* kind_name(ActivityEvent::Kind kind) {
  switch (kind) {
    case ActivityEvent::Kind::navigation:
      return "navigation";
    case ActivityEvent::Kind::request:
      return "request";
    case ActivityEvent::Kind::console:
      return "console";
  }
  return "";
}

}  // namespace

std::string shareable_address(const std::string& address) {
  if (auto parsed = url::parse(address)) {
    parsed->parts.username.clear();
    parsed->parts.password.clear();
    parsed->parts.query.reset();
    parsed->parts.fragment.reset();
    return parsed->href();
  }
  // Not an address our parser takes: cut it by its punctuation alone.
  std::string kept = address.substr(0, address.find_first_of("?#"));
  const auto scheme_end = kept.find("://");
  if (scheme_end == std::string::npos) return kept;
  const auto host_start = scheme_end + 3;
  const auto at = kept.rfind('@', kept.find('/', host_start));
  if (at != std::string::npos && at >= host_start) kept.erase(host_start, at + 1 - host_start);
  return kept;
}

void ActivityLog::add(ActivityEvent event) {
  if (!event.url.empty()) event.url = shortened(shareable_address(event.url), longest_url);
  event.method = shortened(std::move(event.method), longest_text);
  event.text = shortened(std::move(event.text), longest_text);
  if (events_.size() == capacity) events_.pop_front();
  events_.push_back(std::move(event));
}

std::vector<ActivityEvent> ActivityLog::take() {
  std::vector<ActivityEvent> taken(std::make_move_iterator(events_.begin()),
                                   std::make_move_iterator(events_.end()));
  events_.clear();
  return taken;
}

std::string iso_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto millis = floor<milliseconds>(time);
  const auto seconds_part = floor<seconds>(millis);
  const std::time_t whole = system_clock::to_time_t(seconds_part);
  std::tm utc{};
  gmtime_r(&whole, &utc);
  std::ostringstream out;
  out << std::put_time(&utc, "%Y-%m-%dT%H:%M:%S") << '.' << std::setw(3) << std::setfill('0')
      << (millis - seconds_part).count() << 'Z';
  return out.str();
}

nlohmann::json activity_json(const std::vector<ActivityEvent>& events) {
  auto list = nlohmann::json::array();
  for (const auto& event : events) {
    nlohmann::json item = {{"kind", kind_name(event.kind)}, {"time", iso_utc(event.time)}};
    if (!event.url.empty()) item["url"] = event.url;
    if (!event.method.empty()) item["method"] = event.method;
    if (event.status) item["status"] = *event.status;
    if (!event.text.empty()) item["text"] = event.text;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace korvane
