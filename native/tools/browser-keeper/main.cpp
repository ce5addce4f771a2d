// korvane-browser-keeper PROGRAM [ARGUMENT...]: runs the browser that shows the site and ends
// every process it left when asked (SIGTERM, SIGINT, SIGHUP), when the browser itself ends, or
// when the app that started it has gone, even killed outright. Chromium's crash handlers
// detach themselves (a new session, re-parented away from the browser), so waiting for the
// browser or signalling its process group leaves them running: as a subreaper the keeper
// becomes their parent, and it ends its process group and every child it has. Descriptors 3
// and 4 (the DevTools pipe) pass to the browser, and the keeper closes its own copies so that
// the app reads the end of the pipe as soon as the browser has gone.
#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr auto parent_watch = 100ms;
constexpr auto grace = 2s;  // to end as it likes, before it is killed

// Processes of our group, and our children from any group (re-parented crash handlers).
std::vector<pid_t> left_behind() {
  std::vector<pid_t> found;
  const pid_t self = getpid(), group = getpgrp();
  DIR* processes = opendir("/proc");
  if (!processes) return found;
  while (dirent* entry = readdir(processes)) {
    const pid_t id = pid_t(std::atoi(entry->d_name));
    if (id <= 0 || id == self) continue;
    std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // After the name in parentheses (which may hold anything): state, parent, group.
    const auto name_end = line.rfind(')');
    if (name_end == std::string::npos) continue;
    char state = 0;
    int parent = 0, process_group = 0;
    if (std::sscanf(line.c_str() + name_end + 1, " %c %d %d", &state, &parent, &process_group) != 3)
      continue;
    if (state != 'Z' && (parent == self || process_group == group)) found.push_back(id);
  }
  closedir(processes);
  return found;
}

void reap() {
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void end_everything() {
  const auto kill_after = std::chrono::steady_clock::now() + grace;
  for (;;) {
    reap();
    const auto left = left_behind();
    if (left.empty()) return;
    const int signal_number = std::chrono::steady_clock::now() < kill_after ? SIGTERM : SIGKILL;
    for (pid_t id : left) kill(id, signal_number);
    std::this_thread::sleep_for(50ms);
  }
}

// Waits for an end: a signal asking for it, the browser's end, or the parent's.
void wait_for_an_end(pid_t browser, pid_t parent, const sigset_t& ends) {
  const timespec pause{0, std::chrono::nanoseconds(parent_watch).count()};
  for (;;) {
    const int taken = sigtimedwait(&ends, nullptr, &pause);
    if (taken == SIGTERM || taken == SIGINT || taken == SIGHUP) return;
    for (pid_t ended; (ended = waitpid(-1, nullptr, WNOHANG)) > 0;)
      if (ended == browser) return;
    if (getppid() != parent) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Taken first thing: once the app has ended getppid() names another process.
  const pid_t parent = getppid();
  if (argc < 2) {
    std::fprintf(stderr, "Usage: korvane-browser-keeper PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  setpgid(0, 0);
  sigset_t ends;
  sigemptyset(&ends);
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) sigaddset(&ends, signal_number);
  sigset_t before;
  sigprocmask(SIG_BLOCK, &ends, &before);

  const pid_t browser = fork();
  if (browser == 0) {
    sigprocmask(SIG_SETMASK, &before, nullptr);
    execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    _exit(127);
  }
  close(3);
  close(4);
  if (browser > 0) wait_for_an_end(browser, parent, ends);
  end_everything();
  return browser > 0 ? 0 : 1;
}
