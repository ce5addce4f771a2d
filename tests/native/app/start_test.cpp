#include "app/start.h"

#include <gtest/gtest.h>

#include <sstream>

#include "app/dispatcher.h"
#include "commands/recording.h"
#include "fake_shell.h"
#include "shell/app_config.h"

namespace korvane {
namespace {

// Notes what was registered at the moment the application starts running.
class WatchingShell : public testing::FakeShell {
 public:
  Status run_application(const AppConfig& config) override {
    state_at_run = registered_state;
    had_dispatcher_at_run = bool(registered_dispatcher);
    window_at_run = config.windows.empty() ? "" : config.windows[0].label;
    return FakeShell::run_application(config);
  }
  Recording* state_at_run = nullptr;
  bool had_dispatcher_at_run = false;
  std::string window_at_run;
};

TEST(Start, RegistersStateAndCommandsBeforeTheShellRuns) {
  WatchingShell shell;
  Recording state;
  std::ostringstream errors;
  EXPECT_EQ(start(shell, state, make_dispatcher(native_commands()), errors), 0);
  EXPECT_EQ(shell.state_at_run, &state);
  EXPECT_TRUE(shell.had_dispatcher_at_run);
  EXPECT_EQ(shell.window_at_run, "main");
  EXPECT_FALSE(state.slot.has_value());
  EXPECT_EQ(errors.str(), "");
}

TEST(Start, AShellThatCannotStartEndsWith101AndOneLine) {
  testing::FakeShell shell;
  shell.failures["run_application"] = "cannot open the display :99";
  Recording state;
  std::ostringstream errors;
  EXPECT_EQ(start(shell, state, make_dispatcher(native_commands()), errors), 101);
  EXPECT_EQ(errors.str(), "Korvane could not start: cannot open the display :99\n");
}

}  // namespace
}  // namespace korvane
