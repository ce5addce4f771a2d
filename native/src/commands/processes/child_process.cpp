/*
 * Starts programs with posix_spawnp and keeps each child's process id until its status is
 * collected, so the id is only signalled while no other process can hold it. wait, ended and
 * wait_for share reaped_ and status_: whichever collects the status first sets reaped_, after
 * which kill_now sends nothing and ended returns the kept status. handling_of reads the kernel's
 * /proc account so that a caller can hold back a signal until the child has taken it in hand.
 */
#include "commands/processes/child_process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <utility>

#include "commands/processes/spawn_attributes.h"

extern char** environ;

namespace korvane {
namespace {

Error system_error(int code) { return Error{std::strerror(code)}; }

// unknown means /proc could not be read, and ends wait_until_handling at once.
enum class SignalHandling { not_yet, handled, unknown };

// From the kernel's account of the process: whether it blocks, ignores or catches the signal,
// or has ended (a zombie handles nothing, and waiting on would be in vain).
SignalHandling handling_of(pid_t id, int signal_number) {
  std::ifstream status("/proc/" + std::to_string(id) + "/status");
  if (!status) return SignalHandling::unknown;
  // The /proc masks are hexadecimal with bit n−1 for signal n: SIGINT, signal 2, is bit 1, mask
  // 0x2.
  const std::uint64_t bit = std::uint64_t(1) << (signal_number - 1);
  for (std::string line; std::getline(status, line);) {
    // A zombie counts as handled, so a wait for a process that has ended stops at once.
    if (line.starts_with("State:") && line.find('Z') != std::string::npos)
      return SignalHandling::handled;
    // Each field name is seven characters long, so substr(7) leaves only the hexadecimal mask.
    for (const char* field : {"SigBlk:", "SigIgn:", "SigCgt:"})
      if (line.starts_with(field) && (std::stoull(line.substr(7), nullptr, 16) & bit))
        return SignalHandling::handled;
  }
  return SignalHandling::not_yet;
}

}  // namespace

// An end by a signal fails WIFEXITED, so such a status is neither succeeded nor exited_failing.
bool ExitStatus::succeeded() const { return WIFEXITED(raw) && WEXITSTATUS(raw) == 0; }

bool ExitStatus::exited_failing() const { return WIFEXITED(raw) && WEXITSTATUS(raw) != 0; }

Result<ChildProcess> ChildProcess::start(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // The pointers borrow the strings owned by `arguments`, which outlive the spawn call.
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  SpawnAttributes attributes;
  pid_t id = -1;
  // posix_spawnp returns its error code rather than setting errno, so that code is what becomes
  // the Error.
  int code = posix_spawnp(&id, argv[0], nullptr, attributes.get(), argv.data(), environ);
  if (code != 0) return system_error(code);
  return ChildProcess(id);
}

// The moved-from handle is left with id −1 and marked reaped, so its waits fail with ECHILD and
// its kill_now sends nothing.
ChildProcess::ChildProcess(ChildProcess&& other) noexcept
    : id_(std::exchange(other.id_, -1)), reaped_(std::exchange(other.reaped_, true)) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& other) noexcept {
  id_ = std::exchange(other.id_, -1);
  reaped_ = std::exchange(other.reaped_, true);
  return *this;
}

Result<ExitStatus> ChildProcess::wait() {
  // A second wait fails with ECHILD even though the status is known; ended() still returns it.
  if (reaped_) return system_error(ECHILD);
  int raw = 0;
  pid_t ended;
  while ((ended = waitpid(id_, &raw, 0)) < 0 && errno == EINTR) {
  }
  // Reaped or not ours to wait for: either way its id must not be signalled again.
  reaped_ = true;
  // An error such as ECHILD still marks the child reaped, but leaves its status unknown.
  if (ended < 0) return system_error(errno);
  status_ = ExitStatus{raw};
  return *status_;
}

std::optional<ExitStatus> ChildProcess::ended() {
  if (reaped_) return status_;
  int raw = 0;
  pid_t ended;
  while ((ended = waitpid(id_, &raw, WNOHANG)) < 0 && errno == EINTR) {
  }
  // Zero from WNOHANG: the child is still running.
  if (ended == 0) return std::nullopt;
  reaped_ = true;
  // After an error the child is marked reaped, but status_ keeps whatever it held before.
  if (ended == id_) status_ = ExitStatus{raw};
  return status_;
}

bool ChildProcess::wait_for(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!reaped_) {
    int raw = 0;
    // Polls every 5 ms instead of blocking, so the wait can give up at the deadline.
    pid_t ended = waitpid(id_, &raw, WNOHANG);
    // Any error but an interruption means the process is not ours to wait for any more.
    if (ended == id_) status_ = ExitStatus{raw};
    if (ended == id_ || (ended < 0 && errno != EINTR))
      reaped_ = true;
    else if (std::chrono::steady_clock::now() >= deadline)
      return false;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

void ChildProcess::wait_until_handling(int signal_number, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  // Stops on reaping, on a handled or unknown answer, or at the deadline, checking every
  // millisecond.
  while (!reaped_ && handling_of(id_, signal_number) == SignalHandling::not_yet &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void ChildProcess::kill_now() {
  // Only before reaping: afterwards the id could belong to another process.
  if (!reaped_) ::kill(id_, SIGKILL);
}

Result<ExitStatus> run_to_end(const std::vector<std::string>& arguments) {
  auto child = ChildProcess::start(arguments);
  if (!child) return child.error();
  return child.value().wait();
}

}  // namespace korvane
