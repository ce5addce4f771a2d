// Sustained rate and latency of step marks from 8 concurrent clients on loopback, beside the
// same clients reading the same tests and fetching a static page (the floor that HTTP and the
// machine set).
// Prints medians over rounds; the target is 500 marks/s with p99 at most 50 ms.
// With `--beside BINARY`: marks and notes from 64 clients, on this service and on BINARY (another
// build of it) in turn, round by round.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "running_service.h"

using namespace korvane::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto round_length = std::chrono::seconds(3);
constexpr int rounds = 3;

enum class Load { marks, notes, reads, static_page };

struct Figures {
  // per_second counts only requests answered 200, divided by the round's whole wall time.
  double per_second = 0, p50_ms = 0, p99_ms = 0;
  double cpu_us = 0;  // the service's own CPU time per request: steady however busy the machine
};

// Reads the process's accumulated user plus system CPU time from /proc and converts clock ticks to
// seconds with sysconf(_SC_CLK_TCK). A file that won't open or won't parse gives 0.
double cpu_seconds_of(pid_t pid) {
  std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!stat) return 0;
  unsigned long user = 0, system = 0;
  // Fields 14 and 15 are user and system time; the name in field 2 holds no spaces here.
  int read = std::fscanf(stat, "%*d %*s %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user,
                         &system);
  std::fclose(stat);
  return read == 2 ? static_cast<double>(user + system) / sysconf(_SC_CLK_TCK) : 0;
}

// Takes the value at index p times the count, clamped to the last index. With 200 sorted samples,
// p 0.99 picks index 198 and p 0.50 picks index 100. The vector must already be sorted.
double percentile(std::vector<double>& sorted, double p) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
}

// Each client works its own test, as each tester does.
Figures measure(const RunningService& service, const std::string& token,
                const std::vector<std::string>& tests, Load load) {
  const int clients = static_cast<int>(tests.size());
  // Each client thread has its own latency vector, so no container is shared and no lock is
  // needed. The vectors are merged only after every join.
  std::vector<std::vector<double>> latencies(clients);
  std::vector<std::thread> threads;
  // The end time is fixed before any thread starts, so connection setup falls inside the round.
  auto end = Clock::now() + round_length;
  auto started = Clock::now();
  // Service CPU is sampled before and after the round. The difference divided by the request count
  // gives cpu_us.
  double cpu_before = cpu_seconds_of(service.pid());
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      auto client = service.client();
      client.set_keep_alive(true);
      // Each tester from an address of their own, as the service counts connections per client.
      client.set_interface("127.0.1." + std::to_string(c + 1));
      httplib::Headers auth = {{"Authorization", "Bearer " + token}};
      // Statuses cycle with n % 4 and steps with n % 3, so each client keeps moving three steps of
      // its own test through all four statuses.
      const char* statuses[] = {"passed", "failed", "skipped", "todo"};
      for (int n = 0; Clock::now() < end; ++n) {
        auto t0 = Clock::now();
        const std::string step = tests[c] + "/steps/" + std::to_string(n % 3);
        httplib::Result result =
            load == Load::marks
                ? client.Patch(step.c_str(), auth, json{{"status", statuses[n % 4]}}.dump(),
                               "application/json")
            : load == Load::notes ? client.Patch(step.c_str(), auth,
                                                 json{{"note", "Note " + std::to_string(n)}}.dump(),
                                                 "application/json")
            : load == Load::reads ? client.Get(tests[c].c_str(), auth)
                                  : client.Get("/demo/");
        // A transport error or any status other than 200 ends only this thread, after printing the
        // cause. The other clients run on, and the round's rate still divides by the full
        // duration.
        if (!result || result->status != 200) {
          std::fprintf(stderr, "request failed on %s: %s\n", service.origin().c_str(),
                       result ? std::to_string(result->status).c_str()
                              : httplib::to_string(result.error()).c_str());
          return;
        }
        latencies[c].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  for (auto& t : threads) t.join();
  // The duration runs to after the last join, so it includes thread start-up and the slowest
  // client's final request.
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  double cpu = cpu_seconds_of(service.pid()) - cpu_before;
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  // Example: 4,500 requests in 3.0 s with 1.35 s of service CPU give 1,500 /s and 300 us per
  // request.
  return {all.size() / seconds, percentile(all, 0.50), percentile(all, 0.99),
          cpu * 1e6 / static_cast<double>(all.size())};
}

// Each field's median is taken separately, so one printed row may combine figures from different
// rounds. With 3 rounds the median is the second sorted value.
Figures median(std::vector<Figures> runs) {
  // field is a pointer to a double member of Figures, read from each run with .*.
  auto middle = [&](auto field) {
    std::vector<double> values;
    for (const auto& r : runs) values.push_back(r.*field);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return {middle(&Figures::per_second), middle(&Figures::p50_ms), middle(&Figures::p99_ms),
          middle(&Figures::cpu_us)};
}

// Logs in and starts a test for each of `clients`.
std::vector<std::string> tests_for(const RunningService& service, const std::string& token,
                                   int clients) {
  // Every test is started on the first flow the project lists, using the _id of element 0 of the
  // returned array.
  auto flow = service.call("GET", "/v1/projects/alpha/flows", token).body[0]["_id"];
  std::vector<std::string> tests;
  // One manual test per client, each from its own POST, so no two clients mark the same test's
  // steps. The returned paths serve both as step prefixes and as read targets in measure.
  for (int c = 0; c < clients; ++c)
    tests.push_back("/v1/projects/alpha/manual-tests/" +
                    service.call("POST", "/v1/projects/alpha/manual-tests", token, {{"flow", flow}})
                        .body["_id"]
                        .get<std::string>());
  return tests;
}

void row(const char* name, const Figures& f) {
  std::printf("%-22s %7.0f /s  p50 %6.2f ms  p99 %6.2f ms  service CPU %5.0f us/request\n", name,
              f.per_second, f.p50_ms, f.p99_ms, f.cpu_us);
}

int alone() {
  TempDir temp;
  RunningService service(temp.path() / "data", seeded());
  std::string token = service.log_in("ana@example.com");
  auto tests = tests_for(service, token, 8);
  std::vector<Figures> mark_runs, read_runs, static_runs;
  // Within a round the three loads run back to back on the same tests, so a slow spell on the
  // machine falls on all three rather than on one.
  for (int r = 0; r < rounds; ++r) {
    static_runs.push_back(measure(service, token, tests, Load::static_page));
    read_runs.push_back(measure(service, token, tests, Load::reads));
    mark_runs.push_back(measure(service, token, tests, Load::marks));
  }
  auto marks = median(mark_runs), reads = median(read_runs), floor = median(static_runs);
  std::printf("%zu clients, median of %d rounds of %lld s\n", tests.size(), rounds,
              static_cast<long long>(round_length.count()));
  row("marks (PATCH status)", marks);
  row("reference (GET test)", reads);
  row("floor (static page)", floor);
  // These are ratios of the medians. A marks/reads rate near 1 means a mark costs about as much as
  // reading the test.
  std::printf("marks / reads: rate %.2f, CPU %.2f; marks / floor: rate %.2f\n",
              marks.per_second / reads.per_second, marks.cpu_us / reads.cpu_us,
              marks.per_second / floor.per_second);
  std::printf("target: >= 500 marks/s with p99 <= 50 ms\n");
  return 0;
}

int beside(const std::string& other_binary) {
  constexpr int clients = 64;
  TempDir temp;
  // Both services get their own data directory under the same temporary one and the same seed, so
  // they start from the same projects.
  RunningService ours(temp.path() / "ours", seeded());
  // The launcher drops the binary the tests are built for and runs the other one in its place.
  RunningService other(temp.path() / "other", seeded(),
                       {"sh", "-c", "shift; exec \"$0\" \"$@\"", other_binary});
  // Each service has its own token and its own 64 tests, and these are never mixed between the
  // two.
  std::string our_token = ours.log_in("ana@example.com");
  std::string other_token = other.log_in("ana@example.com");
  auto our_tests = tests_for(ours, our_token, clients);
  auto other_tests = tests_for(other, other_token, clients);
  std::vector<Figures> our_marks, other_marks, our_notes, other_notes;
  // The two services alternate within each round, marks then notes, so load elsewhere on the
  // machine falls on both sides alike.
  for (int r = 0; r < rounds; ++r) {
    our_marks.push_back(measure(ours, our_token, our_tests, Load::marks));
    other_marks.push_back(measure(other, other_token, other_tests, Load::marks));
    our_notes.push_back(measure(ours, our_token, our_tests, Load::notes));
    other_notes.push_back(measure(other, other_token, other_tests, Load::notes));
  }
  std::printf("%d clients, median of %d rounds of %lld s, the two services in turn\n", clients,
              rounds, static_cast<long long>(round_length.count()));
  std::printf("this service at %s, the other at %s\n", ours.origin().c_str(),
              other.origin().c_str());
  auto marks = median(our_marks), old_marks = median(other_marks);
  auto notes = median(our_notes), old_notes = median(other_notes);
  row("marks, this service", marks);
  row("marks, the other", old_marks);
  row("notes, this service", notes);
  row("notes, the other", old_notes);
  // A rate ratio above 1 or a p99 ratio below 1 favours this service.
  std::printf("this / the other: marks rate %.2f, p99 %.2f; notes rate %.2f, p99 %.2f\n",
              marks.per_second / old_marks.per_second, marks.p99_ms / old_marks.p99_ms,
              notes.per_second / old_notes.per_second, notes.p99_ms / old_notes.p99_ms);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // "--beside" must come with exactly one path. Any other argument count prints the usage and
  // exits with status 2.
  if (argc == 3 && std::string(argv[1]) == "--beside") return beside(argv[2]);
  if (argc != 1) {
    std::fprintf(stderr, "usage: service_marks_bench [--beside OTHER_KORVANE_SERVICE]\n");
    return 2;
  }
  return alone();
}
