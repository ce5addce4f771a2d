/*
 * Runs child processes for tests with their output sent to a file. spawn forks and execs,
 * run_to_end waits for korvane-service to finish and reads what it wrote, and output_of reads a
 * running service's log.
 */
#include "processes.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "running_service.h"

namespace korvane::testing {

pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& output) {
  // Copied so data() yields the non-const char* that execv needs. execv does not search PATH, so
  // argv[0] must be a path, and a child that cannot exec ends with 127.
  std::vector<std::string> text = argv;
  std::vector<char*> pointers;
  for (auto& a : text) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, STDOUT_FILENO);
    dup2(fd, STDERR_FILENO);
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  return pid;
}

namespace {

std::string text_of(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

Ended run_to_end(const std::vector<std::string>& arguments) {
  TempDir dir;
  auto output = dir.path() / "output";
  std::vector<std::string> argv = {KORVANE_SERVICE_BINARY};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  int status = 0;
  waitpid(spawn(argv, output), &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, text_of(output)};
}

// RunningService keeps its log beside the data folder.
std::string output_of(const RunningService& service) {
  return text_of(service.data_dir().string() + ".log");
}

}  // namespace korvane::testing
