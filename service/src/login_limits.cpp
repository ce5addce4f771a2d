/*
 * Enforces the log-in limits through two tables. login_starts holds one row per start and subject,
 * and count_login_start counts those rows over a 15-minute window. live_login_codes holds each
 * code's wrong tries, and keep_newest_codes and count_wrong_try delete rows from it.
 * sweep_login_tables drops starts older than the window and codes past their expiry.
 * client_address and client_key turn a request into the client key these limits count by.
 */
#include "login_limits.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "context.h"
#include "fields.h"
#include "http.h"

namespace korvane::service {
namespace {

constexpr std::int64_t window_ms = 15 * 60 * 1000;

// Counts only rows strictly after `since`, so a start exactly at the window's edge no longer
// counts, just as the sweep deletes rows at or before that edge.
std::int64_t starts_since(Database& db, const std::string& subject, std::int64_t since) {
  auto count = db.prepare("SELECT count(*) FROM login_starts WHERE subject = ? AND started_at > ?");
  count.bind(subject, since);
  count.step();
  return count.integer(0);
}

// `address` as IPv4 when it is an IPv4 address mapped into IPv6, else as given.
std::string unmapped(const std::string& address) {
  in6_addr v6{};
  if (inet_pton(AF_INET6, address.c_str(), &v6) != 1 || !IN6_IS_ADDR_V4MAPPED(&v6)) return address;
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &v6.s6_addr[12], text, sizeof text);
  return text;
}

}  // namespace

void count_login_start(Database& db, const LoginLimits& limits, const std::string& email,
                       const std::string& client) {
  if (!limits.enabled) return;
  std::int64_t now = now_ms();
  // An address counts per client: starts from elsewhere never use up the tester's own.
  const std::string address_subject = "address " + email + " from " + client,
                    client_subject = "client " + client;
  // Both subjects are checked before either is recorded, so a refused start adds nothing: with
  // per_address 5, a sixth start for one e-mail from one client throws, though the client's total
  // of 5 is under 20.
  if (starts_since(db, address_subject, now - window_ms) >= limits.per_address ||
      starts_since(db, client_subject, now - window_ms) >= limits.per_client)
    throw ApiError(429, "Too many codes were asked for. Try again in a few minutes.");
  for (const auto& subject : {address_subject, client_subject})
    db.prepare("INSERT INTO login_starts (subject, started_at) VALUES (?, ?)")
        .bind(subject, now)
        .run();
}

void keep_newest_codes(Database& db, const LoginLimits& limits, const std::string& email,
                       const std::string& client) {
  if (!limits.enabled) return;
  // Keeps the `live_codes` rows with the latest expiry, rowid breaking ties, and deletes the rest;
  // SQLite's LIMIT -1 means no limit, so OFFSET alone spares the kept ones. With 3 kept and 5
  // live, the two earliest go.
  db.prepare(
        "DELETE FROM live_login_codes WHERE rowid IN (SELECT rowid FROM live_login_codes "
        "WHERE email = ? AND client = ? ORDER BY expires_at DESC, rowid DESC LIMIT -1 OFFSET ?)")
      .bind(email, client, std::int64_t{limits.live_codes})
      .run();
}

void count_wrong_try(Database& db, const LoginLimits& limits, const std::string& email,
                     const std::string& client) {
  if (!limits.enabled) return;
  db.prepare(
        "UPDATE live_login_codes SET wrong_tries = wrong_tries + 1 WHERE email = ? AND client = ?")
      .bind(email, client)
      .run();
  // Runs after the increment so it sees the new counts: with wrong_tries 5, the fifth wrong try
  // brings a code to 5 and voids it.
  db.prepare("DELETE FROM live_login_codes WHERE email = ? AND client = ? AND wrong_tries >= ?")
      .bind(email, client, std::int64_t{limits.wrong_tries})
      .run();
}

void sweep_login_tables(Database& db) {
  std::int64_t now = now_ms();
  db.prepare("DELETE FROM login_starts WHERE started_at <= ?").bind(now - window_ms).run();
  db.prepare("DELETE FROM live_login_codes WHERE expires_at <= ?").bind(now).run();
}

std::string client_key(const std::string& address) {
  std::string plain = unmapped(address);
  in6_addr v6{};
  if (inet_pton(AF_INET6, plain.c_str(), &v6) != 1) return plain;
  // Zeroes the last eight bytes, leaving the /64 prefix: 2001:db8:1:2:a:b:c:d becomes
  // 2001:db8:1:2::/64. IPv4 text fails the parse above and comes back as it is.
  std::memset(&v6.s6_addr[8], 0, 8);
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &v6, text, sizeof text);
  return std::string(text) + "/64";
}

std::string client_address(const Request& request,
                           const std::vector<std::string>& trusted_proxies) {
  const std::string peer = unmapped(request.remote_addr);
  if (std::find_if(trusted_proxies.begin(), trusted_proxies.end(), [&](const std::string& proxy) {
        return unmapped(proxy) == peer;
      }) == trusted_proxies.end())
    return client_key(peer);
  // Takes only the last X-Forwarded-For header, and within it only the entry after the last comma.
  // An empty or missing value falls back to the proxy's own address.
  auto headers = request.get_header_value_count("X-Forwarded-For");
  std::string forwarded =
      headers ? request.get_header_value("X-Forwarded-For", headers - 1) : std::string();
  auto comma = forwarded.rfind(',');
  std::string last = trimmed(comma == std::string::npos ? forwarded : forwarded.substr(comma + 1));
  return client_key(last.empty() ? peer : last);
}

}  // namespace korvane::service
