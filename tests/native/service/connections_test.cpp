// What a connection may cost the service: every wait bounded, every line capped, a refused body
// read only so far, and no client (nor one forwarded by the trusted proxy) holding the others out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "tester_fixture.h"

using namespace korvane::testing;
using Clock = std::chrono::steady_clock;

namespace {

int status_of(const std::string& reply) {
  return reply.size() >= 12 && reply.starts_with("HTTP/1.1 ") ? std::stoi(reply.substr(9, 3)) : 0;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The largest resident size the process has had, in KiB.
long peak_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return -1;
}

int threads_of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  return -1;
}

// The service's threads once it has served a request and stopped starting them: the pools start
// while the service already listens.
int settled_threads_of(RunningService& service) {
  RawConnection first(service, "127.0.0.4");
  first.send("GET /demo/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  first.receive();
  int threads = threads_of(service.pid());
  for (auto until = Clock::now() + std::chrono::seconds(5); Clock::now() < until;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int now = threads_of(service.pid());
    if (now == threads) break;
    threads = now;
  }
  return threads;
}

// Waits up to `patience` for `count` of `connections` to be answered or closed, and tells how
// many are.
std::size_t answered_within(const std::vector<std::unique_ptr<RawConnection>>& connections,
                            std::size_t count, std::chrono::seconds patience) {
  std::size_t answered = 0;
  for (auto until = Clock::now() + patience; Clock::now() < until;) {
    answered = 0;
    for (const auto& connection : connections) answered += connection->answered();
    if (answered >= count) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return answered;
}

std::string repeated(char c, std::size_t n) { return std::string(n, c); }

TEST(Deadlines, AHeadTrickledPastTenSecondsGets408AndIsClosed) {
  TempDir temp;
  RunningService service(temp.path() / "data", seeded());
  RawConnection slow(service, "127.0.0.2");
  auto start = Clock::now();
  slow.send("GET /demo/ HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  std::atomic<bool> done = false;
  std::thread drip([&] {
    for (int i = 0; i < 40 && !done && !slow.answered(); ++i) {
      slow.send("X-Slow: " + std::to_string(i) + "\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
  });
  auto reply = slow.receive();  // until the service closes the connection
  double took = seconds_since(start);
  done = true;
  drip.join();
  EXPECT_EQ(status_of(reply), 408) << reply.substr(0, 80);
  EXPECT_NE(reply.find("The request took too long to arrive."), std::string::npos);
  EXPECT_GE(took, 9.5);
  EXPECT_LT(took, 18.0) << "the connection stayed open after the 408";
}

TEST(Caps, OverLongHeadsLinesAndChunkLinesAreRefusedAndTheConnectionClosed) {
  TempDir temp;
  RunningService service(temp.path() / "data", seeded());
  std::string many_headers;
  for (int i = 0; i < 700; ++i)
    many_headers += "X-Pad-" + std::to_string(i) + ": " + repeated('p', 100) + "\r\n";
  const std::string chunked_head =
      "POST /v1/auth/login/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a head over 64 KiB", "GET /demo/ HTTP/1.1\r\n" + many_headers + "\r\n", 431},
      {"a head without end", "GET /demo/ HTTP/1.1\r\n" + many_headers, 431},
      {"a header line over 8 KiB",
       "GET /demo/ HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + repeated('a', 9000) + "\r\n\r\n",
       431},
      {"a request line over 8 KiB",
       "GET /demo/?q=" + repeated('a', 9000) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", 431},
      {"a request line without end", "GET /demo/" + repeated('a', 100 * 1024), 431},
      {"a chunk-size line without end", chunked_head + "1;" + repeated('x', 100 * 1024), 400},
  };
  for (const auto& c : cases) {
    auto start = Clock::now();
    auto reply = service.exchange(c.request);
    EXPECT_EQ(status_of(reply), c.status) << c.what << ": " << reply.substr(0, 80);
    EXPECT_NE(reply.find(R"({"error":")"), std::string::npos) << c.what;
    EXPECT_LT(seconds_since(start), 10.0) << c.what << ": the connection was not closed";
  }
}

TEST(Deadlines, ABodyBelowTheMinimumRateIsCutOffWith408) {
  TempDir temp;
  RunningService service(temp.path() / "data", seeded());
  RawConnection slow(service, "127.0.0.2");
  auto start = Clock::now();
  slow.send(
      "POST /v1/auth/login/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nContent-Length: 4000\r\n\r\n{\"email\":\"");
  std::atomic<bool> done = false;
  std::thread drip([&] {
    for (int i = 0; i < 30 && !done && !slow.answered(); ++i) {
      slow.send(repeated('a', 10));
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  auto reply = slow.receive();
  double took = seconds_since(start);
  done = true;
  drip.join();
  EXPECT_EQ(status_of(reply), 408) << reply.substr(0, 80);
  EXPECT_GE(took, 9.5);
  EXPECT_LT(took, 18.0) << "the connection stayed open after the 408";
}

// The client sends as fast as it can what it declared; the service refuses the upload (no token)
// and stops reading. What the client got off its hands includes what the kernels buffer.
TEST(RefusedBodies, AreNotReadPastAMebibyte) {
  TempDir temp;
  RunningService service(temp.path() / "data", seeded());
  const std::uint64_t declared = std::uint64_t{512} << 20;
  const auto& origin = service.origin();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port =
      htons(static_cast<std::uint16_t>(std::stoi(origin.substr(origin.rfind(':') + 1))));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  timeval patience{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  std::string head =
      "POST /v1/projects/alpha/manual-tests/0/recording HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
      std::to_string(declared) + "\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
  const std::string block(64 * 1024, 'x');
  std::uint64_t sent = 0;
  for (ssize_t n;
       sent < declared && (n = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL)) > 0;)
    sent += static_cast<std::uint64_t>(n);
  ::close(fd);
  EXPECT_LT(sent, std::uint64_t{32} << 20) << "bytes the service took of " << declared;
}

// Each connection waits without a thread of its own; one client's connections past its share are
// closed at once, and everyone else is served.
TEST(ConnectionLimits, ManyIdleConnectionsHoldNoThreadAndKeepNoOtherClientOut) {
  TempDir temp;
  RunningService service(temp.path() / "data", seeded());
  int threads_before = settled_threads_of(service);
  std::vector<std::unique_ptr<RawConnection>> greedy, many;
  for (int i = 0; i < 100; ++i)
    greedy.push_back(std::make_unique<RawConnection>(service, "127.0.0.2"));
  for (int client = 10; client < 30; ++client)
    for (int i = 0; i < 30; ++i)
      many.push_back(
          std::make_unique<RawConnection>(service, ("127.0.0." + std::to_string(client)).c_str()));
  EXPECT_EQ(answered_within(greedy, 68, std::chrono::seconds(3)), 68u)
      << "one client holds 32 connections, the rest are closed";
  EXPECT_EQ(answered_within(many, 1, std::chrono::seconds(1)), 0u) << "within their share";
  EXPECT_LE(threads_of(service.pid()), threads_before) << "threads for 632 open connections";

  RawConnection other(service, "127.0.0.3");
  other.send("GET /demo/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(status_of(other.receive()), 200);
}

// Behind the trusted proxy, every client comes from the proxy's address: each forwarded client
// has its own share of requests open at once, and the proxy's connections are not capped.
TEST(ConnectionLimits, BehindTheTrustedProxyEachForwardedClientIsCounted) {
  TempDir temp;
  RunningService service(temp.path() / "data", [] {
    auto arguments = seeded();
    arguments.insert(arguments.end(), {"--trusted-proxy", "127.0.0.1"});
    return arguments;
  }());
  auto dripping = [&](const char* client) {
    auto connection = std::make_unique<RawConnection>(service, "127.0.0.1");
    connection->send(
        std::string("POST /v1/auth/login/start HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Forwarded-For: ") +
        client + "\r\nContent-Type: application/json\r\nContent-Length: 100\r\n\r\n");
    return connection;
  };
  std::vector<std::unique_ptr<RawConnection>> one_client;
  for (int i = 0; i < 40; ++i) one_client.push_back(dripping("198.51.100.7"));
  ASSERT_EQ(answered_within(one_client, 8, std::chrono::seconds(5)), 8u);
  for (auto& connection : one_client) {
    if (connection->answered()) {
      EXPECT_EQ(status_of(connection->receive()), 503);
    }
  }

  std::vector<std::unique_ptr<RawConnection>> others;
  for (int i = 0; i < 40; ++i)
    others.push_back(dripping(("203.0.113." + std::to_string(i + 1)).c_str()));
  EXPECT_EQ(answered_within(others, 1, std::chrono::seconds(1)), 0u)
      << "other clients through the proxy were turned away";
  auto answer =
      service.post_from("127.0.0.1", "/v1/auth/login/start", {{"email", "ana@example.com"}},
                        "X-Forwarded-For: 203.0.113.200\r\n");
  EXPECT_EQ(answer.status, 200);
}

// Bodies of JSON routes are read before their handler runs; many clients sending them all but
// their last byte must not make the service hold them all.
TEST(ReadAhead, ManyNearlySentBodiesHoldABoundedAmount) {
  TempDir temp;
  RunningService service(temp.path() / "data", seeded());
  long before = peak_kib(service.pid());
  const std::size_t length = 1400 * 1024;
  const std::string head =
      "PATCH /v1/projects/alpha/manual-tests/0/steps/0 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nContent-Length: " +
      std::to_string(length) + "\r\n\r\n";
  const std::string all_but_the_last(length - 1, ' ');
  std::vector<std::unique_ptr<RawConnection>> senders;
  for (int client = 0; client < 8; ++client)
    for (int i = 0; i < 25; ++i) {
      senders.push_back(std::make_unique<RawConnection>(
          service, ("127.0.0." + std::to_string(40 + client)).c_str()));
      senders.back()->send(head + all_but_the_last);
    }
  // 200 bodies of 1.4 MiB: 273 MiB, had the service held them all. The kernel holds what the
  // service has not read yet, so the service is given time to read it all.
  long grown = 0;
  for (auto until = Clock::now() + std::chrono::seconds(3); Clock::now() < until;) {
    grown = peak_kib(service.pid()) - before;
    if (grown >= 200 * 1024) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_LT(grown, 200 * 1024) << "KiB more at the peak";
}

}  // namespace
