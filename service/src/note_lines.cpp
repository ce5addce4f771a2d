#include "note_lines.h"

#include <algorithm>
#include <optional>

namespace korvane::service {
namespace {

// An absolute address as the page writes it: a scheme, a colon, no white space.
bool is_address(std::string_view text) {
  auto colon = text.find(':');
  if (colon == 0 || colon == std::string_view::npos || text.find(' ') != std::string_view::npos)
    return false;
  auto scheme_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '.' || c == '-';
  };
  return text[0] >= 'a' && text[0] <= 'z' &&
         std::all_of(text.begin(), text.begin() + colon, scheme_char);
}

// The line without its " at HH:MM:SS", if it ends so.
std::string_view without_clock(std::string_view line) {
  constexpr std::string_view shape = " at 00:00:00";
  if (line.size() < shape.size()) return line;
  auto tail = line.substr(line.size() - shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i)
    if (shape[i] == '0' ? tail[i] < '0' || tail[i] > '9' : tail[i] != shape[i]) return line;
  return line.substr(0, line.size() - shape.size());
}

// A line the tester page wrote for what the site did (ui/activity.js, activityLine): "Opened
// <address>", "<METHOD> <address> → <outcome>" and "Console: <text>". Read by hand, not by
// std::regex, whose matching recurses once a character: a long note would take the stack.
bool is_activity_line(std::string_view line) {
  if (line.starts_with("Console: ")) return true;
  if (line.starts_with("Opened ")) return is_address(without_clock(line.substr(7)));
  constexpr std::string_view arrow = " \xe2\x86\x92 ";
  auto space = line.find(' ');
  auto at = line.find(arrow);
  if (space == 0 || space == std::string_view::npos || at == std::string_view::npos ||
      at <= space || at + arrow.size() == line.size())
    return false;
  auto method = line.substr(0, space);
  return std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) &&
         is_address(line.substr(space + 1, at - space - 1));
}

// "At 03:12 in the recording", "At 1:02:03 in the recording (paused)": the moment a mark was made.
bool is_moment_line(std::string_view line) {
  constexpr std::string_view start = "At ", end = " in the recording";
  if (!line.starts_with(start)) return false;
  line.remove_prefix(start.size());
  if (line.ends_with('.')) line.remove_suffix(1);
  if (line.ends_with(" (paused)")) line.remove_suffix(9);
  if (!line.ends_with(end)) return false;
  line.remove_suffix(end.size());
  auto digits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // One or more digits, then at least one ":" with two digits.
  auto colon = line.find(':');
  if (colon == 0 || colon == std::string_view::npos || !digits(line.substr(0, colon))) return false;
  for (line.remove_prefix(colon); !line.empty(); line.remove_prefix(3))
    if (line.size() < 3 || line[0] != ':' || !digits(line.substr(1, 2))) return false;
  return true;
}

// "3. Click button \"Pay\"", or the line that stands for the steps a long block left out.
bool is_step_line(std::string_view line) {
  if (line.starts_with('(')) return line.ends_with(" steps left out)");
  auto digits = line.find_first_not_of("0123456789");
  return digits != 0 && digits != std::string_view::npos && line.substr(digits).starts_with(". ");
}

}  // namespace

// A Broken mark adds its lines under the tester's words: the moment, "Steps:" with numbered
// lines and "What the site did:" with lines that begin "- ". A line that does not fit the block
// it stands in is the tester's own, and so is a heading with no line of its block after it.
// Notes of earlier versions hold the site's lines bare, or the moment among them.
std::vector<NoteLine> note_lines(std::string_view note) {
  std::vector<NoteLine> lines;
  std::optional<std::string_view> heading;  // until a line of its block follows it
  NoteBlock block = NoteBlock::words;
  for (std::size_t start = 0; start <= note.size();) {
    auto end = std::min(note.find('\n', start), note.size());
    auto line = note.substr(start, end - start);
    start = end + 1;
    if (line == "Steps:" || line == "What the site did:") {
      if (heading) lines.push_back({NoteBlock::words, *heading});
      heading = line;
      block = line == "Steps:" ? NoteBlock::steps : NoteBlock::activity;
      continue;
    }
    const bool fits = (block == NoteBlock::steps && is_step_line(line)) ||
                      (block == NoteBlock::activity && line.starts_with("- "));
    if (heading) lines.push_back({fits ? NoteBlock::heading : NoteBlock::words, *heading});
    heading.reset();
    if (fits) {
      auto text = block == NoteBlock::activity ? line.substr(2) : line;
      lines.push_back(
          {block == NoteBlock::activity && is_moment_line(text) ? NoteBlock::moment : block, text});
    } else {
      block = NoteBlock::words;
      lines.push_back({is_moment_line(line)     ? NoteBlock::moment
                       : is_activity_line(line) ? NoteBlock::activity
                                                : NoteBlock::words,
                       line});
    }
  }
  if (heading) lines.push_back({NoteBlock::words, *heading});
  return lines;
}

}  // namespace korvane::service
