// The service's front door: what it does with bodies it does not take, with slow clients and with
// ranges, whoever sends them.
#include <brotli/encode.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "tester_fixture.h"

using namespace korvane::testing;

namespace {

// The largest resident size the process has had, in KiB.
long peak_kib(pid_t pid) {
  // Reads the process's status file under /proc; it exists only while the process runs.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  // VmHWM is the kernel's high-water mark of resident memory, so it never falls between two
  // readings. stol skips the blanks after the six-character label and stops at the " kB" unit.
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  // -1 when the status file cannot be opened or has no VmHWM line.
  return -1;
}

// `size` zero bytes, compressed with Brotli into some kilobytes.
std::string brotli_zeros(std::size_t size) {
  // The unique_ptr frees the encoder on every return from the function.
  std::unique_ptr<BrotliEncoderState, decltype(&BrotliEncoderDestroyInstance)> encoder(
      BrotliEncoderCreateInstance(nullptr, nullptr, nullptr), BrotliEncoderDestroyInstance);
  // Quality 1 is Brotli's fastest level. Runs of zeros still shrink far below the 1 MiB the test
  // allows.
  BrotliEncoderSetParameter(encoder.get(), BROTLI_PARAM_QUALITY, 1);
  // One MiB of zeros is fed again and again, so the input never has to be held whole. For example,
  // 512 MiB takes 512 passes.
  const std::string zeros(1 << 20, '\0');
  std::string compressed;
  // Each pass takes up to 1 MiB off `left`. For size 0, the first pass has in_size 0 and finishes
  // the stream at once.
  for (std::size_t left = size;;) {
    std::size_t in_size = std::min(left, zeros.size());
    left -= in_size;
    // Reset on each pass because the encoder advances next_in through the shared buffer.
    auto next_in = reinterpret_cast<const uint8_t*>(zeros.data());
    // FINISH goes only with the last chunk; it tells the encoder that no input follows.
    auto operation = left == 0 ? BROTLI_OPERATION_FINISH : BROTLI_OPERATION_PROCESS;
    // Loops until this chunk's input is used up and all pending output is drained into
    // `compressed`.
    do {
      uint8_t out[4096];
      std::size_t out_size = sizeof out;
      uint8_t* next_out = out;
      // The encoder lowers in_size by the bytes it consumed and out_size by the bytes it wrote.
      BrotliEncoderCompressStream(encoder.get(), operation, &in_size, &next_in, &out_size,
                                  &next_out, nullptr);
      // The bytes written are the buffer's size minus the space it left.
      compressed.append(reinterpret_cast<char*>(out), sizeof out - out_size);
    } while (in_size > 0 || BrotliEncoderHasMoreOutput(encoder.get()));
    // Returns only once the last chunk is in and the stream's end is written. Otherwise another
    // pass follows.
    if (left == 0 && BrotliEncoderIsFinished(encoder.get())) return compressed;
  }
}

// Counts hits of `part` in `text`, resuming one character past each hit, so overlapping hits count
// too.
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(CompressedBodies, AreRefusedUnreadWhateverTheyHold) {
  TempDir temp;
  RunningService service(temp.path() / "data", seeded());
  // 512 << 20 is 536,870,912 zero bytes, that is 512 MiB once inflated.
  const std::string bomb = brotli_zeros(std::size_t{512} << 20);
  // Because the compressed body is under 1 MiB, no size limit applies. Only the Content-Encoding
  // header can cause the refusal.
  ASSERT_LT(bomb.size(), 1u << 20) << "within every body limit: only its coding can refuse it";
  // The baseline is read after start-up, so only growth caused by these requests is measured.
  long before = peak_kib(service.pid());
  // The same refusal is expected on each of these paths, whatever route would handle the body.
  for (const char* path : {"/team/", "/v1/auth/login/start", "/demo/"}) {
    auto reply = service.exchange(std::string("POST ") + path +
                                  " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
                                  "application/json\r\nContent-Encoding: br\r\nContent-Length: " +
                                  std::to_string(bomb.size()) + "\r\n\r\n" + bomb);
    // 415 is Unsupported Media Type. The first 80 characters of the reply are printed on failure.
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 415 ")) << path << ": " << reply.substr(0, 80);
    EXPECT_NE(reply.find(R"({"error":"The request must not be compressed."})"), std::string::npos);
  }
  // Inflated, the body would have taken 512 MiB.
  EXPECT_LT(peak_kib(service.pid()) - before, 32 * 1024) << "KiB more at the peak";
}

// Each request is followed by a second one on the same connection; a service that leaves a body
// unread, or reads it by another length than a proxy would, answers the body as a request.
TEST(Desync, ABodyThatIsNotTakenIsRefusedAndEndsTheConnection) {
  TempDir temp;
  RunningService service(temp.path() / "data", seeded());
  // If the service ever reads these bytes as a request, it answers them with a second status line.
  // Connection: close then ends the connection.
  const std::string smuggled =
      "GET /demo/ HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
  // The declared length is exactly the smuggled request's size, so a parser that honours it would
  // swallow that request whole as body.
  const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
  // Each head leaves out Host and the closing blank line; the loop adds both.
  struct Case {
    const char* what;
    std::string head;
    // 400 for any body the service will not take. 411 (Length Required) for a POST that has no
    // framing at all.
    int status;
  } cases[] = {
      {"GET with a body", "GET /demo/ HTTP/1.1\r\n" + length, 400},
      {"HEAD with a body", "HEAD /demo/ HTTP/1.1\r\n" + length, 400},
      {"preflight with a body",
       "OPTIONS /v1/auth/me HTTP/1.1\r\nOrigin: korvane://app\r\n"
       "Access-Control-Request-Method: GET\r\n" +
           length,
       400},
      {"API GET with a body", "GET /v1/auth/me HTTP/1.1\r\n" + length, 400},
      {"a body to an address without one", "POST /team/ HTTP/1.1\r\n" + length, 400},
      {"chunked and a length",
       "POST /v1/auth/login/start HTTP/1.1\r\nTransfer-Encoding: chunked\r\n" + length, 400},
      {"a coding other than chunked",
       "POST /v1/auth/login/start HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n", 400},
      {"two lengths", "POST /v1/auth/login/start HTTP/1.1\r\n" + length + length, 400},
      {"a length that is not a number",
       "POST /v1/auth/login/start HTTP/1.1\r\nContent-Length: +" + std::to_string(smuggled.size()) +
           "\r\n",
       400},
      {"a POST without a length", "POST /v1/auth/login/start HTTP/1.1\r\n", 411},
  };
  for (const auto& c : cases) {
    // The smuggled request follows the blank line directly. It is sent either as the declared body
    // or, without a length, as bytes after the head.
    auto reply = service.exchange(c.head + "Host: 127.0.0.1\r\n\r\n" + smuggled);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(c.status) + " "))
        << c.what << ": " << reply.substr(0, 60);
    // Exactly one status line means the connection ended after the refusal, without reading the
    // rest.
    EXPECT_EQ(count_of(reply, "HTTP/1.1 "), 1u) << c.what << " answered the body as a request";
  }
  // A body the API reads leaves the connection ready for the next request.
  std::string body = R"({"email":"ana@example.com"})";
  // This body is framed correctly. The service reads exactly body.size() bytes, and the smuggled
  // GET is then a second request on the same connection.
  auto both = service.exchange(
      "POST /v1/auth/login/start HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
      "application/json\r\nContent-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body + smuggled);
  // Two 200 replies: one for the log-in start and one for the smuggled demo page.
  EXPECT_EQ(count_of(both, "HTTP/1.1 200 "), 2u) << both;
}

// Forty connections from one address drip their heads a line a second. A normal client, from
// another address, is answered meanwhile; the drippers get at most 32 connections (the rest are
// closed unanswered), and each of those is cut off when its head is 10 s late.
TEST(SlowClients, HoldOnlyTheirOwnConnectionsAndOnlyUntilTheHeadIsLate) {
  TempDir temp;
  RunningService service(temp.path() / "data", seeded());
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 40; ++i) {
    // All forty come from a second loopback address, so the service counts them as one client,
    // apart from the normal client.
    slow.push_back(std::make_unique<RawConnection>(service, "127.0.0.2"));
    // Only the request line is sent. The head stays open because no blank line ever follows.
    slow.back()->send("GET /demo/ HTTP/1.1\r\n");
  }
  // Set once every slow connection has been read, so the drip thread stops early.
  std::atomic<bool> done = false;
  std::thread drip([&] {
    // Drips for at most 30 seconds, well past the 10-second limit under test.
    for (int second = 0; second < 30 && !done; ++second) {
      for (auto& connection : slow)
        if (!connection->answered()) connection->send("X-Slow: 1\r\n");
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
  });
  // Sent from the default address while all forty slow connections are open.
  auto normal = service.client().Get("/demo/");
  ASSERT_TRUE(normal) << "a normal client was not answered beside the slow ones";
  EXPECT_EQ(normal->status, 200);

  std::map<std::string, int> answers;
  // The first 12 characters are the protocol and status code. A connection closed unanswered gives
  // an empty string.
  for (auto& connection : slow) ++answers[connection->receive().substr(0, 12)];
  done = true;
  drip.join();
  // 40 connections minus the 32 admitted leaves 8 closed without a reply.
  EXPECT_EQ(answers[""], 8);
  // 408 is Request Timeout; each admitted connection gets one when its head runs late.
  EXPECT_EQ(answers["HTTP/1.1 408"], 32);
}

class Ranges : public TwoTesters {};

TEST_F(Ranges, AreServedOnUploadedFilesOnlyAndFewAtATime) {
  // The returned path is the base for the test's step addresses.
  auto test = start("Sign up", ana);
  auto uploaded =
      service.upload(test + "/steps/0/screenshot", ana, png_bytes(), "step-1.png", "image/png");
  ASSERT_EQ(uploaded.status, 200) << uploaded.body;
  std::string file = uploaded.body["steps"][0]["screenshot"];
  // Keeps the path from /files/ onward, dropping any scheme and host in the stored address.
  file = file.substr(file.find("/files/"));
  auto client = service.client();
  // Each call sends the Range header and the bearer token. It throws when no reply arrives,
  // instead of dereferencing an empty result.
  auto get = [&](const std::string& path, const std::string& ranges) {
    auto reply = client.Get(path.c_str(),
                            {{"Range", "bytes=" + ranges}, {"Authorization", "Bearer " + ana}});
    if (!reply) throw std::runtime_error("no reply for " + path);
    return *reply;
  };
  // "0-" plus 2600 copies of ",0-" gives 2601 ranges, each covering the whole file.
  std::string overlapping = "0-";
  for (int i = 0; i < 2600; ++i) overlapping += ",0-";

  // Byte ranges are inclusive: "1-3" is bytes 1, 2 and 3, so three bytes from offset 1.
  auto one = get(file, "1-3");
  EXPECT_EQ(one.status, 206);
  EXPECT_EQ(one.body, png_bytes().substr(1, 3));
  // Two ascending, disjoint ranges are answered as a multipart body.
  auto two = get(file, "0-1,4-5");
  EXPECT_EQ(two.status, 206);
  EXPECT_TRUE(two.get_header_value("Content-Type").starts_with("multipart/byteranges"));
  // Each of these is served whole with 200: a flood of overlapping ranges, ranges out of order,
  // two ranges sharing byte 1, and five ranges at once.
  for (const auto& ranges : {overlapping, std::string("4-5,0-1"), std::string("0-1,1-2"),
                             std::string("0-0,2-2,4-4,6-6,8-8")}) {
    auto whole = get(file, ranges);
    EXPECT_EQ(whole.status, 200) << ranges.substr(0, 20);
    EXPECT_EQ(whole.body, png_bytes()) << ranges.substr(0, 20);
  }
  // A page and a test record are not uploaded files, so Range is ignored there. A body longer than
  // two bytes shows it was not cut.
  for (const auto& path : {std::string("/demo/"), test}) {
    auto whole = get(path, "0-1");
    EXPECT_EQ(whole.status, 200) << path;
    EXPECT_GT(whole.body.size(), 2u) << path;
  }
}

}  // namespace
