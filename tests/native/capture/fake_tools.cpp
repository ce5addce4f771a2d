#include "fake_tools.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvane::testing {

void FakeToolsTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-capture-XXXXXX");
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  temp_dir = pattern;
  saved_path_ = std::getenv("PATH");
  if (const char* tmpdir = std::getenv("TMPDIR")) saved_tmpdir_ = tmpdir;
  setenv("PATH", (std::string(KORVANE_FAKE_TOOLS_DIR) + ":" + saved_path_).c_str(), 1);
  setenv("TMPDIR", temp_dir.c_str(), 1);
  setenv("FAKE_TOOLS_LOG", (temp_dir / "tools.log").c_str(), 1);
  for (auto* name : {"FAKE_SHOT_CONTENT", "FAKE_SCREENCAPTURE_EXIT", "FAKE_RECORDER",
                     "FAKE_MOVIE_SOURCE", "FAKE_KILL_EXIT"})
    unsetenv(name);
}

void FakeToolsTest::TearDown() {
  setenv("PATH", saved_path_.c_str(), 1);
  if (saved_tmpdir_)
    setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
  else
    unsetenv("TMPDIR");
  std::filesystem::remove_all(temp_dir);
}

std::vector<std::string> FakeToolsTest::tool_log() const {
  std::ifstream log(temp_dir / "tools.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FakeToolsTest::scratch_files() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(temp_dir))
    if (entry.path().filename() != "tools.log") names.push_back(entry.path().filename());
  return names;
}

std::string FakeToolsTest::scratch_path(const std::string& name) const {
  return temp_dir / ("korvane-" + std::to_string(getpid()) + "-" + name);
}

void FakeToolsTest::hide_tools() { setenv("PATH", (temp_dir / "no-tools").c_str(), 1); }

std::string read_text(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace korvane::testing
