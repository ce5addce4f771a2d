#include "ffmpeg.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>

#include "interrupts.h"

namespace korvane::capture {
namespace {

// How often the tool looks whether the process that started it is still there.
constexpr long parent_check_nanoseconds = 100'000'000;
// How often, once interrupted, it looks whether ffmpeg has begun the movie.
constexpr long movie_check_nanoseconds = 10'000'000;
// An ffmpeg that has not begun the movie by then will not: it is interrupted all the same.
constexpr auto movie_start_limit = std::chrono::seconds(10);

[[noreturn]] void become_ffmpeg(const std::vector<std::string>& arguments, pid_t tool,
                                int report_fd) {
  // Should this tool itself be killed, ffmpeg is interrupted and still finishes the movie. The
  // death signal comes when the thread that forked ends, not the process; the tool forks from
  // its only thread, which ends only with the tool. The check after it closes the race with a
  // tool killed before the setting took.
  prctl(PR_SET_PDEATHSIG, SIGINT);
  if (getppid() != tool) _exit(1);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGCHLD, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  std::vector<char*> argv;
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  int error = errno;
  (void)!write(report_fd, &error, sizeof error);
  _exit(127);
}

Error start_failure(int error) {
  if (error == ENOENT) return Error{"ffmpeg is not installed (no ffmpeg on PATH)"};
  return Error{"cannot start ffmpeg: " + std::string(std::strerror(error))};
}

// The exec error the child reported through the pipe, or 0 once exec has closed it.
int exec_error(int report_fd) {
  int error = 0;
  ssize_t got;
  while ((got = read(report_fd, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return got == sizeof error ? error : 0;
}

// Whether ffmpeg has written the head of the movie. Interrupted before that, it ends with an
// empty file; after it, it finishes a movie of what it has grabbed.
bool movie_begun(const std::string& path) {
  struct stat info {};
  return path.empty() || (stat(path.c_str(), &info) == 0 && info.st_size > 0);
}

// Waits for ffmpeg to end, with the watched signals let in only inside ppoll. An interrupt or
// termination of the tool is passed on as one interrupt once ffmpeg has begun the movie, so a
// stop right after the start still gives a movie. Should the process that started the tool go
// (the app killed or crashed), that counts as an interrupt too, so the movie is finished and
// nothing goes on recording. The parent is asked for by getppid(), which names a process, not
// a thread, and changes only once that process has ended; PR_SET_PDEATHSIG would fire when the
// app's thread that started the tool ends, even with the app still running. Returns ffmpeg's
// wait status, or nothing if it cannot be waited for.
std::optional<int> wait_for_ffmpeg(pid_t id, pid_t parent, const std::string& movie) {
  bool passed_on = false;
  std::optional<std::chrono::steady_clock::time_point> give_up;
  while (true) {
    int status = 0;
    pid_t ended = waitpid(id, &status, WNOHANG);
    if (ended == id) return status;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (getppid() != parent) note_interrupt();
    if (interrupted() && !give_up) give_up = std::chrono::steady_clock::now() + movie_start_limit;
    if (interrupted() && !passed_on &&
        (movie_begun(movie) || std::chrono::steady_clock::now() >= *give_up)) {
      kill(id, SIGINT);
      passed_on = true;
    }
    const bool holding = interrupted() && !passed_on;
    wait_for_signals({0, holding ? movie_check_nanoseconds : parent_check_nanoseconds});
  }
}

}  // namespace

std::vector<std::string> ffmpeg_arguments(const Request& request, const Screen& screen,
                                          const Rectangle& area) {
  std::vector<std::string> arguments{
      "ffmpeg",      "-hide_banner",
      "-nostdin",    "-loglevel",
      "error",       "-y",
      "-f",          "x11grab",
      "-draw_mouse", request.show_pointer ? "1" : "0",
      "-video_size", std::to_string(area.width) + "x" + std::to_string(area.height)};
  if (request.video) arguments.insert(arguments.end(), {"-framerate", "30"});
  arguments.insert(arguments.end(), {"-i", screen.display_name + "+" + std::to_string(area.x) +
                                               "," + std::to_string(area.y)});
  if (request.video) {
    // H.264 in 4:2:0 needs even sides; one-second fragments bound what a crash can lose.
    arguments.insert(arguments.end(), {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264",
                                       "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-g", "30",
                                       "-movflags", "frag_keyframe+empty_moov", "-f", "mov"});
  } else {
    arguments.insert(arguments.end(),
                     {"-frames:v", "1", "-update", "1", "-c:v", "png", "-f", "image2"});
  }
  // The file: prefix keeps ffmpeg from reading a protocol or a pattern into the path.
  arguments.push_back("file:" + request.output_path);
  return arguments;
}

Result<Done> run_ffmpeg(const std::vector<std::string>& arguments, const std::string& movie,
                        pid_t parent) {
  // ffmpeg overwrites it anyway; gone first, only ffmpeg's own head of the movie counts.
  if (!movie.empty()) unlink(movie.c_str());
  int report[2];
  if (pipe2(report, O_CLOEXEC) < 0) return start_failure(errno);
  // The signals stay held (hold_interrupts) but for the waits in wait_for_ffmpeg: an interrupt
  // that comes before ffmpeg's id is known is not lost, and none comes after ffmpeg has been
  // reaped.
  pid_t tool = getpid();
  pid_t id = fork();
  if (id == 0) become_ffmpeg(arguments, tool, report[1]);
  close(report[1]);
  if (id < 0) {
    int error = errno;
    close(report[0]);
    return start_failure(error);
  }
  int error = exec_error(report[0]);
  close(report[0]);
  auto status = wait_for_ffmpeg(id, parent, movie);
  if (error != 0) return start_failure(error);
  if (interrupted() && !movie.empty()) return success();
  if (!status) return Error{"cannot wait for ffmpeg"};
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return success();
  if (WIFSIGNALED(*status))
    return Error{"ffmpeg ended by signal " + std::to_string(WTERMSIG(*status))};
  return Error{"ffmpeg failed with exit status " + std::to_string(WEXITSTATUS(*status))};
}

}  // namespace korvane::capture
