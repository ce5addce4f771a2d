/*
 * Gives each capture test a fresh temporary folder and points the environment at it: PATH led by
 * the fake tools, TMPDIR, XDG_DATA_HOME and a log file for the fakes. TearDown puts PATH, TMPDIR
 * and XDG_DATA_HOME back as they were and deletes the folder. The log readers read the fakes' log
 * lines; tool_log swaps each capture path for a short tag, and capture_paths collects those paths
 * whole.
 */
#include "fake_tools.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvane::testing {

void FakeToolsTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvane-capture-XXXXXX");
  // mkdtemp rewrites the XXXXXX in place, so pattern then names the folder it made.
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  temp_dir = pattern;
  saved_path_ = std::getenv("PATH");
  if (const char* tmpdir = std::getenv("TMPDIR")) saved_tmpdir_ = tmpdir;
  if (const char* data_home = std::getenv("XDG_DATA_HOME")) saved_data_home_ = data_home;
  setenv("PATH", (std::string(KORVANE_FAKE_TOOLS_DIR) + ":" + saved_path_).c_str(), 1);
  setenv("TMPDIR", temp_dir.c_str(), 1);
  setenv("XDG_DATA_HOME", (temp_dir / "data").c_str(), 1);
  setenv("FAKE_TOOLS_LOG", (temp_dir / "tools.log").c_str(), 1);
  // Cleared so nothing set outside, or by an earlier test, steers the fakes.
  for (auto* name : {"FAKE_SHOT_CONTENT", "FAKE_SCREENCAPTURE_EXIT", "FAKE_RECORDER",
                     "FAKE_MOVIE_SOURCE", "FAKE_KILL_EXIT"})
    unsetenv(name);
}

void FakeToolsTest::TearDown() {
  setenv("PATH", saved_path_.c_str(), 1);
  // Unset again when it was unset before, not left naming the deleted folder.
  if (saved_tmpdir_)
    setenv("TMPDIR", saved_tmpdir_->c_str(), 1);
  else
    unsetenv("TMPDIR");
  if (saved_data_home_)
    setenv("XDG_DATA_HOME", saved_data_home_->c_str(), 1);
  else
    unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(temp_dir);
}

std::vector<std::string> FakeToolsTest::raw_log() const {
  std::ifstream log(temp_dir / "tools.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(log, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> FakeToolsTest::tool_log() const {
  const std::string folder = capture_dir().string() + "/";
  auto lines = raw_log();
  for (auto& line : lines) {
    const auto at = line.find(folder);
    if (at == std::string::npos) continue;
    const auto end = line.find(' ', at);
    const std::string name = line.substr(at + folder.size(), end - at - folder.size());
    // For "<folder>/shot-42.png -x", the name is "shot-42.png" and the path becomes "<shot>"; a
    // path at the line's end has no space after it, so end is npos and the rest of the line is
    // replaced.
    line.replace(at, end - at, "<" + name.substr(0, name.find('-')) + ">");
  }
  return lines;
}

std::vector<std::string> FakeToolsTest::capture_paths() const {
  const std::string folder = capture_dir().string() + "/";
  std::vector<std::string> paths;
  for (const auto& line : raw_log()) {
    const auto at = line.find(folder);
    if (at != std::string::npos) paths.push_back(line.substr(at, line.find(' ', at) - at));
  }
  return paths;
}

std::vector<std::string> FakeToolsTest::capture_files() const {
  std::vector<std::string> names;
  std::error_code missing;
  // With the error code, a captures folder not yet made gives an empty list instead of throwing.
  for (const auto& entry : std::filesystem::directory_iterator(capture_dir(), missing))
    names.push_back(entry.path().filename());
  return names;
}

std::filesystem::path FakeToolsTest::capture_dir() const {
  return temp_dir / "data" / "korvane" / "captures";
}

// PATH is one folder that is never made, so no tool can be found.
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
