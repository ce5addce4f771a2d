#include "commands/recording.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "commands/commands.h"
#include "fake_tools.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

const std::string recording_lost =
    "The recording was not saved. Allow Korvane under System Settings → Privacy & Security → "
    "Screen Recording.";

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool process_exists(pid_t id) { return ::kill(id, 0) == 0 || errno != ESRCH; }

class RecordingTest : public FakeToolsTest {
 protected:
  Recording state;

  pid_t recorder_id() { return state.slot ? state.slot->process.id() : -1; }

  // Starts recording and waits until the fake recorder is ready for the interrupt, as a real
  // one is long before a tester presses stop.
  pid_t start_and_wait_until_recording() {
    EXPECT_TRUE(start_recording(state).ok());
    for (int check = 0; check < 500 && tool_log().empty(); ++check)
      std::this_thread::sleep_for(10ms);
    return recorder_id();
  }
  std::string recorder_run() const {
    return "screencapture -v -x -k " + scratch_path("recording.mov");
  }
  std::string kill_run(pid_t id, const std::string& signal = "INT") const {
    return "kill -" + signal + " " + std::to_string(id) + " (delivered)";
  }
  // The fake recorder logs a pause or resume once it has taken it, after kill has logged its
  // run or before: the order of those two lines is not fixed.
  void wait_for_log_lines(std::size_t count) {
    for (int check = 0; check < 500 && tool_log().size() < count; ++check)
      std::this_thread::sleep_for(10ms);
  }
};

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

TEST_F(RecordingTest, StopWithoutStartSaysNothingIsRecorded) {
  auto result = stop_recording(state);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "Nothing is being recorded");
  EXPECT_TRUE(tool_log().empty());
}

TEST_F(RecordingTest, PauseAndResumeWithoutARecordingSayNothingIsRecorded) {
  for (auto command : {pause_recording, resume_recording}) {
    auto result = command(state);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().text, "Nothing is being recorded");
  }
  EXPECT_TRUE(tool_log().empty());
}

// Pausing twice and resuming or pausing again are harmless; a stop while paused saves the
// movie as any other.
TEST_F(RecordingTest, PauseAndResumeSignalTheRecorderAndAStopWhilePausedSavesTheMovie) {
  pid_t recorder = start_and_wait_until_recording();
  ASSERT_GT(recorder, 0);
  std::vector<std::string> expected{recorder_run()};
  const std::pair<Status (*)(Recording&), std::string> steps[] = {{pause_recording, "USR1"},
                                                                  {pause_recording, "USR1"},
                                                                  {resume_recording, "USR2"},
                                                                  {pause_recording, "USR1"}};
  for (const auto& [command, signal] : steps) {
    SCOPED_TRACE(signal);
    ASSERT_TRUE(command(state).ok());
    expected.push_back(kill_run(recorder, signal));
    expected.push_back(signal == "USR1" ? "screencapture paused" : "screencapture resumed");
    wait_for_log_lines(expected.size());
    EXPECT_EQ(sorted(tool_log()), sorted(expected));
    EXPECT_EQ(recorder_id(), recorder);
  }

  auto movie = stop_recording(state);
  ASSERT_TRUE(movie.ok()) << movie.error().text;
  EXPECT_EQ(text_of(movie.value()), "movie from " + std::to_string(recorder));
  EXPECT_EQ(tool_log().back(), kill_run(recorder));
  EXPECT_FALSE(state.slot);
  EXPECT_TRUE(scratch_files().empty());
}

TEST_F(RecordingTest, StartThenStopReturnsTheMovieAndEmptiesTheSlot) {
  pid_t recorder = start_and_wait_until_recording();
  ASSERT_GT(recorder, 0);
  EXPECT_EQ(state.slot->movie_path, scratch_path("recording.mov"));

  auto movie = stop_recording(state);
  ASSERT_TRUE(movie.ok()) << movie.error().text;
  EXPECT_EQ(text_of(movie.value()), "movie from " + std::to_string(recorder));
  EXPECT_EQ(tool_log(), (std::vector<std::string>{recorder_run(), kill_run(recorder)}));
  EXPECT_FALSE(state.slot);
  EXPECT_FALSE(process_exists(recorder));
  EXPECT_TRUE(scratch_files().empty());

  auto again = stop_recording(state);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, "Nothing is being recorded");
}

TEST_F(RecordingTest, RecorderThatCannotStartLeavesTheSlotEmpty) {
  hide_tools();
  auto result = start_recording(state);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "No such file or directory");
  EXPECT_FALSE(state.slot);
}

TEST_F(RecordingTest, SecondStartKeepsTheFirstRecorder) {
  pid_t first = start_and_wait_until_recording();
  ASSERT_TRUE(start_recording(state).ok());
  EXPECT_EQ(recorder_id(), first);

  auto movie = stop_recording(state);
  ASSERT_TRUE(movie.ok()) << movie.error().text;
  EXPECT_EQ(text_of(movie.value()), "movie from " + std::to_string(first));
  EXPECT_EQ(tool_log(), (std::vector<std::string>{recorder_run(), kill_run(first)}));
}

TEST_F(RecordingTest, StartDeletesAMovieLeftBehindFirst) {
  // The fake recorder appends to the movie path, so a stale movie would show in the result.
  write_text(scratch_path("recording.mov"), "stale movie;");
  pid_t recorder = start_and_wait_until_recording();
  auto movie = stop_recording(state);
  ASSERT_TRUE(movie.ok()) << movie.error().text;
  EXPECT_EQ(text_of(movie.value()), "movie from " + std::to_string(recorder));
}

TEST_F(RecordingTest, RecorderThatEndedOnItsOwnStaysUntilStopThenTheMovieIsLost) {
  setenv("FAKE_RECORDER", "ends-at-once", 1);
  pid_t recorder = start_and_wait_until_recording();
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(start_recording(state).ok());
  EXPECT_EQ(recorder_id(), recorder);

  auto began = clock_type::now();
  auto result = stop_recording(state);
  auto waited = clock_type::now() - began;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, recording_lost);
  EXPECT_GE(waited, 5900ms);
  EXPECT_LT(waited, 9s);
  EXPECT_FALSE(state.slot);
  // Unreaped until after kill, the ended recorder still held its id, so kill found it.
  EXPECT_EQ(tool_log(), (std::vector<std::string>{recorder_run(), kill_run(recorder)}));
}

TEST_F(RecordingTest, RecorderThatIgnoresTheInterruptIsEndedWithinTheBound) {
  setenv("FAKE_RECORDER", "ignores-interrupt", 1);
  pid_t recorder = start_and_wait_until_recording();

  auto began = clock_type::now();
  auto movie = stop_recording(state);
  auto waited = clock_type::now() - began;
  ASSERT_TRUE(movie.ok()) << movie.error().text;
  EXPECT_EQ(text_of(movie.value()), "movie from " + std::to_string(recorder));
  EXPECT_GE(waited, 19s);
  EXPECT_LT(waited, 25s);
  EXPECT_FALSE(process_exists(recorder));
}

TEST_F(RecordingTest, QuittingWhileRecordingLeavesNoRecorderAndNoMovie) {
  pid_t recorder = start_and_wait_until_recording();
  end_recording_at_exit(state);
  EXPECT_FALSE(state.slot);
  EXPECT_FALSE(process_exists(recorder));
  EXPECT_TRUE(scratch_files().empty());
  EXPECT_EQ(tool_log(), (std::vector<std::string>{recorder_run(), kill_run(recorder)}));
}

TEST_F(RecordingTest, QuittingWithoutRecordingRunsNothing) {
  end_recording_at_exit(state);
  EXPECT_TRUE(tool_log().empty());
}

}  // namespace
}  // namespace korvane::testing
