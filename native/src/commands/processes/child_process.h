#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "result/result.h"

namespace korvane {

// How a child process ended, as waitpid reports it.
struct ExitStatus {
  int raw = 0;
  // Only a normal exit with code zero counts; another code or an end by a signal does not.
  bool succeeded() const;
  // A normal exit with another code: the program itself said it failed (not a signal's end).
  bool exited_failing() const;
};

// A child process that only we reap. Until its status has been collected its process id
// cannot pass to another process, so signalling it by that id always reaches this process.
// Dropping the handle sends the process nothing.
class ChildProcess {
 public:
  // Starts the program found through PATH; arguments[0] is its name. The child inherits
  // standard input, output and error, and starts with no signal blocked or ignored, so an
  // interrupt reaches it even when the app was started with SIGINT ignored.
  static Result<ChildProcess> start(const std::vector<std::string>& arguments);

  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() = default;

  pid_t id() const { return id_; }
  Result<ExitStatus> wait();
  // How the process ended, if it has, without waiting; once collected, by any of the waits, it
  // stays known.
  std::optional<ExitStatus> ended();
  // Whether the process has ended (or can no longer be waited for) within the limit.
  bool wait_for(std::chrono::milliseconds limit);
  void kill_now();
  // Waits, at most `limit`, until the process has taken the signal in hand (blocks, catches or
  // ignores it) or has ended, so that sending it does not end a program still being loaded,
  // before its first line has run. Where the system does not tell (no /proc), returns at once.
  void wait_until_handling(int signal_number, std::chrono::milliseconds limit);

 private:
  explicit ChildProcess(pid_t id) : id_(id) {}
  pid_t id_ = -1;
  bool reaped_ = false;
  std::optional<ExitStatus> status_;
};

// Starts the program and waits for it to end.
Result<ExitStatus> run_to_end(const std::vector<std::string>& arguments);

}  // namespace korvane
