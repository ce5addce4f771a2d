// A plain request's latency while 5,000 connections from 100 addresses sit idle and 100 clients
// drip bodies, beside the same requests with no load, in the same run; and what the service holds
// meanwhile: resident memory and threads. Targets: p99 at most 2x the unloaded one, memory under
// 256 MiB, threads bounded by the cores.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "running_service.h"

using namespace korvane::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int idle_addresses = 100, idle_per_address = 50;
constexpr int drippers = 100;
constexpr int samples = 2000;
constexpr int rounds = 3;

int port_of(const RunningService& service) {
  const auto& origin = service.origin();
  return std::stoi(origin.substr(origin.rfind(':') + 1));
}

// A non-blocking connection from `from`, or -1.
int connect_from(const std::string& from, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in source{}, target{};
  source.sin_family = target.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &source.sin_addr);
  target.sin_port = htons(static_cast<std::uint16_t>(port));
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

bool closed_by_peer(int fd) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, 0) > 0;
}

// The service's open descriptors: the connections it holds, and a few of its own.
long descriptors_of(pid_t pid) {
  long n = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
    ++n;
  return n;
}

long status_field(pid_t pid, const char* name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(name)) return std::stol(line.substr(std::string(name).size()));
  return -1;
}

struct Latency {
  double p50_ms, p99_ms;
};

Latency plain_requests(const RunningService& service) {
  auto client = service.client();
  client.set_keep_alive(true);
  std::vector<double> ms;
  for (int i = 0; i < samples; ++i) {
    auto t0 = Clock::now();
    auto reply = client.Get("/demo/");
    if (!reply || reply->status != 200) {
      std::fprintf(stderr, "a plain request failed\n");
      continue;
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[std::min(ms.size() - 1, ms.size() * 99 / 100)]};
}

Latency median(std::vector<Latency> runs) {
  auto middle = [&](double Latency::*field) {
    std::vector<double> values;
    for (const auto& run : runs) values.push_back(run.*field);
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
  };
  return {middle(&Latency::p50_ms), middle(&Latency::p99_ms)};
}

// Keeps the idle connections open, opening again each that the service closes (its idle
// deadline, or a client over its share), and the drippers sending a byte now and then.
class Load {
 public:
  explicit Load(int port) : port_(port) {
    for (int a = 0; a < idle_addresses; ++a)
      for (int i = 0; i < idle_per_address; ++i) idle_.push_back({idle_address(a), -1});
    for (int d = 0; d < drippers; ++d)
      drippers_.push_back({"127.0.3." + std::to_string(d + 1), -1});
    thread_ = std::thread([this] { run(); });
  }
  ~Load() {
    stop_ = true;
    thread_.join();
    for (auto& slot : idle_) ::close(slot.fd);
    for (auto& slot : drippers_) ::close(slot.fd);
  }

 private:
  struct Slot {
    std::string from;
    int fd;
    Clock::time_point reopen_at{};
  };
  static std::string idle_address(int a) {
    return "127.0." + std::to_string(1 + a / 200) + "." + std::to_string(1 + a % 200);
  }
  static constexpr const char* dripped_head =
      "POST /v1/auth/login/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nContent-Length: 1000000\r\n\r\n";

  // A slot the service closed is opened again a second later, as a persistent client would.
  static bool reopen(Slot& slot, int port) {
    auto now = Clock::now();
    if (slot.fd >= 0 && closed_by_peer(slot.fd)) {
      ::close(slot.fd);
      slot.fd = -1;
      slot.reopen_at = now + std::chrono::seconds(1);
    }
    if (slot.fd >= 0 || now < slot.reopen_at) return false;
    slot.fd = connect_from(slot.from, port);
    return slot.fd >= 0;
  }

  void run() {
    while (!stop_) {
      for (auto& slot : idle_) reopen(slot, port_);
      for (auto& slot : drippers_) {
        if (reopen(slot, port_))
          ::send(slot.fd, dripped_head, std::strlen(dripped_head), MSG_NOSIGNAL);
        // 1 KiB every 50 ms: above the service's minimum rate, so each is held to its end.
        const std::string drop(1024, ' ');
        if (slot.fd >= 0) ::send(slot.fd, drop.data(), drop.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

  int port_;
  std::vector<Slot> idle_, drippers_;
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  files.rlim_cur = files.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &files);
  TempDir temp;
  RunningService service(temp.path() / "data", seeded());
  const int port = port_of(service);

  // Rounds alternate, so that the machine's own noise falls on both alike.
  std::vector<Latency> unloaded_runs, loaded_runs;
  long rss_kib = 0, threads_loaded = 0, held = 0, threads_unloaded = 0;
  const long descriptors_unloaded = descriptors_of(service.pid());
  for (int round = 0; round < rounds; ++round) {
    unloaded_runs.push_back(plain_requests(service));
    threads_unloaded = std::max(threads_unloaded, status_field(service.pid(), "Threads:"));
    Load load(port);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    loaded_runs.push_back(plain_requests(service));
    rss_kib = std::max(rss_kib, status_field(service.pid(), "VmRSS:"));
    threads_loaded = std::max(threads_loaded, status_field(service.pid(), "Threads:"));
    held = std::max(held, descriptors_of(service.pid()) - descriptors_unloaded);
  }
  auto unloaded = median(unloaded_runs), loaded = median(loaded_runs);
  std::printf(
      "%u cores; load: %d idle connections from %d addresses (the service held %ld at a "
      "sample, 32 per address), %d clients dripping 20 KiB/s\n",
      std::thread::hardware_concurrency(), idle_addresses * idle_per_address, idle_addresses, held,
      drippers);
  std::printf("plain request, median of %d rounds of %d in a row:\n", rounds, samples);
  std::printf("  unloaded    p50 %.3f ms  p99 %.3f ms\n", unloaded.p50_ms, unloaded.p99_ms);
  std::printf("  under load  p50 %.3f ms  p99 %.3f ms  (p99 ratio %.2f)\n", loaded.p50_ms,
              loaded.p99_ms, loaded.p99_ms / unloaded.p99_ms);
  std::printf("service under load, at most: resident %.1f MiB, %ld threads (%ld unloaded)\n",
              static_cast<double>(rss_kib) / 1024, threads_loaded, threads_unloaded);
  std::printf("targets: p99 ratio <= 2, resident < 256 MiB, threads bounded by the cores\n");
  return 0;
}
