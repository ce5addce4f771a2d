#include "app/start.h"

#include <gtest/gtest.h>

#include <sstream>

#include "fake_shell.h"
#include "shell/app_config.h"

namespace korvane {
namespace {

// Notes what was registered at the moment the application starts running, and asks the
// commands to stop a recording, which only the recording slot can answer.
class WatchingShell : public testing::FakeShell {
 public:
  Status run_application(const AppConfig& config) override {
    had_dispatcher_at_run = bool(registered_dispatcher);
    if (had_dispatcher_at_run)
      registered_dispatcher(BridgeCall{"stop_recording", nlohmann::json::object(),
                                       [this](CommandResult r) { stop_reply = std::move(r); }},
                            *this);
    window_at_run = config.windows.empty() ? "" : config.windows[0].label;
    return FakeShell::run_application(config);
  }
  bool had_dispatcher_at_run = false;
  CommandResult stop_reply;
  std::string window_at_run;
};

TEST(Start, RegistersTheCommandsBeforeTheShellRuns) {
  WatchingShell shell;
  std::ostringstream errors;
  EXPECT_EQ(start(shell, errors), 0);
  EXPECT_TRUE(shell.had_dispatcher_at_run);
  ASSERT_TRUE(std::holds_alternative<Error>(shell.stop_reply));
  EXPECT_EQ(std::get<Error>(shell.stop_reply).text, "Nothing is being recorded");
  EXPECT_EQ(shell.window_at_run, "main");
  EXPECT_EQ(errors.str(), "");
}

// The shell asks before quitting what the page said it has not saved, until it says nothing waits.
TEST(Start, QuittingAsksWhatThePageHasNotSaved) {
  testing::FakeShell shell;
  std::ostringstream errors;
  ASSERT_EQ(start(shell, errors), 0);
  ASSERT_TRUE(shell.quit_question);
  EXPECT_EQ(shell.quit_question(), std::nullopt);
  auto tell = [&](const std::string& question) {
    CommandResult reply;
    shell.registered_dispatcher(BridgeCall{"set_unsaved_work",
                                           {{"question", question}},
                                           [&](CommandResult r) { reply = std::move(r); }},
                                shell);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(reply));
  };
  tell("2 marks are not saved yet. Quit anyway?");
  EXPECT_EQ(shell.quit_question(), "2 marks are not saved yet. Quit anyway?");
  tell("");
  EXPECT_EQ(shell.quit_question(), std::nullopt);
}

TEST(Start, AShellThatCannotStartEndsWith101AndOneLine) {
  testing::FakeShell shell;
  shell.failures["run_application"] = "cannot open the display :99";
  std::ostringstream errors;
  EXPECT_EQ(start(shell, errors), 101);
  EXPECT_EQ(errors.str(), "Korvane could not start: cannot open the display :99\n");
}

}  // namespace
}  // namespace korvane
