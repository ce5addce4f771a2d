#include "ffmpeg.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korvane::capture {
namespace {

volatile sig_atomic_t interrupted = 0;
volatile sig_atomic_t ffmpeg_id = 0;

void pass_interrupt_on(int) {
  interrupted = 1;
  if (ffmpeg_id > 0) kill(ffmpeg_id, SIGINT);
}

void catch_interrupts() {
  struct sigaction action {};
  action.sa_handler = pass_interrupt_on;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

sigset_t interrupt_signals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  return signals;
}

[[noreturn]] void become_ffmpeg(const std::vector<std::string>& arguments, pid_t parent,
                                int report_fd) {
  // Should this tool itself be killed, ffmpeg still gets to finish the movie.
  prctl(PR_SET_PDEATHSIG, SIGINT);
  if (getppid() != parent) _exit(1);
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  sigset_t signals = interrupt_signals();
  sigprocmask(SIG_UNBLOCK, &signals, nullptr);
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

int wait_for(pid_t id) {
  int status = 0;
  while (waitpid(id, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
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

std::string run_ffmpeg(const std::vector<std::string>& arguments, bool interrupt_is_success) {
  int report[2];
  if (pipe2(report, O_CLOEXEC) < 0) return start_failure(errno);
  catch_interrupts();
  sigset_t signals = interrupt_signals();
  sigset_t previous;
  // Held back until ffmpeg's id is known, so no interrupt can be lost in between.
  sigprocmask(SIG_BLOCK, &signals, &previous);
  pid_t parent = getpid();
  pid_t id = fork();
  if (id == 0) become_ffmpeg(arguments, parent, report[1]);
  close(report[1]);
  if (id < 0) {
    int error = errno;
    close(report[0]);
    return start_failure(error);
  }
  ffmpeg_id = id;
  sigprocmask(SIG_SETMASK, &previous, nullptr);

  int error = exec_error(report[0]);
  close(report[0]);
  int status = wait_for(id);
  if (error != 0) return start_failure(error);
  if (interrupted && interrupt_is_success) return {};
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFSIGNALED(status)) return "ffmpeg ended by signal " + std::to_string(WTERMSIG(status));
  return "ffmpeg failed with exit status " + std::to_string(WEXITSTATUS(status));
}

}  // namespace korvane::capture
