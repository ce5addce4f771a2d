#pragma once

#include <string_view>
#include <vector>

namespace korvane::service {

// What a line of a step's note is, as the tester page writes and reads it (ui/note-format.js):
// the tester's own words, the moment in the recording, a block's heading, one of the tester's
// steps, or one of the site's lines. Both are held to tests/data/note-blocks.json.
enum class NoteBlock { words, moment, heading, steps, activity };

struct NoteLine {
  NoteBlock block;
  std::string_view text;  // an activity line without its "- "
};

std::vector<NoteLine> note_lines(std::string_view note);

}  // namespace korvane::service
