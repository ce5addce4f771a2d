// A log-in start's latency with the log-in tables an attack leaves behind (120,000 expired and
// 60,000 live starts, 1,500 live codes), beside the same on clean tables, in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "running_service.h"

using namespace korvane::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int starts_per_round = 200;
constexpr int rounds = 5;

// Three recursive counters insert the rows, with times in milliseconds: 120,000 starts from 20
// minutes ago, 60,000 from one minute ago, and 1,500 codes for one address that run out 10 minutes
// ahead. The addresses spread as i / 250 and i % 250, so i = 600 gives 10.0.2.100.
const char* const attack_tables = R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 120000)
INSERT INTO login_starts (subject, started_at)
  SELECT 'client 10.0.' || (i / 250) || '.' || (i % 250),
         CAST(strftime('%s', 'now') AS INTEGER) * 1000 - 20 * 60 * 1000 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000)
INSERT INTO login_starts (subject, started_at)
  SELECT 'address ana@example.com from 10.1.' || (i / 250) || '.' || (i % 250),
         CAST(strftime('%s', 'now') AS INTEGER) * 1000 - 60 * 1000 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1500)
INSERT INTO live_login_codes (email, code_hash, expires_at, client)
  SELECT 'ana@example.com', hex(randomblob(32)),
         CAST(strftime('%s', 'now') AS INTEGER) * 1000 + 10 * 60 * 1000, '10.2.0.' || i FROM n;
)sql";

struct Figures {
  double p50_ms, p99_ms;
};

// The emails never repeat within a service: round 2, start 5 uses user405. The time is taken
// before the reply is checked, so failed starts still count.
Figures starts(const RunningService& service, int round) {
  auto client = service.client();
  client.set_keep_alive(true);
  std::vector<double> ms;
  for (int i = 0; i < starts_per_round; ++i) {
    std::string email = "user" + std::to_string(round * starts_per_round + i) + "@example.com";
    auto t0 = Clock::now();
    auto reply =
        client.Post("/v1/auth/login/start", json{{"email", email}}.dump(), "application/json");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    if (!reply || reply->status != 200) std::fprintf(stderr, "a start failed\n");
  }
  std::sort(ms.begin(), ms.end());
  // With 200 starts, 200 × 99 / 100 = 198 is the second-highest time.
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main() {
  TempDir temp;
  auto arguments = seeded();
  // Both services get the same arguments, so the only difference between them is the rows added to
  // one.
  arguments.insert(arguments.end(), {"--login-limits", "1000000,1000000"});
  RunningService clean(temp.path() / "clean", arguments);
  RunningService attacked(temp.path() / "attacked", arguments);
  attacked.execute_sql(attack_tables);
  std::vector<double> clean_p50, clean_p99, attacked_p50, attacked_p99;
  for (int round = 0; round < rounds; ++round) {
    // Within each round the attacked service and the clean one run back to back, so the machine's
    // noise falls on both alike.
    auto a = starts(attacked, round), c = starts(clean, round);
    attacked_p50.push_back(a.p50_ms);
    attacked_p99.push_back(a.p99_ms);
    clean_p50.push_back(c.p50_ms);
    clean_p99.push_back(c.p99_ms);
  }
  std::printf("log-in starts, %d a round, median of %d rounds:\n", starts_per_round, rounds);
  std::printf("  clean tables:     p50 %6.2f ms  p99 %6.2f ms\n", median(clean_p50),
              median(clean_p99));
  std::printf("  attacked tables:  p50 %6.2f ms  p99 %6.2f ms\n", median(attacked_p50),
              median(attacked_p99));
  // Only the p50 figures are compared as a ratio; the p99 figures are printed without one.
  std::printf("  ratio of p50: %.2f\n", median(attacked_p50) / median(clean_p50));
}
