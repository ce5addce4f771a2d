/*
 * Turns raw activity events into short, single-line, valid UTF-8 records and holds them in a
 * bounded log until they are taken. ActivityLog::add passes each address through
 * shareable_address, then plain_line and shortened, and flattens and cuts method, text and body
 * too. It then stores the event in the fixed first half or the rolling newest half. take drains
 * both halves oldest first, and activity_json turns the taken events into the page's JSON, with
 * times from iso_utc.
 */
#include "activity/activity_log.h"

#include <cctype>
#include <ctime>
#include <iomanip>
#include <sstream>
#include <string_view>

#include "url/url.h"

namespace korvane {
namespace {

// Cuts at a character boundary, so what is kept stays valid UTF-8.
std::string shortened(std::string text, std::size_t longest) {
  // Example: with longest 1000 and a two-byte "é" at bytes 999 and 1000, text[1000] is a
  // continuation byte, so the cut moves back to 999 and drops the whole "é". The appended "…" is
  // three bytes, so a cut result can be up to three bytes longer than longest.
  if (text.size() <= longest) return text;
  std::size_t end = longest;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text + "…";
}

// One code point off the front of `text`; a byte that starts no valid sequence reads as U+FFFD.
char32_t next_code_point(std::string_view text, std::size_t& at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  // Lead bytes 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx give lengths 1 to 4. A continuation byte,
  // or 0xF8 and above, gives 0. at must be below text.size().
  const int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
  // A bad lead, a sequence cut off by the end, or a bad continuation byte consumes only one byte,
  // so the following bytes are read afresh as sequences of their own.
  if (length == 0 || at + length > text.size()) {
    ++at;
    return 0xFFFD;
  }
  // The mask keeps the lead's payload bits: 0x1F for two bytes, 0x0F for three and 0x07 for four.
  char32_t point = length == 1 ? lead : lead & (0x7F >> length);
  for (int i = 1; i < length; ++i) {
    const auto next = static_cast<unsigned char>(text[at + i]);
    if ((next & 0xC0) != 0x80) {
      ++at;
      return 0xFFFD;
    }
    point = (point << 6) | (next & 0x3F);
  }
  at += length;
  // Overlong forms, surrogates and values above U+10FFFF consume their whole sequence and become
  // one U+FFFD. For example, C0 80 decodes to 0, which is below 0x80.
  constexpr char32_t shortest_form[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool surrogate = point >= 0xD800 && point <= 0xDFFF;
  return point < shortest_form[length] || point > 0x10FFFF || surrogate ? 0xFFFD : point;
}

// Expects a valid scalar value, which next_code_point always returns.
void append_utf8(std::string& out, char32_t point) {
  if (point < 0x80) {
    out += char(point);
  } else if (point < 0x800) {
    out += char(0xC0 | (point >> 6));
    out += char(0x80 | (point & 0x3F));
  } else if (point < 0x10000) {
    out += char(0xE0 | (point >> 12));
    out += char(0x80 | ((point >> 6) & 0x3F));
    out += char(0x80 | (point & 0x3F));
  } else {
    out += char(0xF0 | (point >> 18));
    out += char(0x80 | ((point >> 12) & 0x3F));
    out += char(0x80 | ((point >> 6) & 0x3F));
    out += char(0x80 | (point & 0x3F));
  }
}

bool breaks_a_line(char32_t point) {
  return point == '\t' || point == '\n' || point == '\v' || point == '\f' || point == '\r' ||
         point == 0x85 || point == 0x2028 || point == 0x2029;
}

// Controls (C0, DEL, C1) and the bidirectional marks, embeddings, overrides and isolates change
// how a line reads, not what it says: a site could split a note line or make it read backwards.
bool changes_the_reading(char32_t point) {
  return point < 0x20 || (point >= 0x7F && point <= 0x9F) || point == 0x061C || point == 0x200E ||
         point == 0x200F || (point >= 0x2028 && point <= 0x202E) ||
         (point >= 0x2066 && point <= 0x206F);
}

// The text as one plain line: what broke a line becomes one space, other such characters go.
std::string plain_line(std::string_view text) {
  std::string line;
  line.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    // Invalid bytes become U+FFFD, three bytes each, so the line can come out longer than the
    // input.
    const char32_t point = next_code_point(text, at);
    if (breaks_a_line(point)) {
      // A run of breaking characters collapses to one space, and none is added at the start of the
      // line. "a\r\nb" becomes "a b".
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else if (!changes_the_reading(point)) {
      append_utf8(line, point);
    }
  }
  return line;
}

const char* kind_name(ActivityEvent::Kind kind) {
  switch (kind) {
    case ActivityEvent::Kind::navigation:
      return "navigation";
    case ActivityEvent::Kind::request:
      return "request";
    case ActivityEvent::Kind::console:
      return "console";
    case ActivityEvent::Kind::action:
      return "action";
    case ActivityEvent::Kind::crash:
      return "crash";
  }
  // Reached only for a kind value outside the enumerators.
  return "";
}

}  // namespace

std::string shareable_address(const std::string& address) {
  if (auto parsed = url::parse(address)) {
    parsed->parts.username.clear();
    parsed->parts.password.clear();
    // Resetting rather than clearing also drops the "?" and "#" themselves, not just what follows
    // them.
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

bool is_text_type(std::string_view media_type) {
  // Parameters after ";" and trailing spaces are dropped and the type is lowercased, so
  // "Text/HTML; charset=x" compares as "text/html". Leading spaces are kept.
  std::string type(media_type.substr(0, media_type.find(';')));
  while (!type.empty() && type.back() == ' ') type.pop_back();
  for (char& c : type) c = char(std::tolower(static_cast<unsigned char>(c)));
  const auto slash = type.find('/');
  if (slash == std::string::npos) return false;
  const auto subtype = type.substr(slash + 1);
  return type.starts_with("text/") || subtype == "json" || subtype == "xml" ||
         subtype == "javascript" || subtype == "x-www-form-urlencoded" || type.ends_with("+json") ||
         type.ends_with("+xml");
}

void ActivityLog::add(ActivityEvent event) {
  // The address is made shareable before plain_line, so the parser sees it as received. Cutting
  // comes last, so the stored address is at most longest_url bytes plus the ellipsis.
  if (!event.url.empty())
    event.url = shortened(plain_line(shareable_address(event.url)), longest_url);
  event.method = shortened(plain_line(event.method), longest_text);
  event.text = shortened(plain_line(event.text), longest_text);
  // The body is cut before it is flattened, which limits plain_line's work to longest_body bytes.
  // Flattening can still change the length afterwards.
  event.body = plain_line(shortened(std::move(event.body), longest_body));
  // The first capacity / 2 events, 250 of them, fill first_ and stay. Later events go to newest_,
  // which drops its oldest once it holds 250. Example: 600 adds keep events 1 to 250 and 351 to
  // 600.
  if (first_.size() < capacity / 2) {
    first_.push_back(std::move(event));
    return;
  }
  if (newest_.size() == capacity - capacity / 2) newest_.pop_front();
  newest_.push_back(std::move(event));
}

std::vector<ActivityEvent> ActivityLog::take() {
  std::vector<ActivityEvent> taken = std::move(first_);
  taken.insert(taken.end(), std::make_move_iterator(newest_.begin()),
               std::make_move_iterator(newest_.end()));
  // A moved-from vector is valid but in an unspecified state, so clearing makes sure the log is
  // empty.
  first_.clear();
  newest_.clear();
  return taken;
}

std::string iso_utc(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  // Flooring keeps the millisecond part between 0 and 999 even for times before 1970, so setw(3)
  // always prints three digits: 5 ms becomes "005".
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
    // Empty texts and an absent status are left out of the item rather than sent as empty values.
    if (!event.url.empty()) item["url"] = event.url;
    if (!event.method.empty()) item["method"] = event.method;
    if (event.status) item["status"] = *event.status;
    if (!event.text.empty()) item["text"] = event.text;
    if (!event.body.empty()) item["body"] = event.body;
    list.push_back(std::move(item));
  }
  return list;
}

}  // namespace korvane
