// Screenshot overhead per call, and what stopping a recording of a 256 MB movie costs in
// memory and time, each capture taken as the page takes it (described, then released); each
// figure is printed beside a reference measured in the same run.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "commands/captures/capture_files.h"
#include "commands/commands.h"
#include "commands/processes/child_process.h"
#include "commands/recording/recorder.h"
#include "fake_shell.h"

namespace {

using namespace korvane;
using clock_type = std::chrono::steady_clock;

double elapsed_ms(const std::function<void()>& work) {
  auto began = clock_type::now();
  work();
  return std::chrono::duration<double, std::milli>(clock_type::now() - began).count();
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::string(field).size());
  return -1;
}

// Makes VmHWM start again from the current resident size.
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

void screenshot_overhead() {
  setenv("PATH", (std::string(INSTANT_TOOL_DIR) + ":" + std::getenv("PATH")).c_str(), 1);
  testing::FakeShell app;
  testing::FakeWindow site;
  site.outer_size = {1000, 860};
  app.add_window("site", site);
  // The reference is the same tool started and waited for, with nothing read or deleted. The
  // two alternate, so that a busy spell on this shared machine weighs on both alike.
  auto path = (std::filesystem::temp_directory_path() / "shot.png").string();
  const int runs = 200;
  std::vector<double> command, bare, share;
  for (int i = 0; i < runs; ++i) {
    command.push_back(elapsed_ms([&] {
      auto shot = screenshot(app);
      if (!shot.ok() || !release_capture(shot.value().id).ok()) std::abort();
    }));
    bare.push_back(elapsed_ms([&] {
      run_to_end({"screencapture", "-x", "-R0,0,1000,860", path});
    }));
    share.push_back(command.back() - bare.back());
  }
  std::filesystem::remove(path);
  std::printf(
      "screenshot, median of %d: %.2f ms per call; reference, the bare tool run: %.2f ms; "
      "the command's own overhead, median of the paired differences: %.2f ms "
      "(target <= 10 ms)\n",
      runs, median(command), median(bare), median(share));
}

void stop_recording_of_large_movie(const std::filesystem::path& dir) {
  const std::size_t movie_size = 256u << 20;
  auto source = dir / "movie-source.mov";
  {
    std::ofstream out(source, std::ios::binary);
    std::vector<char> block(1 << 20, 'm');
    for (std::size_t written = 0; written < movie_size; written += block.size())
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  setenv("PATH", (std::string(FAKE_TOOLS_DIR) + ":" + std::getenv("PATH")).c_str(), 1);
  setenv("FAKE_RECORDER", "links-movie", 1);
  setenv("FAKE_MOVIE_SOURCE", source.c_str(), 1);
  auto log = dir / "tools.log";
  setenv("FAKE_TOOLS_LOG", log.c_str(), 1);

  const int runs = 5;
  std::vector<double> stop_ms, read_ms, peak_mib;
  for (int i = 0; i < runs; ++i) {
    Recording state;
    std::filesystem::remove(log);
    if (!start_recording(state).ok()) std::abort();
    // The fake logs its start once it is ready for the interrupt.
    while (!std::filesystem::exists(log))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    long idle = status_kib("VmRSS:");
    reset_peak();
    stop_ms.push_back(elapsed_ms([&] {
      auto movie = stop_recording(state);
      if (!movie.ok()) std::abort();
      if (movie.value().size != movie_size || !release_capture(movie.value().id).ok()) std::abort();
    }));
    peak_mib.push_back((status_kib("VmHWM:") - idle) / 1024.0);
    read_ms.push_back(elapsed_ms([&] {
      std::ifstream file(source, std::ios::binary);
      std::vector<char> plain{std::istreambuf_iterator<char>(file), {}};
    }));
  }
  std::printf(
      "stop_recording of a 256 MiB movie, median of %d: peak resident memory above idle "
      "%.0f MiB = %.2f x the movie (target <= 1.1 x)\n",
      runs, median(peak_mib), median(peak_mib) / 256.0);
  std::printf(
      "stop_recording of a 256 MiB movie, median of %d: %.0f ms; reference, reading the "
      "same file into memory: %.0f ms (ratio %.2f)\n",
      runs, median(stop_ms), median(read_ms), median(stop_ms) / median(read_ms));
}

}  // namespace

int main() {
  std::string pattern = std::filesystem::temp_directory_path() / "korvane-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) return 1;
  setenv("TMPDIR", pattern.c_str(), 1);
  // The capture folder on the same file system as the movie the fake recorder links.
  setenv("XDG_DATA_HOME", pattern.c_str(), 1);
  screenshot_overhead();
  stop_recording_of_large_movie(pattern);
  std::filesystem::remove_all(pattern);
}
