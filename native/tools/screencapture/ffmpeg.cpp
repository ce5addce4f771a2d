#include "ffmpeg.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace korvane::capture {
namespace {

// How often the tool looks whether the process that started it is still there.
constexpr long parent_check_nanoseconds = 100'000'000;

volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t ffmpeg_id = 0;

// Runs only inside the ppoll of wait_for_ffmpeg, the one place where the signals are let in,
// and only while ffmpeg has not been reaped: the id it signals is still ffmpeg's.
void pass_interrupt_on(int) {
  interrupted = 1;
  if (ffmpeg_id > 0) kill(ffmpeg_id, SIGINT);
}

// Does nothing: being caught is what cuts the wait short when ffmpeg ends.
void note_child_end(int) {}

void catch_signals() {
  struct sigaction action {};
  action.sa_handler = pass_interrupt_on;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  action.sa_handler = note_child_end;
  action.sa_flags = SA_NOCLDSTOP;
  sigaction(SIGCHLD, &action, nullptr);
}

sigset_t watched_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGCHLD);
  return signals;
}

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

std::string start_failure(int error) {
  if (error == ENOENT) return "ffmpeg is not installed (no ffmpeg on PATH)";
  return "cannot start ffmpeg: " + std::string(std::strerror(error));
}

// The exec error the child reported through the pipe, or 0 once exec has closed it.
int exec_error(int report_fd) {
  int error = 0;
  ssize_t got;
  while ((got = read(report_fd, &error, sizeof error)) < 0 && errno == EINTR) {
  }
  return got == sizeof error ? error : 0;
}

// Waits for ffmpeg to end, with the watched signals let in only inside ppoll. Should the
// process that started the tool go (the app killed or crashed), ffmpeg is interrupted, as a
// stop would, so the movie is finished and nothing goes on recording. The parent is asked for
// by getppid(), which names a process, not a thread, and changes only once that process has
// ended; PR_SET_PDEATHSIG would fire when the app's thread that started the tool ends, even
// with the app still running. Returns ffmpeg's wait status, or nothing if it cannot be waited
// for.
std::optional<int> wait_for_ffmpeg(pid_t id, pid_t parent, const sigset_t& open) {
  bool parent_gone = false;
  while (true) {
    int status = 0;
    pid_t ended = waitpid(id, &status, WNOHANG);
    if (ended == id) return status;
    if (ended < 0 && errno != EINTR) return std::nullopt;
    if (!parent_gone && getppid() != parent) {
      parent_gone = true;
      interrupted = 1;
      kill(id, SIGINT);
    }
    timespec until_next_check{0, parent_check_nanoseconds};
    ppoll(nullptr, 0, &until_next_check, &open);
  }
}

}  // namespace

std::vector<std::string> ffmpeg_arguments(const Request& request, const Screen& screen,
                                          const Rectangle& area) {
  std::vector<std::string> arguments{
      "ffmpeg", "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "x11grab",
      "-draw_mouse", request.show_pointer ? "1" : "0",
      "-video_size", std::to_string(area.width) + "x" + std::to_string(area.height)};
  if (request.video) arguments.insert(arguments.end(), {"-framerate", "30"});
  arguments.insert(arguments.end(), {"-i", screen.display_name + "+" + std::to_string(area.x) +
                                               "," + std::to_string(area.y)});
  if (request.video) {
    // H.264 in 4:2:0 needs even sides; one-second fragments bound what a crash can lose.
    arguments.insert(arguments.end(),
                     {"-vf", "pad=ceil(iw/2)*2:ceil(ih/2)*2", "-c:v", "libx264", "-preset",
                      "ultrafast", "-pix_fmt", "yuv420p", "-g", "30", "-movflags",
                      "frag_keyframe+empty_moov", "-f", "mov"});
  } else {
    arguments.insert(arguments.end(),
                     {"-frames:v", "1", "-update", "1", "-c:v", "png", "-f", "image2"});
  }
  // The file: prefix keeps ffmpeg from reading a protocol or a pattern into the path.
  arguments.push_back("file:" + request.output_path);
  return arguments;
}

std::string run_ffmpeg(const std::vector<std::string>& arguments, bool interrupt_is_success,
                       pid_t parent) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) < 0) return start_failure(errno);
  catch_signals();
  sigset_t signals = watched_signals();
  sigset_t previous;
  // Held back but for the waits in wait_for_ffmpeg: an interrupt that comes before ffmpeg's id
  // is known is not lost, and none comes after ffmpeg has been reaped.
  sigprocmask(SIG_BLOCK, &signals, &previous);
  sigset_t open = previous;
  for (int signal_number : {SIGINT, SIGTERM, SIGCHLD}) sigdelset(&open, signal_number);
  pid_t tool = getpid();
  pid_t id = fork();
  if (id == 0) become_ffmpeg(arguments, tool, report[1]);
  close(report[1]);
  if (id < 0) {
    int error = errno;
    close(report[0]);
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    return start_failure(error);
  }
  ffmpeg_id = id;

  int error = exec_error(report[0]);
  close(report[0]);
  auto status = wait_for_ffmpeg(id, parent, open);
  ffmpeg_id = 0;
  sigprocmask(SIG_SETMASK, &previous, nullptr);
  if (error != 0) return start_failure(error);
  if (interrupted && interrupt_is_success) return {};
  if (!status) return "cannot wait for ffmpeg";
  if (WIFEXITED(*status) && WEXITSTATUS(*status) == 0) return {};
  if (WIFSIGNALED(*status)) return "ffmpeg ended by signal " + std::to_string(WTERMSIG(*status));
  return "ffmpeg failed with exit status " + std::to_string(WEXITSTATUS(*status));
}

}  // namespace korvane::capture
