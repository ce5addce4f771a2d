// Where the team key comes from, and the start-ups that are refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>

#include "processes.h"
#include "running_service.h"
#include "smtp_server.h"

using namespace korvane::testing;

namespace {

// A 200 means the service took `key` as the team key and a 401 means it refused it, as the test
// below checks for both.
int team_view_status(const RunningService& service, const std::string& key) {
  auto client = service.client();
  client.set_basic_auth("team", key);
  return client.Get("/team/")->status;
}

// The temporary stream is flushed and closed at the end of the statement, so the file is whole
// before any service reads it.
void write(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file) << text;
}

TEST(TeamKey, ComesFromAFileOrTheEnvironmentAndOnTheCommandLineOnlyWithAWarning) {
  TempDir temp;
  write(temp.path() / "key", "from-the-file\n");
  // `warned` says whether the log must hold the `--team-key` warning; only a key given on the
  // command line sets it.
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    const char* variable;  // KORVANE_TEAM_KEY, or null
    const char* key;
    bool warned;
  } cases[] = {
      {"file",
       {"--team-key-file", (temp.path() / "key").string()},
       nullptr,
       "from-the-file",
       false},
      {"environment", {}, "from-the-environment", "from-the-environment", false},
      {"file over environment",
       {"--team-key-file", (temp.path() / "key").string()},
       "from-the-environment",
       "from-the-file",
       false},
      {"command line", {"--team-key", "on-the-command-line"}, nullptr, "on-the-command-line", true},
  };
  // Each case gets a data folder of its own, named after the case, so nothing stored by one case
  // is seen by the next.
  for (const auto& c : cases) {
    std::optional<ScopedVariable> variable;
    // The variable must be set before the service starts, since the child inherits the environment
    // only at launch; it is declared before `service`, so it is unset only after that case's
    // service has stopped.
    if (c.variable) variable.emplace("KORVANE_TEAM_KEY", c.variable);
    RunningService service(temp.path() / c.name, c.arguments);
    EXPECT_EQ(team_view_status(service, c.key), 200) << c.name;
    EXPECT_EQ(team_view_status(service, "wrong"), 401) << c.name;
    // Besides the source line, the log must never contain the key itself, and a warning must
    // appear exactly when the key came from the command line.
    std::string log = output_of(service);
    EXPECT_NE(log.find("(team key: as given)"), std::string::npos) << c.name << ": " << log;
    EXPECT_EQ(log.find("warning: --team-key") != std::string::npos, c.warned) << c.name;
    EXPECT_EQ(log.find(c.key), std::string::npos) << c.name << ": the key is not printed";
  }
}

TEST(StartUp, BadSettingsEndItWithStatus2AndOneLineSayingWhy) {
  TempDir temp;
  const std::string data = (temp.path() / "data").string();
  write(temp.path() / "empty-key", " \n");
  const std::string smtp = "smtp://127.0.0.1:2525";
  // `says` is a piece of the single line the service must print. The first two cases differ from a
  // good address by a wrong scheme and by a missing port, and a user and password inside the
  // address are sent to KORVANE_SMTP_USER.
  struct Case {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{"--smtp", "http://mail.example:25", "--mail-from", "k@team.example"}, "--smtp must be"},
      {{"--smtp", "smtp://mail.example", "--mail-from", "k@team.example"}, "--smtp must be"},
      {{"--smtp", "smtp://user:pw@mail.example:25", "--mail-from", "k@team.example"},
       "KORVANE_SMTP_USER"},
      {{"--smtp", smtp}, "--smtp and --mail-from go together"},
      {{"--mail-from", "k@team.example"}, "--smtp and --mail-from go together"},
      {{"--smtp", smtp, "--mail-from", "not an address"}, "--mail-from needs"},
      {{"--login-limits", "0,20"}, "--login-limits"},
      {{"--login-limits", "five"}, "--login-limits"},
      {{"--team-key-file", (temp.path() / "missing").string()}, "cannot read"},
      {{"--team-key-file", (temp.path() / "empty-key").string()}, "is empty"},
      {{"--team-key", "a", "--team-key-file", (temp.path() / "empty-key").string()}, "not both"},
  };
  // Each case starts from the same `--port 0 --data-dir` prefix, so only the setting under test
  // can be at fault.
  for (const auto& c : cases) {
    std::vector<std::string> arguments = {"--port", "0", "--data-dir", data};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    auto ended = run_to_end(arguments);
    EXPECT_EQ(ended.status, 2) << c.says;
    EXPECT_NE(ended.output.find(c.says), std::string::npos) << ended.output;
    // Exactly one newline in the output means one line saying why and nothing more.
    EXPECT_EQ(std::count(ended.output.begin(), ended.output.end(), '\n'), 1) << ended.output;
  }
  // A password alone, with no user, is refused even with valid `--smtp` and `--mail-from`; the
  // variable stays set until the test ends.
  ScopedVariable password("KORVANE_SMTP_PASSWORD", "only-a-password");
  auto ended = run_to_end(
      {"--port", "0", "--data-dir", data, "--smtp", smtp, "--mail-from", "k@team.example"});
  EXPECT_EQ(ended.status, 2);
  EXPECT_NE(ended.output.find("KORVANE_SMTP_USER is not"), std::string::npos) << ended.output;
}

}  // namespace
