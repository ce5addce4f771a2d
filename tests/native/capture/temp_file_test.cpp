/*
 * Checks temp_file's path: the process id and the given name, under TMPDIR, or under /tmp when
 * TMPDIR is unset or empty.
 */
#include "commands/temp_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace korvane {
namespace {

TEST(TempFile, NamesTheFileAfterTheProcessInTheTemporaryDirectory) {
  const std::string file = "korvane-" + std::to_string(getpid()) + "-shot.png";
  struct Case {
    const char* tmpdir;  // nullptr: unset
    std::string expected;
  };
  // A trailing slash in TMPDIR is not doubled; unset and empty both fall back to /tmp.
  const Case cases[] = {
      {"/var/scratch", "/var/scratch/" + file},
      {"/var/scratch/", "/var/scratch/" + file},
      {nullptr, "/tmp/" + file},
      {"", "/tmp/" + file},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.tmpdir ? row.tmpdir : "(unset)");
    if (row.tmpdir)
      setenv("TMPDIR", row.tmpdir, 1);
    else
      unsetenv("TMPDIR");
    EXPECT_EQ(temp_file("shot.png"), row.expected);
  }
}

}  // namespace
}  // namespace korvane
