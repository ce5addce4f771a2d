/*
 * Tests the recording commands against the fake recorder and fake kill that FakeToolsTest puts
 * first on PATH. Each test drives one Recording through start, pause, resume, stop or the exit
 * path, then checks the tool log, whether the recorder process still exists and which files are
 * left in the capture folder. FAKE_RECORDER chooses the fake's behaviour per test. The helpers
 * poll the log because the recorder and kill run as separate processes and write to it in their
 * own time. MovieClock, which counts a movie's length without its pauses, is checked on its own
 * with fixed time points.
 */
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "commands/commands.h"
#include "commands/quitting.h"
#include "commands/recording/recorder.h"
#include "fake_tools.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// The text a stop gives when the recorder ended by itself and no movie came of it, as in the
// ends-at-once test.
const std::string recording_lost =
    "The recording was not saved: this desktop lets Korvane read no other window's pixels, so "
    "start Korvane on an X11 session or with XWayland (leave GDK_BACKEND unset).";

// Calls value() unguarded, so it is only used after the result was asserted ok.
std::string text_of(const Result<CaptureInfo>& movie) { return read_text(movie.value().path); }

// Signal 0 only checks the id. Any failure other than ESRCH, such as EPERM, still means the
// process is there. A child that has ended but has not been waited for keeps its id, so a false
// here also shows the recorder was reaped.
bool process_exists(pid_t id) { return ::kill(id, 0) == 0 || errno != ESRCH; }

class RecordingTest : public FakeToolsTest {
 protected:
  // One Recording per test; its slot is empty whenever nothing is being recorded.
  Recording state;

  // Gives -1 when the slot is empty, which the tests' ASSERT_GT(recorder, 0) catches.
  pid_t recorder_id() { return state.slot ? state.slot->process.id() : -1; }

  // Starts recording and waits until the fake recorder is ready for the interrupt, as a real
  // one is long before a tester presses stop.
  pid_t start_and_wait_until_recording() {
    EXPECT_TRUE(start_recording(state).ok());
    // Up to 500 checks of 10 ms, about 5 s in all; the fake recorder's first log line is the sign
    // that it runs. If that line never comes, the id is still returned and the later expectations
    // fail.
    for (int check = 0; check < 500 && tool_log().empty(); ++check)
      std::this_thread::sleep_for(10ms);
    return recorder_id();
  }
  // The fake recorder's own log line, with its movie path shown as <recording>.
  std::string recorder_run() const { return "screencapture -v -x -k <recording>"; }
  // The default INT is what a stop sends; pause and resume pass USR1 and USR2.
  std::string kill_run(pid_t id, const std::string& signal = "INT") const {
    return "kill -" + signal + " " + std::to_string(id) + " (delivered)";
  }
  // The fake recorder logs a pause or resume once it has taken it, after kill has logged its
  // run or before: the order of those two lines is not fixed.
  void wait_for_log_lines(std::size_t count) {
    // The same 5 s bound as the start wait; giving up early only leaves the comparison that
    // follows to fail.
    for (int check = 0; check < 500 && tool_log().size() < count; ++check)
      std::this_thread::sleep_for(10ms);
  }
};

// Sorting makes the comparison blind to order while still counting repeated lines, such as the two
// identical pauses.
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
  // Both commands share one signature, so they fit one initializer list of function pointers.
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
  // The second pause still sends USR1: the command sends a signal on every call, even when the
  // recording is already paused, and the fake logs each one.
  const std::pair<Status (*)(Recording&), std::string> steps[] = {{pause_recording, "USR1"},
                                                                  {pause_recording, "USR1"},
                                                                  {resume_recording, "USR2"},
                                                                  {pause_recording, "USR1"}};
  for (const auto& [command, signal] : steps) {
    SCOPED_TRACE(signal);
    ASSERT_TRUE(command(state).ok());
    expected.push_back(kill_run(recorder, signal));
    // Each step adds two lines, kill's run and the recorder's answer, before the wait for them.
    expected.push_back(signal == "USR1" ? "screencapture paused" : "screencapture resumed");
    wait_for_log_lines(expected.size());
    EXPECT_EQ(sorted(tool_log()), sorted(expected));
    // Pausing and resuming signal the same process; none of them starts a new recorder.
    EXPECT_EQ(recorder_id(), recorder);
  }

  auto movie = stop_recording(state);
  ASSERT_TRUE(movie.ok()) << movie.error().text;
  EXPECT_EQ(text_of(movie), "movie from " + std::to_string(recorder));
  // The stop is the INT sent last, after the four pause and resume signals.
  EXPECT_EQ(tool_log().back(), kill_run(recorder));
  EXPECT_FALSE(state.slot);
  // Only the saved movie is in the capture folder, and its id is its file name there.
  EXPECT_EQ(capture_files(), std::vector<std::string>{movie.value().id});
}

TEST_F(RecordingTest, StartThenStopReturnsTheMovieAndEmptiesTheSlot) {
  pid_t recorder = start_and_wait_until_recording();
  ASSERT_GT(recorder, 0);
  // The movie path is handed to the recorder at start, before any movie exists.
  EXPECT_EQ(capture_paths(), std::vector<std::string>{state.slot->movie_path});

  auto movie = stop_recording(state);
  ASSERT_TRUE(movie.ok()) << movie.error().text;
  EXPECT_EQ(text_of(movie), "movie from " + std::to_string(recorder));
  EXPECT_EQ(movie.value().kind.content_type, "video/quicktime");
  EXPECT_EQ(tool_log(), (std::vector<std::string>{recorder_run(), kill_run(recorder)}));
  EXPECT_FALSE(state.slot);
  // By the time stop returns, the recorder has ended and been waited for.
  EXPECT_FALSE(process_exists(recorder));
  // The movie stays until the page releases it.
  EXPECT_EQ(capture_files(), std::vector<std::string>{movie.value().id});

  // After a stop the slot is empty, so a second stop acts like one without a start.
  auto again = stop_recording(state);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().text, "Nothing is being recorded");
}

TEST_F(RecordingTest, RecorderThatCannotStartLeavesTheSlotEmpty) {
  // With an empty PATH the launch fails, and the error is the system's text for a missing file.
  hide_tools();
  auto result = start_recording(state);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, "No such file or directory");
  EXPECT_FALSE(state.slot);
}

TEST_F(RecordingTest, SecondStartKeepsTheFirstRecorder) {
  pid_t first = start_and_wait_until_recording();
  // The second start reports success but starts nothing: the log below holds a single recorder
  // run.
  ASSERT_TRUE(start_recording(state).ok());
  EXPECT_EQ(recorder_id(), first);

  auto movie = stop_recording(state);
  ASSERT_TRUE(movie.ok()) << movie.error().text;
  EXPECT_EQ(text_of(movie), "movie from " + std::to_string(first));
  EXPECT_EQ(tool_log(), (std::vector<std::string>{recorder_run(), kill_run(first)}));
}

TEST_F(RecordingTest, EachRecordingIsANewFileAndTheOneRunningIsNoLeftover) {
  pid_t first = start_and_wait_until_recording();
  auto earlier = stop_recording(state);
  ASSERT_TRUE(earlier.ok()) << earlier.error().text;
  // Without removing the log, the wait for the second recorder would return at once on the first
  // recorder's lines.
  std::filesystem::remove(temp_dir / "tools.log");
  pid_t second = start_and_wait_until_recording();

  // Only the finished movie counts as a leftover. The movie the running recorder is writing is
  // left out until its stop, after which there are two.
  auto leftovers = leftover_captures(state);
  ASSERT_TRUE(leftovers.ok()) << leftovers.error().text;
  ASSERT_EQ(leftovers.value().size(), 1u);
  EXPECT_EQ(leftovers.value()[0]["capture"], earlier.value().id);
  EXPECT_EQ(leftovers.value()[0]["kind"], "recording");

  auto later = stop_recording(state);
  ASSERT_TRUE(later.ok()) << later.error().text;
  EXPECT_NE(later.value().path, earlier.value().path);
  EXPECT_EQ(text_of(earlier), "movie from " + std::to_string(first));
  EXPECT_EQ(text_of(later), "movie from " + std::to_string(second));
  EXPECT_EQ(leftover_captures(state).value().size(), 2u);
}

TEST_F(RecordingTest, RecorderThatEndedOnItsOwnStaysUntilStopThenTheMovieIsLost) {
  setenv("FAKE_RECORDER", "ends-at-once", 1);
  pid_t recorder = start_and_wait_until_recording();
  // The 300 ms sleep gives the fake time to end. The start that follows still keeps the ended
  // recorder in the slot rather than launching another.
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(start_recording(state).ok());
  EXPECT_EQ(recorder_id(), recorder);

  auto began = clock_type::now();
  auto result = stop_recording(state);
  auto waited = clock_type::now() - began;
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().text, recording_lost);
  // The stop waits about six seconds for a movie before calling it lost; the upper bound keeps
  // that wait from growing unnoticed.
  EXPECT_GE(waited, 5900ms);
  EXPECT_LT(waited, 9s);
  EXPECT_FALSE(state.slot);
  // Seen to have ended, it is sent nothing.
  EXPECT_EQ(tool_log(), (std::vector<std::string>{recorder_run()}));
}

// A recorder that ended before the stop (its disk filled, say) left a movie of its time so far:
// the movie is handed over, saying that it is cut short and how long it is.
TEST_F(RecordingTest, ARecorderThatFailedOnItsOwnGivesItsMovieCutShort) {
  setenv("FAKE_RECORDER", "fails", 1);
  pid_t recorder = start_and_wait_until_recording();
  // 1.2 s pass before the stop, yet the message below says 0 s, so the length it reports is not
  // the time until the stop.
  std::this_thread::sleep_for(1200ms);
  auto movie = stop_recording(state);
  ASSERT_TRUE(movie.ok()) << movie.error().text;
  EXPECT_EQ(text_of(movie), "movie from " + std::to_string(recorder));
  EXPECT_EQ(movie.value().cut_short, "The recording stopped by itself after 0 s.");
  // capture_json carries the same text under cut_short.
  EXPECT_EQ(capture_json(movie.value())["cut_short"], movie.value().cut_short);
  EXPECT_EQ(tool_log(), (std::vector<std::string>{recorder_run()}));
}

TEST_F(RecordingTest, AMovieStoppedAsAskedIsNotCutShort) {
  start_and_wait_until_recording();
  auto movie = stop_recording(state);
  ASSERT_TRUE(movie.ok()) << movie.error().text;
  EXPECT_EQ(movie.value().cut_short, "");
  // An empty cut_short is left out of the JSON altogether, not written as an empty string.
  EXPECT_FALSE(capture_json(movie.value()).contains("cut_short"));
}

TEST_F(RecordingTest, QuittingAsksFirstWhileARecordingRunsOrWorkIsUnsaved) {
  UnsavedWork unsaved;
  // With nothing running and no unsaved work there is no question, so quitting goes ahead.
  EXPECT_EQ(quit_question(state, unsaved), std::nullopt);
  start_and_wait_until_recording();
  EXPECT_EQ(quit_question(state, unsaved), "A recording is running. Stop it and quit?");
  ASSERT_TRUE(set_unsaved_work(unsaved, "2 marks are not saved yet. Quit anyway?").ok());
  // Both reasons are joined with a newline, the recording's first.
  EXPECT_EQ(quit_question(state, unsaved),
            "A recording is running. Stop it and quit?\n2 marks are not saved yet. Quit anyway?");
  ASSERT_TRUE(stop_recording(state).ok());
  // After the stop, only the unsaved work is left to ask about.
  EXPECT_EQ(quit_question(state, unsaved), "2 marks are not saved yet. Quit anyway?");
}

// A page loaded again while recording asks where the recording stands.
TEST_F(RecordingTest, TheRecordingsStateFollowsStartPauseResumeAndStop) {
  // Before any start, the state reports zero seconds and not paused.
  EXPECT_EQ(recording_state(state).value(),
            (nlohmann::json{{"running", false}, {"paused", false}, {"seconds", 0}}));
  start_and_wait_until_recording();
  std::this_thread::sleep_for(300ms);
  auto running = recording_state(state).value();
  EXPECT_EQ(running["running"], true);
  EXPECT_EQ(running["paused"], false);
  // Seconds count from the start, so after the 300 ms sleep they are at least 0.3.
  EXPECT_GE(running["seconds"].get<double>(), 0.3);
  ASSERT_TRUE(pause_recording(state).ok());
  auto paused = recording_state(state).value();
  std::this_thread::sleep_for(300ms);
  // While paused the seconds stop, so the whole state is unchanged after another 300 ms.
  EXPECT_EQ(recording_state(state).value(), paused);
  EXPECT_EQ(paused["paused"], true);
  ASSERT_TRUE(resume_recording(state).ok());
  std::this_thread::sleep_for(100ms);
  auto resumed = recording_state(state).value();
  EXPECT_EQ(resumed["paused"], false);
  // After 100 ms of running again, the seconds have grown by at least 0.1 but by less than 0.3, so
  // the 300 ms of pause was left out.
  EXPECT_GE(resumed["seconds"].get<double>(), paused["seconds"].get<double>() + 0.1);
  EXPECT_LT(resumed["seconds"].get<double>(), paused["seconds"].get<double>() + 0.3);
  ASSERT_TRUE(stop_recording(state).ok());
  EXPECT_EQ(recording_state(state).value()["running"], false);
}

// The movie's length by the clock: the time since the start less the pauses, a second pause or
// a resume while running changing nothing.
TEST(MovieClock, LeavesThePausedTimeOut) {
  using namespace std::chrono;
  // The start sits an hour after the clock's epoch, so the time a second before it is still after
  // the epoch.
  const auto start = MovieClock::Clock::time_point{} + hours(1);
  MovieClock clock(start);
  // Traced: 3 s have run. The resume at 3 s changes nothing, the pause at 3 s begins the pause and
  // the pause at 4 s is ignored, so at 6 s the length is still 3 s. After the resume at 6 s, at 10
  // s it is 3 + 4 = 7 s. A time before the start gives zero.
  EXPECT_EQ(clock.recorded(start + seconds(3)), seconds(3));
  clock.resume(start + seconds(3));
  clock.pause(start + seconds(3));
  clock.pause(start + seconds(4));
  EXPECT_TRUE(clock.paused());
  EXPECT_EQ(clock.recorded(start + seconds(6)), seconds(3));
  clock.resume(start + seconds(6));
  EXPECT_FALSE(clock.paused());
  EXPECT_EQ(clock.recorded(start + seconds(10)), seconds(7));
  EXPECT_EQ(clock.recorded(start - seconds(1)), seconds(0));
}

TEST_F(RecordingTest, RecorderThatIgnoresTheInterruptIsEndedWithinTheBound) {
  // The fake ignores INT, so the stop has to end it some other way.
  setenv("FAKE_RECORDER", "ignores-interrupt", 1);
  pid_t recorder = start_and_wait_until_recording();

  auto began = clock_type::now();
  auto movie = stop_recording(state);
  auto waited = clock_type::now() - began;
  ASSERT_TRUE(movie.ok()) << movie.error().text;
  EXPECT_EQ(text_of(movie), "movie from " + std::to_string(recorder));
  // The stop waits at least 19 s for the interrupt to take before ending the recorder, and the
  // movie the fake wrote is still handed over.
  EXPECT_GE(waited, 19s);
  EXPECT_LT(waited, 25s);
  EXPECT_FALSE(process_exists(recorder));
}

TEST_F(RecordingTest, QuittingWhileRecordingLeavesNoRecorderAndKeepsTheMovie) {
  pid_t recorder = start_and_wait_until_recording();
  const std::string movie = state.slot->movie_path;
  // At exit the recorder is interrupted as a stop would do it, but the movie is not handed over:
  // it stays on disk and counts as a leftover.
  end_recording_at_exit(state);
  EXPECT_FALSE(state.slot);
  EXPECT_FALSE(process_exists(recorder));
  EXPECT_EQ(read_text(movie), "movie from " + std::to_string(recorder));
  EXPECT_EQ(leftover_captures(state).value().size(), 1u);
  EXPECT_EQ(tool_log(), (std::vector<std::string>{recorder_run(), kill_run(recorder)}));
}

TEST_F(RecordingTest, QuittingWithoutRecordingRunsNothing) {
  // With an empty slot, the exit path signals nothing.
  end_recording_at_exit(state);
  EXPECT_TRUE(tool_log().empty());
}

}  // namespace
}  // namespace korvane::testing
