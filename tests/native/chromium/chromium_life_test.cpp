// The life of the browser's processes, with a stand-in for Chromium that starts what Chromium
// starts: helpers in its process group, and a crash handler that detaches into a session of
// its own and leaves its parent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "chromium/chromium_process.h"

namespace korvane::chromium {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class ChromiumLife : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named by process id so concurrent runs do not share the pids file; TearDown
    // removes it.
    folder_ = fs::temp_directory_path() / ("korvane-life-" + std::to_string(getpid()));
    fs::create_directories(folder_);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // The tool directory goes before the inherited PATH, so ChromiumProcess::start finds what it
    // launches there first; the last test replaces PATH outright so that start fails.
    setenv("PATH", (std::string(KORVANE_TOOL_DIR) + ":" + path).c_str(), 1);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // The stand-in: it tells the pipe it runs, then `ending` (stay, or end after a while).
  std::vector<std::string> browser(const std::string& ending) {
    const fs::path script = folder_ / "chromium";
    // The script appends three pids to $PIDS: a background sleep in its own process group, a sleep
    // that a subshell starts with setsid (the subshell then exits and leaves it orphaned), and the
    // script's own pid. It then writes one NUL-ended message on descriptor 4, the pipe the client
    // reads, and only after that runs `ending`.
    std::ofstream(script) << "#!/bin/sh\n"
                          << "sleep 300 & echo $! >> \"$PIDS\"\n"
                          << "( setsid sleep 300 & echo $! >> \"$PIDS\" )\n"
                          << "echo $$ >> \"$PIDS\"\n"
                          << "printf '{\"method\":\"Ready\"}\\0' >&4\n"
                          << ending << "\n";
    // Without the execute bit the launch would fail before the script ran.
    fs::permissions(script, fs::perms::owner_all);
    return {script.string()};
  }
  std::vector<std::string> environment() {
    // This is the child's whole environment; PIDS is how the script finds the file that started()
    // reads.
    return {"PATH=/usr/bin:/bin", "PIDS=" + (folder_ / "pids").string()};
  }
  std::vector<pid_t> started() {
    std::vector<pid_t> ids;
    std::ifstream list(folder_ / "pids");
    // Reads whitespace-separated pids until extraction fails, so a missing file gives an empty
    // list.
    for (pid_t id; list >> id;) ids.push_back(id);
    return ids;
  }
  std::vector<pid_t> wait_for_all_three() {
    // Polls for up to 500 × 10 ms = 5 s, until all three lines are in.
    for (int tries = 0; tries < 500 && started().size() < 3; ++tries)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(started().size(), 3u);
    return started();
  }

  fs::path folder_;
};

bool running(pid_t id) {
  std::ifstream stat("/proc/" + std::to_string(id) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // A stat line reads "pid (name) state ...", so the state letter sits two characters after the
  // last ')'. The last one is used because the name may itself hold ')'. A zombie ("Z") or an
  // unreadable entry counts as not running.
  return line.substr(line.rfind(')') + 2, 1) != "Z";
}

// Every pid is checked at least once even with a 0 ms limit, so 0 ms means they must already be
// gone.
bool all_gone_within(const std::vector<pid_t>& ids, std::chrono::milliseconds limit) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  for (;;) {
    bool any = false;
    for (pid_t id : ids) any = any || running(id);
    if (!any) return true;
    if (std::chrono::steady_clock::now() >= give_up) return false;
    std::this_thread::sleep_for(20ms);
  }
}

void wait_for_ready(DevtoolsClient& devtools) {
  bool ready = false;
  // Pumping happens only through read_available below, for up to 5 s.
  devtools.on_event([&](const DevtoolsEvent& event) { ready = ready || event.method == "Ready"; });
  for (int tries = 0; tries < 500 && !ready; ++tries) {
    devtools.read_available();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(ready) << "nothing came on the DevTools pipe";
}

TEST_F(ChromiumLife, EndingItEndsEveryProcessItStartedDetachedOrNot) {
  // `exec sleep 300` replaces the script with sleep under the same pid, so all three processes
  // stay alive until ended.
  auto chromium = ChromiumProcess::start(browser("exec sleep 300"), environment());
  ASSERT_TRUE(chromium) << chromium.error().text;
  wait_for_ready(chromium.value()->devtools());
  const auto ids = wait_for_all_three();
  for (pid_t id : ids) EXPECT_TRUE(running(id));
  chromium.value()->end();
  // With 0 ms, end() must have ended all three, including the one in its own session, before it
  // returned.
  EXPECT_TRUE(all_gone_within(ids, 0ms));
}

TEST_F(ChromiumLife, WhenTheBrowserEndsTheAppReadsItsEndAndItsHelpersEnd) {
  auto chromium = ChromiumProcess::start(browser("sleep 1; exit 0"), environment());
  ASSERT_TRUE(chromium) << chromium.error().text;
  const auto ids = wait_for_all_three();
  DevtoolsClient& devtools = chromium.value()->devtools();
  // Pumps the pipe for up to 5 s until the client reports it disconnected after the script exits.
  for (int tries = 0; tries < 500 && devtools.connected(); ++tries) {
    devtools.read_available();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_FALSE(devtools.connected());
  // The helpers must go on their own, without end() being called.
  EXPECT_TRUE(all_gone_within(ids, 5s));
}

TEST_F(ChromiumLife, AnAppKilledOutrightLeavesNoneOfItsProcesses) {
  // The owner of ChromiumProcess runs in a forked child so it can be killed with SIGKILL, which
  // runs no destructor. The child never returns into gtest: it waits in pause() or leaves through
  // _exit.
  const pid_t app = fork();
  if (app == 0) {
    auto chromium = ChromiumProcess::start(browser("exec sleep 300"), environment());
    if (chromium) pause();
    _exit(1);
  }
  const auto ids = wait_for_all_three();
  kill(app, SIGKILL);
  // Reaps the killed child so its pid is not left as a zombie.
  waitpid(app, nullptr, 0);
  EXPECT_TRUE(all_gone_within(ids, 5s));
}

TEST_F(ChromiumLife, AKeeperThatCannotBeFoundIsTheErrorText) {
  setenv("PATH", "/nonexistent", 1);
  auto chromium = ChromiumProcess::start(browser("exit 0"), environment());
  ASSERT_FALSE(chromium);
  // The fixed prefix is followed by the system's text for ENOENT.
  EXPECT_EQ(chromium.error().text, "Cannot start Chromium: No such file or directory");
}

}  // namespace
}  // namespace korvane::chromium
