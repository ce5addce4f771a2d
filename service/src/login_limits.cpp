#include "login_limits.h"

#include <algorithm>

#include "context.h"
#include "fields.h"
#include "http.h"

namespace korvane::service {
namespace {

constexpr std::int64_t window_ms = 15 * 60 * 1000;

std::int64_t starts_since(Database& db, const std::string& subject, std::int64_t since) {
  auto count = db.prepare("SELECT count(*) FROM login_starts WHERE subject = ? AND started_at > ?");
  count.bind(subject, since);
  count.step();
  return count.integer(0);
}

}  // namespace

void count_login_start(Database& db, const LoginLimits& limits, const std::string& email,
                       const std::string& client) {
  if (!limits.enabled) return;
  std::int64_t now = now_ms();
  db.prepare("DELETE FROM login_starts WHERE started_at <= ?").bind(now - window_ms).run();
  // An address counts per client: starts from elsewhere never use up the tester's own.
  const std::string address_subject = "address " + email + " from " + client,
                    client_subject = "client " + client;
  if (starts_since(db, address_subject, now - window_ms) >= limits.per_address ||
      starts_since(db, client_subject, now - window_ms) >= limits.per_client)
    throw ApiError(429, "Too many codes were asked for. Try again in a few minutes.");
  for (const auto& subject : {address_subject, client_subject})
    db.prepare("INSERT INTO login_starts (subject, started_at) VALUES (?, ?)")
        .bind(subject, now)
        .run();
}

void check_wrong_codes(Database& db, const LoginLimits& limits, const std::string& client) {
  if (!limits.enabled) return;
  std::int64_t now = now_ms();
  db.prepare("DELETE FROM wrong_codes WHERE tried_at <= ?").bind(now - window_ms).run();
  auto count = db.prepare("SELECT count(*) FROM wrong_codes WHERE client = ? AND tried_at > ?");
  count.bind(client, now - window_ms);
  count.step();
  if (count.integer(0) >= limits.wrong_codes)
    throw ApiError(429, "Too many wrong codes. Try again in a few minutes.");
}

void count_wrong_code(Database& db, const LoginLimits& limits, const std::string& client) {
  if (!limits.enabled) return;
  db.prepare("INSERT INTO wrong_codes (client, tried_at) VALUES (?, ?)")
      .bind(client, now_ms())
      .run();
}

std::string client_address(const httplib::Request& request,
                           const std::vector<std::string>& trusted_proxies) {
  if (std::find(trusted_proxies.begin(), trusted_proxies.end(), request.remote_addr) ==
      trusted_proxies.end())
    return request.remote_addr;
  auto headers = request.get_header_value_count("X-Forwarded-For");
  std::string forwarded =
      headers ? request.get_header_value("X-Forwarded-For", headers - 1) : std::string();
  auto comma = forwarded.rfind(',');
  std::string last = trimmed(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
  return last.empty() ? request.remote_addr : last;
}

}  // namespace korvane::service
