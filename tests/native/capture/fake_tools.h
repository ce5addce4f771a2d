#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {

// Each test gets a temporary directory of its own as TMPDIR and XDG_DATA_HOME, and the fake
// capture tool and kill first on PATH, logging to a file there. FAKE_* settings are cleared
// before each test.
class FakeToolsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One line per tool run, in order: the tool's name and its arguments, a path in the capture
  // folder written as <screenshot> or <recording> (capture names hold the time).
  std::vector<std::string> tool_log() const;
  // The paths in the capture folder that tool runs were given, in order.
  std::vector<std::string> capture_paths() const;
  // The file names in the capture folder.
  std::vector<std::string> capture_files() const;
  std::filesystem::path capture_dir() const;
  // PATH with nothing on it, so no tool can be found.
  void hide_tools();

  std::filesystem::path temp_dir;

 private:
  std::vector<std::string> raw_log() const;

  std::string saved_path_;
  std::optional<std::string> saved_tmpdir_;
  std::optional<std::string> saved_data_home_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace korvane::testing
