#pragma once
// Child processes of the tests: korvane-service run to its end (a command such as backup, or a
// start that is refused) and helper servers.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace korvane::testing {

// Starts argv[0] with `argv`, its standard output and error going to `output`.
pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output);

struct Ended {
  int status = -1;     // the exit status; -1 if it did not exit normally
  std::string output;  // standard output and standard error together
};

// Runs korvane-service with `arguments` and waits for its end.
Ended run_to_end(const std::vector<std::string>& arguments);

class RunningService;
// What a running service has printed so far, on standard output and error.
std::string output_of(const RunningService& service);

}  // namespace korvane::testing
