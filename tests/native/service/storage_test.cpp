// What survives: a kill in the middle of a burst of writes, restarts, and seeding twice.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "database.h"
#include "running_service.h"
#include "seed.h"

using namespace korvane::testing;

namespace {

// Starts a manual test of the first flow of project alpha and returns its API path, which later
// requests use, also after a restart.
std::string start_test(const RunningService& service, const std::string& token) {
  auto flows = service.call("GET", "/v1/projects/alpha/flows", token);
  auto test = service.call("POST", "/v1/projects/alpha/manual-tests", token,
                           {{"flow", flows.body[0]["_id"]}});
  return "/v1/projects/alpha/manual-tests/" + test.body["_id"].get<std::string>();
}

// Four writers patch step 0 of their own test with a rising count. Once writer 0 has 50
// acknowledged, the service is killed with SIGKILL, and after a restart each stored count must be
// the last one acknowledged or the one in flight.
TEST(Storage, AKillDuringABurstOfWritesLosesNoAcknowledgedWrite) {
  TempDir temp;
  auto data = temp.path() / "data";
  constexpr int writers = 4;
  std::vector<std::string> tests;
  std::string token;
  // A vector of atomics is sized once here because atomics cannot be moved. Each slot is written
  // by one writer and read by the main thread.
  std::vector<std::atomic<int>> acknowledged(writers);
  {
    RunningService service(data, seeded());
    token = service.log_in("ana@example.com");
    for (int i = 0; i < writers; ++i) tests.push_back(start_test(service, token));
    std::atomic<bool> killed = false;
    std::vector<std::thread> threads;
    for (int i = 0; i < writers; ++i)
      threads.emplace_back([&, i] {
        auto client = service.client();
        // The two-second read timeout ends a request that is in flight when the service dies, so
        // its writer's loop breaks and the join below returns.
        client.set_read_timeout(2);
        httplib::Headers auth = {{"Authorization", "Bearer " + token}};
        // Each writer counts up in its own note, so the stored number can only be the last
        // acknowledged one or the one in flight when the service died.
        for (int n = 1; !killed; ++n) {
          auto body = json{{"note", std::to_string(n)}}.dump();
          auto result =
              client.Patch((tests[i] + "/steps/0").c_str(), auth, body, "application/json");
          // A count is recorded only after its 200 has arrived, so `acknowledged` never runs ahead
          // of what the service confirmed.
          if (!result || result->status != 200) break;
          acknowledged[i] = n;
        }
      });
    while (acknowledged[0] < 50) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    service.kill_hard();
    // Set after the kill, so every writer stops either on its failed request or at its next loop
    // check.
    killed = true;
    for (auto& t : threads) t.join();
  }
  RunningService restarted(data, seeded());
  for (int i = 0; i < writers; ++i) {
    auto test = restarted.call("GET", tests[i], token);
    ASSERT_EQ(test.status, 200) << "the token and the test survive the kill";
    int stored = std::stoi(test.body["steps"][0]["note"].get<std::string>());
    // For example, with 57 acknowledged the stored note must read 57 or 58.
    EXPECT_GE(stored, acknowledged[i].load()) << "writer " << i;
    EXPECT_LE(stored, acknowledged[i].load() + 1) << "writer " << i;
  }
}

// Stops cleanly with SIGTERM and restarts with the same seed. Flows and tests must come back
// identical, and ana must still belong to exactly one project, so the second seeding added
// nothing.
TEST(Storage, RestartWithTheSameSeedChangesNothing) {
  TempDir temp;
  auto data = temp.path() / "data";
  json flows_before, tests_before;
  std::string token;
  {
    RunningService service(data, seeded());
    token = service.log_in("ana@example.com");
    auto path = start_test(service, token);
    service.call("PATCH", path + "/steps/0", token, {{"status", "failed"}});
    flows_before = service.call("GET", "/v1/projects/alpha/flows", token).body;
    tests_before = service.call("GET", "/v1/projects/alpha/manual-tests", token).body;
    EXPECT_EQ(service.stop(), 0) << "SIGTERM stops the service cleanly";
  }
  RunningService again(data, seeded());
  EXPECT_EQ(again.call("GET", "/v1/projects/alpha/flows", token).body, flows_before);
  auto tests_after = again.call("GET", "/v1/projects/alpha/manual-tests", token).body;
  EXPECT_EQ(tests_after, tests_before);
  EXPECT_EQ(again.call("GET", "/v1/auth/me", token).body["projects"].size(), 1u);

  // Only the owner may read, write or enter the data folder: the permission bits must be exactly
  // 0700.
  struct stat info {};
  ASSERT_EQ(stat(data.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(Storage, ABadSeedIsRefusedWholeAndTheServiceDoesNotStart) {
  TempDir temp;
  auto data = temp.path() / "data";
  // The binary is run directly with its output sent to /dev/null, and exit status 127 means exec
  // itself failed. A bad seed must end the service with status 2.
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execl(KORVANE_SERVICE_BINARY, KORVANE_SERVICE_BINARY, "--port", "0", "--data-dir", data.c_str(),
          "--seed", fixture("bad_member.json").c_str(), nullptr);
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);

  // The good part of the bad seed (its user) was not stored either.
  RunningService service(data, {});
  service.call("POST", "/v1/auth/login/start", "", {{"email", "ana@example.com"}});
  EXPECT_EQ(service.outbox_lines(), 0u);
}

// A tracker's address is opened in the tester's browser: only a web address that takes the
// report, else the seed is refused whole.
TEST(Storage, ASeedsIssueAddressMustBeAWebAddressThatTakesTheReport) {
  // Each refused address is paired with a piece of the error message it must give.
  const std::pair<const char*, const char*> refused[] = {
      {"javascript:alert(1)//{body}", "must be an http or https address"},
      {"file:///tmp/{title}", "must be an http or https address"},
      {"https://tracker.example/new", "must hold {title} or {body}"},
      {"42", "must be an http or https address"},
  };
  // Each case uses a fresh database and calls load_seed with no service running. It must throw
  // with the expected reason and leave the projects table empty.
  for (const auto& [issue_url, reason] : refused) {
    TempDir temp;
    korvane::service::Database db(temp.path() / "service.db");
    auto seed = temp.path() / "seed.json";
    std::ofstream(seed) << json{{"projects",
                                 {{{"slug", "shop"},
                                   {"name", "Shop"},
                                   {"stagingUrl", "/demo/shop/"},
                                   {"issueUrl", issue_url}}}}}
                               .dump();
    try {
      korvane::service::load_seed(db, seed);
      ADD_FAILURE() << issue_url << " was taken";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(reason), std::string::npos) << e.what();
    }
    auto projects = db.prepare("SELECT COUNT(*) FROM projects");
    projects.step();
    EXPECT_EQ(projects.integer(0), 0) << issue_url;
  }
}

}  // namespace
