// A step's note, line by line, as the team view reads it: held to the cases the tester page is
// held to, so that the two cannot disagree on what the tester wrote.
#include "note_lines.h"

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace korvane::service {
namespace {

std::string kind_name(NoteBlock block) {
  switch (block) {
    case NoteBlock::words:
      return "words";
    case NoteBlock::moment:
      return "moment";
    case NoteBlock::heading:
      return "heading";
    case NoteBlock::steps:
      return "steps";
    case NoteBlock::activity:
      return "activity";
  }
  return "?";
}

TEST(NoteLines, EachLineIsReadAsThePageReadsIt) {
  std::ifstream file(KORVANE_TEST_DATA "/note-blocks.json");
  ASSERT_TRUE(file) << "missing " KORVANE_TEST_DATA "/note-blocks.json";
  const auto cases = nlohmann::json::parse(file)["cases"];
  ASSERT_FALSE(cases.empty());
  for (const auto& each : cases) {
    const std::string note = each["note"];
    std::vector<std::pair<std::string, std::string>> read;
    for (const auto& [block, text] : note_lines(note)) read.emplace_back(kind_name(block), text);
    EXPECT_EQ(read, (each["lines"].get<std::vector<std::pair<std::string, std::string>>>()))
        << each["name"].get<std::string>();
  }
}

}  // namespace
}  // namespace korvane::service
