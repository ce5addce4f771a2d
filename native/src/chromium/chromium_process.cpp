/*
 * Starts Chromium under a keeper program, with two pipes placed at descriptors 3 and 4 for the
 * DevTools protocol and its output sent to a file, and ends it later with a bounded wait. start
 * makes the pipes, spawns the keeper, closes the child's ends in this process and hands the
 * parent's ends to a DevtoolsClient owned by the ChromiumProcess. end, also run by the destructor,
 * sends SIGTERM, escalates to SIGKILL if the keeper has not gone within the limit, and does
 * nothing the second time.
 */
#include "chromium/chromium_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "commands/processes/spawn_attributes.h"

namespace korvane::chromium {
namespace {

using namespace std::chrono_literals;

// The keeper ends the browser within its grace of 2 s, then kills what is left.
constexpr auto keeper_limit = 5s;

// Reads errno when called, so it must come straight after the failing call.
Error system_error(const std::string& what) { return Error{what + ": " + std::strerror(errno)}; }

// A pipe whose ends stay clear of 3 and 4, the numbers they take in the browser, so that
// moving one end there never overwrites the other.
struct Pipe {
  int read = -1, write = -1;
};

Result<Pipe> high_pipe() {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return system_error("Cannot make a pipe for Chromium");
  // Duplicates to 10 or above, keeping the ends off 3 and 4; close-on-exec keeps them out of other
  // children, and the dup2 in the spawned child clears that flag on its copies.
  Pipe moved{fcntl(ends[0], F_DUPFD_CLOEXEC, 10), fcntl(ends[1], F_DUPFD_CLOEXEC, 10)};
  close(ends[0]);
  close(ends[1]);
  // If one duplicate failed, the one that succeeded is closed here; the originals are already
  // closed.
  if (moved.read < 0 || moved.write < 0) {
    if (moved.read >= 0) close(moved.read);
    if (moved.write >= 0) close(moved.write);
    return system_error("Cannot make a pipe for Chromium");
  }
  return moved;
}

// The pointers borrow the strings' buffers, so `texts` must outlive the list; the closing null is
// what posix_spawn expects.
std::vector<char*> pointers(const std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (const auto& text : texts) list.push_back(const_cast<char*>(text.c_str()));
  list.push_back(nullptr);
  return list;
}

bool wait_for(pid_t id, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const pid_t ended = waitpid(id, nullptr, WNOHANG);
    // A waitpid error other than EINTR, such as a child already reaped, also ends the wait as
    // done.
    if (ended == id || (ended < 0 && errno != EINTR)) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    // Polls every 10 ms, so the 5 s limit is about 500 tries.
    std::this_thread::sleep_for(10ms);
  }
}

}  // namespace

Result<std::unique_ptr<ChromiumProcess>> ChromiumProcess::start(
    const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
    const std::string& output) {
  auto to_browser = high_pipe();
  if (!to_browser) return to_browser.error();
  auto from_browser = high_pipe();
  if (!from_browser) {
    // The first pipe is closed when the second cannot be made, so nothing leaks.
    close(to_browser.value().read);
    close(to_browser.value().write);
    return from_browser.error();
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Chromium's pipe mode reads commands on 3 and writes replies on 4.
  posix_spawn_file_actions_adddup2(&actions, to_browser.value().read, 3);
  posix_spawn_file_actions_adddup2(&actions, from_browser.value().write, 4);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must follow the open: standard error becomes a copy of the file now on 1.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  const SpawnAttributes attributes;

  // posix_spawnp finds the keeper through PATH; the browser's own command line follows as the
  // keeper's arguments.
  std::vector<std::string> command{"korvane-browser-keeper"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  auto argv = pointers(command);
  auto envp = pointers(environment);
  pid_t keeper = -1;
  const int code =
      posix_spawnp(&keeper, argv[0], &actions, attributes.get(), argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The child's ends are closed here in every case; only then does the parent read end of file
  // when the browser's side closes.
  close(to_browser.value().read);
  close(from_browser.value().write);
  if (code != 0) {
    close(to_browser.value().write);
    close(from_browser.value().read);
    return Error{std::string("Cannot start Chromium: ") + std::strerror(code)};
  }
  // The constructor is private, so make_unique cannot reach it.
  return std::unique_ptr<ChromiumProcess>(
      new ChromiumProcess(keeper, from_browser.value().read, to_browser.value().write));
}

ChromiumProcess::ChromiumProcess(pid_t keeper, int from_browser, int to_browser)
    : keeper_(keeper), devtools_(std::make_unique<DevtoolsClient>(from_browser, to_browser)) {}

ChromiumProcess::~ChromiumProcess() { end(); }

void ChromiumProcess::end() {
  // -1 marks a keeper already ended.
  if (keeper_ < 0) return;
  kill(keeper_, SIGTERM);
  if (!wait_for(keeper_, keeper_limit)) {
    kill(keeper_, SIGKILL);
    // The second wait reaps the killed keeper; its outcome is not checked.
    wait_for(keeper_, keeper_limit);
  }
  keeper_ = -1;
}

}  // namespace korvane::chromium
