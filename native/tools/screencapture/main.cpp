// The capture tool where the system has none: the same arguments, exit status and output
// file as the app expects of `screencapture`. Stills come straight from the X server; a movie
// is the sibling recorder's (movie_main.cpp), which this process becomes, since the start-up of
// ffmpeg's libraries (over a hundred shared libraries to load and relocate) would be most of a
// still's time.
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "interrupts.h"
#include "request.h"
#include "still.h"
#include "target.h"

namespace {

using namespace korvane;
using namespace korvane::capture;

constexpr const char* recorder_name = "screencapture-movie";

// The recorder beside this executable, wherever the tool was installed; never one named
// relative to the working folder.
Result<std::string> recorder_path() {
  char self[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
  if (length <= 0)
    return Error{"cannot find the recorder: /proc/self/exe: " + std::string(std::strerror(errno))};
  std::string path(self, std::size_t(length));
  return path.substr(0, path.rfind('/') + 1) + recorder_name;
}

// The process stays the same (the app's `kill` names its id, and getppid() the same parent),
// and so does the signal mask: the interrupts held from the first line stay held, and one
// that came meanwhile stays pending for the recorder's first wait.
Error become_recorder(char** argv) {
  auto path = recorder_path();
  if (!path) return path.error();
  execv(path.value().c_str(), argv);
  return Error{"cannot start the recorder " + path.value() + ": " + std::strerror(errno)};
}

}  // namespace

int main(int argc, char** argv) {
  hold_interrupts();
  auto request = parse_request(argc, argv);
  if (request && request.value().video) return fail(become_recorder(argv));
  auto target = read_target(argc, argv);
  if (!target) return fail(target.error());
  const auto& [asked, screen, area] = target.value();
  auto taken = take_still(screen, area, asked.output_path);
  return taken ? 0 : fail(taken.error());
}
