/*
 * Admits and releases connections and proxied requests under one mutex, counting per client in two
 * maps and open connections in total; each admit that returns true needs its matching release.
 */
#include "connection_limits.h"

namespace korvane::service {

bool Admissions::admit_connection(const std::string& client, bool capped) {
  std::lock_guard lock(mutex_);
  // The total is checked first, so a refusal here changes no count.
  if (open_ >= limits_.total) return false;
  if (capped && !take(connections_, client)) return false;
  ++open_;
  return true;
}

void Admissions::release_connection(const std::string& client) {
  std::lock_guard lock(mutex_);
  give_back(connections_, client);
  --open_;
}

bool Admissions::admit_forwarded(const std::string& client) {
  std::lock_guard lock(mutex_);
  return take(forwarded_, client);
}

void Admissions::release_forwarded(const std::string& client) {
  std::lock_guard lock(mutex_);
  give_back(forwarded_, client);
}

bool Admissions::take(std::map<std::string, int>& held, const std::string& client) {
  int& count = held[client];
  if (count >= limits_.per_client) return false;
  ++count;
  return true;
}

void Admissions::give_back(std::map<std::string, int>& held, const std::string& client) {
  auto found = held.find(client);
  // A count that reaches zero is erased, so the map keeps only clients that still hold something.
  if (found != held.end() && --found->second == 0) held.erase(found);
}

}  // namespace korvane::service
