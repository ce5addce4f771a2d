#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvane::testing {

// Each test gets a temporary directory of its own as TMPDIR, and the fake capture tool and
// kill first on PATH, logging to a file there. FAKE_* settings are cleared before each test.
class FakeToolsTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One line per tool run, in order: the tool's name and its arguments.
  std::vector<std::string> tool_log() const;
  // The file names in the temporary directory, the log excluded.
  std::vector<std::string> scratch_files() const;
  std::string scratch_path(const std::string& name) const;
  // PATH with nothing on it, so no tool can be found.
  void hide_tools();

  std::filesystem::path temp_dir;

 private:
  std::string saved_path_;
  std::optional<std::string> saved_tmpdir_;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

}  // namespace korvane::testing
