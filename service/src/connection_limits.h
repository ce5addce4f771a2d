#pragma once
// How many connections the service holds for whom, so that no client can hold them all.
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korvane::service {

struct ConnectionLimits {
  int per_client = 32;  // open connections (or, behind a trusted proxy, requests) of one client
  int total = 8192;     // open connections altogether: a waiting one costs some KiB, no thread
  std::chrono::milliseconds head_deadline{10'000};  // from its first byte to its blank line
  // Reverse proxies bring every client through their own address: their connections are not
  // capped, the clients they forward are, request by request.
  std::vector<std::string> uncapped;
};

// Counts what each client holds; safe from any thread.
class Admissions {
 public:
  explicit Admissions(const ConnectionLimits& limits) : limits_(limits) {}

  // A new connection from `client` (as client_key counts it), or false if it is over a limit.
  bool admit_connection(const std::string& client, bool capped);
  void release_connection(const std::string& client);
  // A request forwarded by a trusted proxy for `client`, or false if that client has its share.
  bool admit_forwarded(const std::string& client);
  void release_forwarded(const std::string& client);

 private:
  bool take(std::map<std::string, int>& held, const std::string& client);
  void give_back(std::map<std::string, int>& held, const std::string& client);

  const ConnectionLimits& limits_;
  std::mutex mutex_;
  std::map<std::string, int> connections_, forwarded_;
  int open_ = 0;
};

}  // namespace korvane::service
