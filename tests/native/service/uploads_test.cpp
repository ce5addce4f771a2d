// Screenshots and recordings: checked by their bytes, stored, replaced and served; refused
// above the upload limit however large, without being kept.
#include <cstdint>
#include <filesystem>

#include "tester_fixture.h"

using namespace korvane::testing;

namespace {

using Uploads = TwoTesters;

httplib::Result fetch(const std::string& address) {
  auto slash = address.find('/', address.find("//") + 2);
  httplib::Client client(address.substr(0, slash));
  return client.Get(address.substr(slash).c_str());
}

// Counts regular files at any depth under the data directory's "files" folder, including its
// "incoming" staging folder, so any upload that left a file behind raises the count. Directories
// add 0, because the bool converts to 0 or 1.
std::size_t stored_files(const RunningService& service) {
  std::size_t n = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(service.data_dir() / "files"))
    n += entry.is_regular_file();
  return n;
}

// Step index 2 is the flow's third step, hence the file name "step-3.png".
TEST_F(Uploads, ScreenshotIsServedWithoutTokenAndANewOneReplacesIt) {
  auto path = start("Sign up", ana);
  auto first =
      service.upload(path + "/steps/2/screenshot", ana, png_bytes('a'), "step-3.png", "image/png");
  ASSERT_EQ(first.status, 200) << first.body;
  std::string old_address = first.body["steps"][2]["screenshot"];
  EXPECT_TRUE(old_address.starts_with(service.origin() + "/files/"));
  // Only the named step gains a screenshot; step 0 stays without one.
  EXPECT_FALSE(first.body["steps"][0].contains("screenshot"));

  // The file is fetched with no token at all.
  auto served = fetch(old_address);
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200);
  EXPECT_EQ(served->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(served->body, png_bytes('a'));

  auto second =
      service.upload(path + "/steps/2/screenshot", ana, png_bytes('b'), "step-3.png", "image/png");
  ASSERT_EQ(second.status, 200);
  std::string new_address = second.body["steps"][2]["screenshot"];
  EXPECT_NE(new_address, old_address);
  EXPECT_EQ(fetch(new_address)->body, png_bytes('b'));
  // The earlier address now answers 404, and only one file is left on disk. Replacing a screenshot
  // therefore deletes the old file as well as unlinking it from the step.
  EXPECT_EQ(fetch(old_address)->status, 404);
  EXPECT_EQ(stored_files(service), 1u);
}

TEST_F(Uploads, RecordingIsAttachedToTheTest) {
  auto path = start("Sign up", ana);
  auto answer = service.upload(path + "/recording", ana, quicktime_bytes(), "recording.mov",
                               "video/quicktime");
  ASSERT_EQ(answer.status, 200) << answer.body;
  ASSERT_TRUE(answer.body["recording"].is_object());
  auto served = fetch(answer.body["recording"]["url"]);
  // As MP4, which browsers play where they download "video/quicktime" (docs/service.md).
  EXPECT_EQ(served->get_header_value("Content-Type"), "video/mp4");
  // The content type stored with the recording matches the header it is served with.
  EXPECT_EQ(answer.body["recording"]["contentType"], "video/mp4");
  EXPECT_EQ(served->body, quicktime_bytes());
  // A fresh read of the test still carries the recording, so it was saved and not only echoed in
  // the upload's answer.
  EXPECT_TRUE(service.call("GET", path, ana).body["recording"].is_object());
}

TEST_F(Uploads, FilesAreJudgedByTheirBytesAndRefusalsStoreNothing) {
  auto path = start("Sign up", ana);
  // Two 8-byte pieces, each a 4-byte big-endian size of 8 and a four-letter type, make a movie
  // with no "ftyp" piece. The explicit length keeps the leading zero bytes; from the literal alone
  // the string would end at its first "\0".
  std::string classic_movie(
      "\0\0\0\x08"
      "wide",
      8);
  classic_movie += std::string(
      "\0\0\0\x08"
      "mdat",
      8);
  EXPECT_EQ(
      service.upload(path + "/recording", ana, classic_movie, "recording.mov", "video/quicktime")
          .status,
      200);
  // A 20-byte "ftyp" piece with brand "isom". The recording target is expected to refuse it with
  // 400.
  std::string mp4(
      "\0\0\0\x14"
      "ftypisom\0\0\0\0isom",
      20);
  // The declared type is "image/png" even where the bytes are no PNG, so each verdict rests on the
  // bytes. The cases are a GIF header, an empty body, a movie sent as a screenshot, and a PNG and
  // an MP4 sent as recordings, all 400. The 404 case names a step index this test lacks. Every
  // refusal carries an "error" string.
  struct Case {
    std::string target, bytes, type;
    int status;
  } cases[] = {
      {"/steps/0/screenshot", "GIF89a-not-a-png", "image/png", 400},
      {"/steps/0/screenshot", "", "image/png", 400},
      {"/steps/0/screenshot", quicktime_bytes(), "image/png", 400},
      {"/recording", png_bytes(), "video/quicktime", 400},
      {"/recording", mp4, "video/quicktime", 400},
      {"/steps/3/screenshot", png_bytes(), "image/png", 404},
  };
  for (const auto& c : cases) {
    auto answer = service.upload(path + c.target, ana, c.bytes, "file", c.type);
    EXPECT_EQ(answer.status, c.status) << c.target << " " << answer.body;
    EXPECT_TRUE(answer.body["error"].is_string());
  }
  auto test = service.call("GET", path, ana).body;
  EXPECT_FALSE(test["steps"][0].contains("screenshot"));
  // After every refusal, step 0 still has no screenshot and the count is unchanged, so no refusal
  // leaves a file behind.
  EXPECT_EQ(stored_files(service), 1u);  // the classic movie alone

  auto client = service.client();
  // The part is named "picture", not "file", so the service finds no file in it.
  httplib::MultipartFormDataItems wrong_part = {{"picture", png_bytes(), "a.png", "image/png"}};
  auto no_file = client.Post((path + "/steps/0/screenshot").c_str(),
                             {{"Authorization", "Bearer " + ana}}, wrong_part);
  EXPECT_EQ(no_file->status, 400);
  // A bare PNG body with no multipart framing is refused in the same way.
  auto not_multipart = client.Post((path + "/steps/0/screenshot").c_str(),
                                   {{"Authorization", "Bearer " + ana}}, png_bytes(), "image/png");
  EXPECT_EQ(not_multipart->status, 400);
}

TEST_F(Uploads, UnknownFileAddressesAreNotFound) {
  // A name no upload was given, a path that climbs out of the files folder to the database, and
  // the staging folder itself all answer 404. The staging folder exists, so directories are not
  // served either.
  for (const char* path :
       {"/files/00000000000000000000000000000000.png", "/files/../service.db", "/files/incoming"}) {
    auto answer = service.client().Get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404) << path;
  }
}

// 1 << 20 is 1,048,576 bytes; the shift is done in int, and the result fits.
constexpr std::uint64_t mib = 1 << 20;

// A service whose uploads may be 1 MiB.
class SmallUploads : public TwoTesters {
 protected:
  SmallUploads() : TwoTesters(with_limit()) {}
  // Appends "--max-upload-mb 1" to the seeded arguments, so the limit is `mib` bytes.
  static std::vector<std::string> with_limit() {
    auto arguments = seeded();
    arguments.insert(arguments.end(), {"--max-upload-mb", "1"});
    return arguments;
  }

  // Uploads a movie of `size` bytes, made as it is sent so that no test holds it whole: with
  // its length declared, as the page sends it, or in chunks of unknown total.
  Answer send_movie(const std::string& path, std::uint64_t size, bool chunked) {
    const std::string boundary = "korvane-test-boundary";
    const std::string head = "--" + boundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; "
                             "filename=\"recording.mov\"\r\nContent-Type: video/quicktime\r\n\r\n" +
                             quicktime_bytes();
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    // The body is `head` (part headers plus quicktime_bytes as the file's start), then zeros, then
    // `tail`. The file part is therefore exactly `size` bytes. With size = mib and a q-byte movie
    // start there are mib - q zeros. `size` must be at least quicktime_bytes().size(), or the
    // unsigned subtraction wraps.
    const std::uint64_t total = head.size() + (size - quicktime_bytes().size()) + tail.size();
    const std::string zeros(64 * 1024, '\0');
    // Writes at most `most` bytes starting at body `offset`, choosing the region by offset: head
    // bytes, then zeros at most 64 KiB per write, then tail. For offset = total - tail.size() + 3
    // it writes from the tail's fourth byte. It returns the bytes written, or 0 if the sink
    // refused them.
    auto piece = [&](std::uint64_t offset, std::uint64_t most, httplib::DataSink& sink) {
      if (offset < head.size()) {
        auto n = std::min<std::uint64_t>(most, head.size() - offset);
        return sink.write(head.data() + offset, n) ? n : 0;
      }
      if (offset < total - tail.size()) {
        auto n = std::min<std::uint64_t>({most, zeros.size(), total - tail.size() - offset});
        return sink.write(zeros.data(), n) ? n : 0;
      }
      auto n = std::min<std::uint64_t>(most, total - offset);
      return sink.write(tail.data() + (offset - (total - tail.size())), n) ? n : 0;
    };
    auto client = service.client();
    httplib::Headers headers = {{"Authorization", "Bearer " + ana}};
    const std::string type = "multipart/form-data; boundary=" + boundary;
    // The chunked provider keeps its own count in `sent` and calls sink.done() once `total` bytes
    // are out, which ends the chunked body. The length-declared provider is given offsets by
    // httplib up to `total`. In both, a false return (nothing written) aborts the send.
    httplib::Result result =
        chunked ? client.Post(
                      path.c_str(), headers,
                      [&, sent = std::uint64_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                        if (sent == total) {
                          sink.done();
                          return true;
                        }
                        auto n = piece(sent, 64 * 1024, sink);
                        sent += n;
                        return n > 0;
                      },
                      type)
                : client.Post(
                      path.c_str(), headers, total,
                      [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        return piece(offset, length, sink) > 0;
                      },
                      type);
    // A request that got no response, such as one whose connection was closed, yields a default
    // Answer; the test below reads its status as 0.
    if (!result) return {};
    // Parsing without exceptions turns a body that is not JSON into a discarded value instead of
    // throwing.
    return {result->status, json::parse(result->body, nullptr, false), result->headers};
  }

  // Counts only the files directly in the staging folder "files/incoming". It stays 0 once every
  // upload has been stored or refused.
  std::size_t incoming_files() {
    std::size_t n = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(service.data_dir() / "files" / "incoming"))
      n += entry.is_regular_file();
    return n;
  }
};

TEST_F(SmallUploads, AnythingAboveTheLimitIsTooLargeHoweverLarge) {
  auto path = start("Sign up", ana) + "/recording";
  // mib + 1 makes a body within the 2 MiB a declared length may reach (see AClientThatWaits
  // below), so that refusal can only come from counting the file's own bytes. 2 * mib + 1 exceeds
  // the body bound as well. 256 MiB is far beyond both.
  struct Case {
    const char* what;
    std::uint64_t size;
    int status;
  } cases[] = {
      {"the limit itself", mib, 200},
      {"one byte over", mib + 1, 413},
      {"over by the framing allowance", 2 * mib + 1, 413},
      {"far over", 256 * mib, 413},
  };
  // Each size is sent with its length declared and then chunked; a chunked body declares no
  // length, so it can only be refused while it is read.
  for (bool chunked : {false, true}) {
    for (const auto& c : cases) {
      auto answer = send_movie(path, c.size, chunked);
      std::string what = std::string(c.what) + (chunked ? ", chunked" : ", with its length");
      // The service reads a refused body only so far, then closes the connection: a client that
      // sends on regardless may find it closed before it reads the 413.
      if (c.size > 16 * mib && answer.status == 0) continue;
      EXPECT_EQ(answer.status, c.status) << what << " " << answer.body;
      if (c.status == 200)
        EXPECT_EQ(answer.body["recording"]["size"], c.size) << what;
      else
        EXPECT_EQ(answer.body, json({{"error", "The file is too large."}})) << what;
    }
  }
  EXPECT_EQ(stored_files(service), 1u);  // the second movie of the limit's size replaced the first
  // Refused and finished uploads alike leave nothing in the staging folder.
  EXPECT_EQ(incoming_files(), 0u);
  // A valid PNG start followed by mib bytes of 'x' exceeds the limit by png_bytes().size(), so
  // screenshots are held to the same limit.
  auto screenshot = service.upload(start("Sign up", ana) + "/steps/0/screenshot", ana,
                                   png_bytes() + std::string(mib, 'x'), "step-1.png", "image/png");
  EXPECT_EQ(screenshot.status, 413);
  EXPECT_EQ(screenshot.body["error"], "The file is too large.");
}

// A client that waits for "100 Continue" before it sends a body of declared `length` to `path`;
// what the service answers it.
Answer waiting_client(const RunningService& service, const std::string& path,
                      const std::string& token, const std::string& length) {
  // Sends headers only, with no body, so the service must answer from Content-Length alone.
  std::string request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                        "Authorization: Bearer " + token + "\r\n" +
                        "Content-Type: multipart/form-data; boundary=b\r\n" +
                        "Content-Length: " + length + "\r\nExpect: 100-continue\r\n\r\n";
  std::string reply = service.exchange(request, "100 Continue\r\n\r\n");
  Answer answer;
  // Takes the three digits after "HTTP/1.1 ". "HTTP/1.1 413 ..." gives 413, and an interim "100
  // Continue" gives 100. Any other start leaves the status at its default.
  if (reply.starts_with("HTTP/1.1 ")) answer.status = std::stoi(reply.substr(9, 3));
  auto body = reply.find("\r\n\r\n");
  // The JSON body starts after the first blank line. A 100 reply has nothing after it to parse, so
  // its body does not parse as JSON.
  if (body != std::string::npos) answer.body = json::parse(reply.substr(body + 4), nullptr, false);
  return answer;
}

TEST_F(SmallUploads, AClientThatWaitsIsRefusedBeforeItSendsTheBody) {
  auto path = start("Sign up", ana);
  for (const std::string target : {"/recording", "/steps/0/screenshot"}) {
    // 2097153 is 2 MiB + 1, the smallest length refused. 1099511627776 is 2^40. The 23-digit
    // length lies beyond any 64-bit integer and is refused like the others.
    for (const std::string length : {"2097153", "1099511627776", "99999999999999999999999"}) {
      auto answer = waiting_client(service, path + target, ana, length);
      EXPECT_EQ(answer.status, 413) << target << " " << length;
      EXPECT_EQ(answer.body, json({{"error", "The file is too large."}}))
          << target << " " << length;
    }
    // Within the limit, it is told to go on.
    EXPECT_EQ(waiting_client(service, path + target, ana, "2097152").status, 100) << target;
  }
  // No body was ever sent, so nothing reached the staging folder.
  EXPECT_EQ(incoming_files(), 0u);
}

TEST_F(SmallUploads, ARefusedUploadIsReadToItsEndAndTheConnectionGoesOn) {
  const std::string boundary = "b";
  // 1.5 MiB of 'x' after the movie start makes the file exceed the 1 MiB limit while the whole
  // body stays under 2 MiB. The length check passes, so the refusal comes from reading.
  std::string body =
      "--" + boundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r.mov\"\r\n\r\n" +
      quicktime_bytes() + std::string(mib + mib / 2, 'x') + "\r\n--" + boundary + "--\r\n";
  std::string request = "POST " + start("Sign up", ana) + "/recording HTTP/1.1\r\n" +
                        "Host: 127.0.0.1\r\nAuthorization: Bearer " + ana + "\r\n" +
                        "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n" +
                        "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  RawConnection connection(service);
  connection.send(request);
  // Reads until the text that ends the JSON refusal.
  auto refusal = connection.receive("too large.\"}");
  EXPECT_TRUE(refusal.starts_with("HTTP/1.1 413 ")) << refusal;
  EXPECT_TRUE(refusal.ends_with("\r\n\r\n{\"error\":\"The file is too large.\"}")) << refusal;
  // Had the rest of the body been left unread, it would now be taken for a request.
  connection.send("GET /v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // "/v1/auth/me" without a token answers 401. That the reply parses at all shows the connection
  // resumed exactly at the end of the refused body.
  auto next = connection.receive("Log in again.\"}");
  EXPECT_TRUE(next.starts_with("HTTP/1.1 401 ")) << next;
}

}  // namespace
