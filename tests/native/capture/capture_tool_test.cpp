// The capture tool itself on the Xvfb display this binary is run on; ffmpeg's programs read
// back what it wrote.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "coloured_windows.h"
#include "commands/processes/child_process.h"
#include "fake_tools.h"
#include "movie_timing.h"
#include "png_pixels.h"
#include "xsettings_manager.h"

namespace korvane::testing {
namespace {

using namespace std::chrono_literals;

const std::string tool = KORVANE_SCREENCAPTURE;
// The benchmarks' reference: the tool as it was, stills and movies through the ffmpeg program.
// Its pictures must be the screen's too, or the benchmarks would compare unlike work.
const std::string ffmpeg_tool = KORVANE_FFMPEG_SCREENCAPTURE;

struct Output {
  int status = -1;
  std::string text;
};

// Runs a shell command line made of the test's own fixed texts, with stderr captured too.
Output run_command(const std::string& command) {
  Output output;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe))
    output.text.append(buffer, got);
  output.status = pclose(pipe);
  return output;
}

struct PngSize {
  unsigned width = 0;
  unsigned height = 0;
  bool operator==(const PngSize&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PngSize& size) {
  return out << size.width << "x" << size.height;
}

PngSize png_size(const std::filesystem::path& path) {
  std::string bytes = read_text(path);
  if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) return {};
  auto big_endian = [&](std::size_t at) {
    unsigned value = 0;
    for (std::size_t i = 0; i < 4; ++i)
      value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
  };
  return {big_endian(16), big_endian(20)};
}

// ffprobe's reading of a movie: "format_name=..." and "duration=..." lines.
std::string probe(const std::filesystem::path& movie) {
  return run_command(
             "ffprobe -v error -show_entries format=format_name,duration -of "
             "default=noprint_wrappers=1 '" +
             movie.string() + "'")
      .text;
}

double duration_of(const std::string& probed) {
  auto at = probed.find("duration=");
  return at == std::string::npos ? 0 : std::stod(probed.substr(at + 9));
}

// Processes whose command line holds the text, such as the movie the tool records.
std::vector<pid_t> processes_naming(const std::string& text) {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream file(entry.path() / "cmdline");
    std::string line{std::istreambuf_iterator<char>(file), {}};
    if (line.find(text) != std::string::npos) found.push_back(std::stoi(name));
  }
  return found;
}

// How long it takes until no process names the text, or the limit if some still do then.
std::chrono::milliseconds time_until_none_names(const std::string& text,
                                                std::chrono::milliseconds limit) {
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start);
  };
  while (!processes_naming(text).empty() && elapsed() < limit) std::this_thread::sleep_for(10ms);
  return elapsed();
}

void wait_until_recording(const std::filesystem::path& movie) {
  // The movie is begun with the first frame; through ffmpeg that can take a second or two.
  for (int check = 0; check < 100 && !std::filesystem::exists(movie); ++check)
    std::this_thread::sleep_for(100ms);
}

int frame_count(const std::filesystem::path& movie) {
  auto counted = run_command(
      "ffprobe -v error -count_frames -select_streams v -show_entries "
      "stream=nb_read_frames -of csv=p=0 '" +
      movie.string() + "'");
  return counted.status == 0 ? std::atoi(counted.text.c_str()) : -1;
}

// Every frame of the movie, decoded to 8-bit RGB pictures of the given size.
std::vector<Picture> decoded_frames(const std::filesystem::path& movie, unsigned width,
                                    unsigned height) {
  auto raw =
      run_command("ffmpeg -v error -i '" + movie.string() + "' -f rawvideo -pix_fmt rgb24 pipe:1");
  std::vector<Picture> frames;
  const std::size_t size = std::size_t(width) * height * 3;
  for (std::size_t at = 0; at + size <= raw.text.size(); at += size)
    frames.push_back({width, height, {raw.text.begin() + at, raw.text.begin() + at + size}});
  return frames;
}

// Colours after a round trip through H.264 in 4:2:0 are near, not equal.
bool near(Rgb a, Rgb b) {
  auto close = [](int x, int y) { return std::abs(x - y) <= 20; };
  return close(a.red, b.red) && close(a.green, b.green) && close(a.blue, b.blue);
}

class CaptureToolTest : public FakeToolsTest {};

using WallClock = std::chrono::system_clock;

std::int64_t microseconds_of(WallClock::time_point moment) {
  return std::chrono::duration_cast<std::chrono::microseconds>(moment.time_since_epoch()).count();
}

// "2026-12-17T10:54:31.123Z" in microseconds since the epoch; -1 for another form.
std::int64_t iso_8601_microseconds(const std::string& text) {
  std::tm utc{};
  int milliseconds = -1;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d.%3dZ", &utc.tm_year, &utc.tm_mon, &utc.tm_mday,
                  &utc.tm_hour, &utc.tm_min, &utc.tm_sec, &milliseconds) != 7 ||
      text.size() != 24)
    return -1;
  utc.tm_year -= 1900;
  utc.tm_mon -= 1;
  return std::int64_t(timegm(&utc)) * 1'000'000 + milliseconds * 1000;
}

double seconds_between(std::int64_t from_microseconds, std::int64_t to_microseconds) {
  return double(to_microseconds - from_microseconds) / 1e6;
}

TEST_F(CaptureToolTest, StillIsAPngOfTheRequestedArea) {
  // The display is 1440x900 (with-display's default).
  struct Case {
    const char* arguments;
    const char* gdk_scale;
    PngSize size;
  } cases[] = {
      {"-x -R10,20,300,200", "1", {300, 200}},
      {"-x -R10,20,300,200", "2", {600, 400}},
      {"-x -R1400,880,100,100", "1", {40, 20}},  // clipped at the screen's edge
      {"-x", "1", {1440, 900}},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.arguments + std::string(" at scale ") + row.gdk_scale);
    auto shot = temp_dir / "shot.png";
    std::filesystem::remove(shot);  // the tool writes only a file of its own making
    auto run = run_command("GDK_SCALE=" + std::string(row.gdk_scale) + " " + tool + " " +
                           row.arguments + " " + shot.string());
    ASSERT_EQ(run.status, 0) << run.text;
    EXPECT_EQ(png_size(shot), row.size);
  }
}

constexpr Rgb red{200, 30, 30};
constexpr Rgb green{30, 160, 60};

// Pixels of the picture that are not what the left and right halves should show.
int pixels_off_halves(const Picture& picture, Rgb left, Rgb right) {
  int wrong = 0;
  for (unsigned y = 0; y < picture.height; ++y)
    for (unsigned x = 0; x < picture.width; ++x)
      wrong += picture.at(x, y) != (x < picture.width / 2 ? left : right);
  return wrong;
}

// The same area of the screen, asked for in logical units at each scale the desktop may use,
// and taken straight from the X server, and as the benchmarks' reference does, through ffmpeg.
TEST_F(CaptureToolTest, StillHoldsTheScreensPixelsOfTheArea) {
  ColouredWindows scene;
  ASSERT_TRUE(scene.open());
  scene.add(100, 100, 200, 100, red);
  scene.add(300, 100, 200, 100, green);
  struct Case {
    const char* environment;
    int desktop_scale;  // of the XSETTINGS manager; 0: none runs
    const char* area;
    const std::string& program = tool;
  } cases[] = {
      {"env -u GDK_SCALE", 0, "-R100,100,400,100"},
      {"env GDK_SCALE=2", 0, "-R50,50,200,50"},
      {"env -u GDK_SCALE", 2, "-R50,50,200,50"},
      {"env GDK_SCALE=1", 2, "-R100,100,400,100"},  // GDK_SCALE wins, as in GTK
      {"env -u GDK_SCALE", 0, "-R100,100,400,100", ffmpeg_tool},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.environment + std::string(", desktop scale ") +
                 std::to_string(row.desktop_scale) + ", " + row.area);
    std::optional<XSettingsManager> manager;
    if (row.desktop_scale) manager.emplace(row.desktop_scale);
    auto shot = temp_dir / "shot.png";
    std::filesystem::remove(shot);
    auto run = run_command(std::string(row.environment) + " " + row.program + " -x " + row.area +
                           " " + shot.string());
    ASSERT_EQ(run.status, 0) << run.text;
    Picture picture = read_png(shot);
    ASSERT_EQ(picture.width, 400u);
    ASSERT_EQ(picture.height, 100u);
    EXPECT_EQ(pixels_off_halves(picture, red, green), 0);
  }
}

// A screen where nothing changes, recorded by the tool itself and by the benchmarks' reference.
TEST_F(CaptureToolTest, MovieRecordsUntilInterruptedAndExitsZero) {
  for (const std::string& program : {tool, ffmpeg_tool}) {
    SCOPED_TRACE(program);
    auto movie = temp_dir / "recording.mov";
    std::filesystem::remove(movie);
    auto recorder = ChildProcess::start({program, "-v", "-x", "-k", movie.string()});
    ASSERT_TRUE(recorder.ok()) << recorder.error().text;
    wait_until_recording(movie);
    std::this_thread::sleep_for(3s);
    ::kill(recorder.value().id(), SIGINT);
    auto ended = recorder.value().wait();
    ASSERT_TRUE(ended.ok());
    EXPECT_TRUE(ended.value().succeeded());

    auto probed = probe(movie);
    EXPECT_NE(probed.find("format_name=mov"), std::string::npos) << probed;
    EXPECT_GT(duration_of(probed), 2.5) << probed;
    EXPECT_LT(duration_of(probed), 3.8) << probed;
    // Else the next way's wait would find this movie and not wait for its own.
    std::filesystem::remove(movie);
  }
}

constexpr Rgb blue{40, 60, 200};
constexpr Rgb yellow{230, 200, 40};

// Each picture the area shows, in the order shown, and nothing else: no change missed, no
// frame from before a change after it; a change to a small part of the area lands where it is.
TEST_F(CaptureToolTest, MovieShowsEveryChangeOfTheAreaInTurn) {
  ColouredWindows scene;
  ASSERT_TRUE(scene.open());
  const Rgb colours[] = {red, green, blue, yellow};
  scene.add(100, 100, 200, 100, colours[0]);
  auto movie = temp_dir / "recording.mov";
  auto recorder = ChildProcess::start({tool, "-v", "-x", "-R100,100,200,100", movie.string()});
  ASSERT_TRUE(recorder.ok()) << recorder.error().text;
  wait_until_recording(movie);
  for (Rgb colour : std::vector<Rgb>(colours + 1, std::end(colours))) {
    std::this_thread::sleep_for(400ms);
    scene.add(100, 100, 200, 100, colour);
  }
  std::this_thread::sleep_for(400ms);
  scene.add(220, 160, 40, 20, red);
  std::this_thread::sleep_for(400ms);
  auto still = temp_dir / "shot.png";
  ASSERT_EQ(run_command(tool + " -x -R100,100,200,100 " + still.string()).status, 0);
  ::kill(recorder.value().id(), SIGINT);
  auto ended = recorder.value().wait();
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(ended.value().succeeded());

  auto frames = decoded_frames(movie, 200, 100);
  ASSERT_FALSE(frames.empty());
  std::vector<Rgb> shown;
  for (const Picture& frame : frames)
    if (Rgb centre = frame.at(100, 50); shown.empty() || !near(shown.back(), centre))
      shown.push_back(centre);
  ASSERT_EQ(shown.size(), std::size(colours));
  for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_TRUE(near(shown[i], colours[i])) << i;
  const Picture screen = read_png(still);
  int wrong = 0;
  for (unsigned y = 0; y < 100; ++y)
    for (unsigned x = 0; x < 200; ++x) wrong += !near(frames.back().at(x, y), screen.at(x, y));
  EXPECT_EQ(wrong, 0) << "pixels of the last frame unlike the screen";
}

// A recording of 3 s, a pause of 3 s in which the area shows a colour of its own, and 3 s more:
// a movie of 6 s with no frame from the pause, whose header and fragments tell when each part
// was on the screen, as the capture time, not the moment it was written.
TEST_F(CaptureToolTest, PausedTimeIsLeftOutOfTheMovieAndItsTimingSaysWhere) {
  ColouredWindows scene;
  ASSERT_TRUE(scene.open());
  scene.add(100, 100, 200, 100, red);
  auto movie = temp_dir / "recording.mov";
  const auto spawned = WallClock::now();
  auto recorder = ChildProcess::start({tool, "-v", "-x", "-R100,100,200,100", movie.string()});
  ASSERT_TRUE(recorder.ok()) << recorder.error().text;
  const pid_t id = recorder.value().id();
  wait_until_recording(movie);
  std::this_thread::sleep_for(1500ms);
  scene.add(100, 100, 200, 100, blue);
  std::this_thread::sleep_for(1500ms);
  const auto paused_at = WallClock::now();
  ::kill(id, SIGUSR1);
  std::this_thread::sleep_for(300ms);
  scene.add(100, 100, 200, 100, green);  // only while paused
  std::this_thread::sleep_for(2400ms);
  scene.add(100, 100, 200, 100, yellow);
  std::this_thread::sleep_for(300ms);
  const auto resumed_at = WallClock::now();
  ::kill(id, SIGUSR2);
  std::this_thread::sleep_for(3s);
  ::kill(id, SIGINT);
  auto ended = recorder.value().wait();
  ASSERT_TRUE(ended.ok());
  EXPECT_TRUE(ended.value().succeeded());

  const double duration = duration_of(probe(movie));
  EXPECT_GT(duration, 5.8);
  EXPECT_LT(duration, 6.4);
  std::vector<Rgb> shown;
  for (const Picture& frame : decoded_frames(movie, 200, 100))
    if (Rgb centre = frame.at(100, 50); shown.empty() || !near(shown.back(), centre))
      shown.push_back(centre);
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_TRUE(near(shown[0], red));
  EXPECT_TRUE(near(shown[1], blue));
  EXPECT_TRUE(near(shown[2], yellow));

  const MovieTiming timing = read_movie_timing(movie);
  const std::int64_t started = iso_8601_microseconds(timing.started);
  ASSERT_GT(started, microseconds_of(spawned)) << timing.started;
  EXPECT_LT(started, microseconds_of(paused_at)) << timing.started;
  EXPECT_EQ(timing.creation_seconds, started / 1'000'000);
  ASSERT_GT(timing.timescale, 0u);
  ASSERT_GE(timing.fragments.size(), 6u);
  // The prft holds whole milliseconds too, as an NTP fraction.
  EXPECT_NEAR(timing.fragments[0].wall_microseconds, started, 1000);
  EXPECT_EQ(timing.fragments[0].media_time, 0u);
  // Each fragment's wall clock is its place in the movie from the start, plus the pause once
  // the pause is over: the time of writing would be a second or more later.
  auto movie_seconds = [&](const ProducerTime& fragment) {
    return double(fragment.media_time) / timing.timescale;
  };
  // A signal reaches a busy machine's recorder late, and the frames stand on a 30 fps grid; a
  // wall clock taken when a fragment is written, or a pause left in, is a second or more off.
  constexpr double slack = 0.25;
  std::size_t resumed = 0;
  for (std::size_t i = 0; i < timing.fragments.size(); ++i) {
    const auto& fragment = timing.fragments[i];
    const double lag =
        seconds_between(started, fragment.wall_microseconds) - movie_seconds(fragment);
    if (!resumed && lag > 1.0) resumed = i;
    SCOPED_TRACE("fragment " + std::to_string(i) + " lags by " + std::to_string(lag) + " s");
    if (resumed)
      EXPECT_NEAR(lag, seconds_between(microseconds_of(paused_at), microseconds_of(resumed_at)),
                  slack);
    else
      EXPECT_NEAR(lag, 0, slack);
  }
  ASSERT_GT(resumed, 0u) << "no fragment begins after the pause";
  const ProducerTime& first_after = timing.fragments[resumed];
  EXPECT_NEAR(seconds_between(microseconds_of(resumed_at), first_after.wall_microseconds), 0,
              slack);
  EXPECT_NEAR(movie_seconds(first_after), seconds_between(started, microseconds_of(paused_at)),
              slack);
}

// A movie lasts from its first frame until the stop, within a frame: a stop while paused ends
// it where the pause began.
TEST_F(CaptureToolTest, MovieOfAStillScreenLastsAsLongAsItRan) {
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "stopped while paused" : "stopped while recording");
    auto movie = temp_dir / "recording.mov";
    auto recorder = ChildProcess::start({tool, "-v", "-x", "-k", movie.string()});
    ASSERT_TRUE(recorder.ok()) << recorder.error().text;
    wait_until_recording(movie);
    std::this_thread::sleep_for(2s);
    const auto ended_at = WallClock::now();
    if (paused) {
      ::kill(recorder.value().id(), SIGUSR1);
      std::this_thread::sleep_for(1s);
    }
    ::kill(recorder.value().id(), SIGINT);
    ASSERT_TRUE(recorder.value().wait().ok());
    const double ran = seconds_between(iso_8601_microseconds(read_movie_timing(movie).started),
                                       microseconds_of(ended_at));
    const double duration = duration_of(probe(movie));
    std::printf("ran %.3f s, the movie lasts %.3f s\n", ran, duration);
    EXPECT_NEAR(duration, ran, 1.0 / 30 + 0.01);
    std::filesystem::remove(movie);
  }
}

// Pixels of the picture not near the colour, within 32 pixels of a point and farther off.
struct OffColour {
  int near_point = 0;
  int elsewhere = 0;
};

OffColour pixels_off(const Picture& picture, Rgb colour, int point_x, int point_y) {
  OffColour off;
  for (unsigned y = 0; y < picture.height; ++y)
    for (unsigned x = 0; x < picture.width; ++x) {
      if (near(picture.at(x, y), colour)) continue;
      const bool close = std::abs(int(x) - point_x) <= 32 && std::abs(int(y) - point_y) <= 32;
      ++(close ? off.near_point : off.elsewhere);
    }
  return off;
}

TEST_F(CaptureToolTest, MovieShowsThePointerWhereItStandsOnlyWithK) {
  ColouredWindows scene;
  ASSERT_TRUE(scene.open());
  scene.add(100, 100, 200, 100, green);
  scene.put_pointer(200, 150);
  for (bool pointer : {true, false}) {
    SCOPED_TRACE(pointer ? "with -k" : "without -k");
    auto movie = temp_dir / "recording.mov";
    std::filesystem::remove(movie);
    std::vector<std::string> arguments{tool, "-v", "-x", "-R100,100,200,100", movie.string()};
    if (pointer) arguments.insert(arguments.begin() + 1, "-k");
    auto recorder = ChildProcess::start(arguments);
    ASSERT_TRUE(recorder.ok()) << recorder.error().text;
    wait_until_recording(movie);
    std::this_thread::sleep_for(300ms);
    ::kill(recorder.value().id(), SIGINT);
    recorder.value().wait();
    auto frames = decoded_frames(movie, 200, 100);
    ASSERT_FALSE(frames.empty());
    // The pointer stands at (100, 50) of the area.
    auto off = pixels_off(frames.back(), green, 100, 50);
    if (pointer)
      EXPECT_GT(off.near_point, 20);
    else
      EXPECT_EQ(off.near_point, 0);
    EXPECT_EQ(off.elsewhere, 0);
    // Else the next round could find this movie and stop its recorder before it has begun.
    std::filesystem::remove(movie);
  }
}

// Whether the process holds back SIGINT, as the tool does from its first line on.
bool holds_interrupts(pid_t id) {
  std::ifstream status("/proc/" + std::to_string(id) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("SigBlk:"))
      return std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1));
  return false;
}

// A stop that comes before ffmpeg has begun the movie is kept until it has: ended at once,
// ffmpeg would leave an empty file, and the app would report a refused permission. The
// earliest is the moment the tool's own code runs; before that, while the program is still
// being loaded, an interrupt ends it as it would any program.
TEST_F(CaptureToolTest, MovieInterruptedRightAfterTheStartIsStillAMovie) {
  for (auto delay : {0ms, 50ms}) {
    SCOPED_TRACE("interrupted " + std::to_string(delay.count()) + " ms after the tool began");
    auto movie = temp_dir / "recording.mov";
    std::filesystem::remove(movie);
    auto recorder = ChildProcess::start({tool, "-v", "-x", "-R0,0,301,201", movie.string()});
    ASSERT_TRUE(recorder.ok()) << recorder.error().text;
    while (!holds_interrupts(recorder.value().id())) std::this_thread::sleep_for(100us);
    std::this_thread::sleep_for(delay);
    const auto interrupted_at = std::chrono::steady_clock::now();
    ::kill(recorder.value().id(), SIGINT);
    auto ended = recorder.value().wait();
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - interrupted_at);
    ASSERT_TRUE(ended.ok());
    EXPECT_TRUE(ended.value().succeeded());
    std::printf("interrupted %lld ms after the tool began, ended %lld ms later\n",
                static_cast<long long>(delay.count()), static_cast<long long>(took.count()));
    // Held only until ffmpeg has begun, which a busy machine can draw out past a second: the
    // bound tells a stop kept waiting from one that ends, not how fast.
    EXPECT_LT(took, 15s);
    EXPECT_GT(frame_count(movie), 0);
  }
}

TEST_F(CaptureToolTest, MovieStaysPlayableWhenTheRecorderIsKilled) {
  for (bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "recording");
    auto movie = temp_dir / "recording.mov";
    std::filesystem::remove(movie);
    auto recorder = ChildProcess::start({tool, "-v", "-x", "-R0,0,301,201", movie.string()});
    ASSERT_TRUE(recorder.ok()) << recorder.error().text;
    wait_until_recording(movie);
    std::this_thread::sleep_for(2500ms);
    if (paused) {
      ::kill(recorder.value().id(), SIGUSR1);
      std::this_thread::sleep_for(500ms);
    }
    recorder.value().kill_now();
    recorder.value().wait();
    // All but the last second or so is there.
    EXPECT_GT(duration_of(probe(movie)), 1.0) << probe(movie);
    std::filesystem::remove(movie);
  }
}

// As when the app is killed or crashes while recording: the tool's parent goes without a word.
TEST_F(CaptureToolTest, MovieIsFinishedWhenTheProcessThatStartedTheToolIsKilled) {
  auto movie = temp_dir / "recording.mov";
  // The orphaned tool comes to this process, which can then see how it ended.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  pid_t app = fork();
  ASSERT_GE(app, 0);
  if (app == 0) {
    auto recorder = ChildProcess::start({tool, "-v", "-x", "-R0,0,301,201", movie.string()});
    if (!recorder) _exit(1);
    while (true) pause();
  }
  wait_until_recording(movie);
  std::this_thread::sleep_for(2500ms);
  pid_t recorder = -1;
  for (pid_t id : processes_naming(movie.string())) {
    std::ifstream file("/proc/" + std::to_string(id) + "/cmdline");
    std::string program;
    std::getline(file, program, '\0');
    if (program == tool) recorder = id;
  }
  if (recorder < 0) ::kill(app, SIGKILL);
  ASSERT_GT(recorder, 0) << "nothing records";
  ::kill(app, SIGKILL);
  waitpid(app, nullptr, 0);

  const auto gone_after = time_until_none_names(movie.string(), 5s);
  EXPECT_LT(gone_after, 2s) << "the recorder goes on after its parent has gone";
  std::printf("capture processes gone %lld ms after their parent\n",
              static_cast<long long>(gone_after.count()));
  // Left running, they would hold the test's output open and the display busy.
  for (pid_t id : processes_naming(movie.string())) ::kill(id, SIGKILL);
  // The tool, not ffmpeg (its own child, reaped by it), came to us: it finished and exited 0.
  int status = -1;
  EXPECT_EQ(waitpid(recorder, &status, 0), recorder);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the tool ended with " << status;
  prctl(PR_SET_CHILD_SUBREAPER, 0);
  auto probed = probe(movie);
  EXPECT_NE(probed.find("format_name=mov"), std::string::npos) << probed;
  EXPECT_GT(duration_of(probed), 2.0) << probed;
}

// A file or link planted at the output's name is neither written nor followed; what the tool
// makes is the user's alone.
TEST_F(CaptureToolTest, OutputIsANewFileOfTheUsersOwnAndNoLinkIsFollowed) {
  auto victim = temp_dir / "victim";
  write_text(victim, "the user's own file");
  for (const char* mode : {"-x", "-v"}) {
    SCOPED_TRACE(mode);
    auto output = temp_dir / "planted";
    std::filesystem::remove(output);
    std::filesystem::create_symlink(victim, output);
    auto run = run_command(tool + " " + mode + " " + output.string());
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.text, "screencapture: cannot write " + output.string() + ": File exists\n");
    EXPECT_EQ(read_text(victim), "the user's own file");
  }
  auto shot = temp_dir / "new.png";
  ASSERT_EQ(run_command("umask 000; " + tool + " -x -R0,0,10,10 " + shot.string()).status, 0);
  EXPECT_EQ(std::filesystem::status(shot).permissions(), std::filesystem::perms(0600));
}

TEST_F(CaptureToolTest, FailsWithAOneLineReason) {
  auto shot = (temp_dir / "shot.png").string();
  struct Case {
    std::string command;
    std::string reason;
  } cases[] = {
      {"env -u DISPLAY " + tool + " -x " + shot, "screencapture: no display: DISPLAY is not set\n"},
      {"DISPLAY=:9999 " + tool + " -x " + shot,
       "screencapture: no display: cannot open display :9999\n"},
      {"cp " + tool + " " + temp_dir.string() + " && " + temp_dir.string() + "/screencapture -v " +
           shot,
       "screencapture: cannot start the recorder " + temp_dir.string() +
           "/screencapture-movie: No such file or directory\n"},
      {tool + " -v " + temp_dir.string() + "/absent/recording.mov",
       "screencapture: cannot write " + temp_dir.string() +
           "/absent/recording.mov: No such file or directory\n"},
      {tool + " -x " + temp_dir.string() + "/absent/shot.png",
       "screencapture: cannot write " + temp_dir.string() +
           "/absent/shot.png: No such file or directory\n"},
      {tool + " -x -R1,2,3 " + shot,
       "screencapture: bad rectangle -R1,2,3 (expected -R<x>,<y>,<width>,<height>)\n"},
      {tool + " -x -R5000,5000,10,10 " + shot,
       "screencapture: the rectangle lies outside the screen\n"},
      {tool + " -x", "screencapture: no output file given\n"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.command);
    auto run = run_command(row.command);
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(run.text, row.reason);
  }
  EXPECT_FALSE(std::filesystem::exists(shot));
}

}  // namespace
}  // namespace korvane::testing
