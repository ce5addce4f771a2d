// Sustained rate and latency of step marks from 8 concurrent clients on loopback, beside the
// same clients reading the same tests (the floor that HTTP, JSON and one SQLite read set).
// Prints medians over rounds; the target is 500 marks/s with p99 at most 50 ms.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "running_service.h"

using namespace korvane::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int clients = 8;
constexpr auto round_length = std::chrono::seconds(3);
constexpr int rounds = 3;

struct Figures {
  double per_second = 0, p50_ms = 0, p99_ms = 0;
};

double percentile(std::vector<double>& sorted, double p) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))];
}

// Each client works its own test, as each tester does.
Figures measure(const RunningService& service, const std::string& token,
                const std::vector<std::string>& tests, bool marks) {
  std::vector<std::vector<double>> latencies(clients);
  std::vector<std::thread> threads;
  auto end = Clock::now() + round_length;
  auto started = Clock::now();
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&, c] {
      auto client = service.client();
      client.set_keep_alive(true);
      httplib::Headers auth = {{"Authorization", "Bearer " + token}};
      const char* statuses[] = {"passed", "failed", "skipped", "todo"};
      for (int n = 0; Clock::now() < end; ++n) {
        auto t0 = Clock::now();
        httplib::Result result =
            marks ? client.Patch((tests[c] + "/steps/" + std::to_string(n % 3)).c_str(), auth,
                                 json{{"status", statuses[n % 4]}}.dump(), "application/json")
                  : client.Get(tests[c].c_str(), auth);
        if (!result || result->status != 200) {
          std::fprintf(stderr, "request failed\n");
          return;
        }
        latencies[c].push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  std::vector<double> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  return {all.size() / seconds, percentile(all, 0.50), percentile(all, 0.99)};
}

Figures median(std::vector<Figures> runs) {
  auto middle = [&](auto field) {
    std::vector<double> values;
    for (const auto& r : runs) values.push_back(r.*field);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return {middle(&Figures::per_second), middle(&Figures::p50_ms), middle(&Figures::p99_ms)};
}

}  // namespace

int main() {
  TempDir temp;
  RunningService service(temp.path() / "data", seeded());
  std::string token = service.log_in("ana@example.com");
  auto flow = service.call("GET", "/v1/projects/alpha/flows", token).body[0]["_id"];
  std::vector<std::string> tests;
  for (int c = 0; c < clients; ++c)
    tests.push_back("/v1/projects/alpha/manual-tests/" +
                    service.call("POST", "/v1/projects/alpha/manual-tests", token, {{"flow", flow}})
                        .body["_id"]
                        .get<std::string>());
  std::vector<Figures> mark_runs, read_runs;
  for (int r = 0; r < rounds; ++r) {
    read_runs.push_back(measure(service, token, tests, false));
    mark_runs.push_back(measure(service, token, tests, true));
  }
  auto marks = median(mark_runs), reads = median(read_runs);
  std::printf("%d clients, median of %d rounds of %lld s\n", clients, rounds,
              static_cast<long long>(round_length.count()));
  std::printf(
      "marks (PATCH status):   %7.0f /s  p50 %6.2f ms  p99 %6.2f ms   target >= 500 /s, p99 <= 50 "
      "ms\n",
      marks.per_second, marks.p50_ms, marks.p99_ms);
  std::printf("reference (GET test):   %7.0f /s  p50 %6.2f ms  p99 %6.2f ms\n", reads.per_second,
              reads.p50_ms, reads.p99_ms);
  std::printf("marks / reads rate:     %7.2f\n", marks.per_second / reads.per_second);
  return 0;
}
