// What the service says when a note or an upload cannot be kept as sent: a clear sentence, and
// nothing half-kept.
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include "tester_fixture.h"

using namespace korvane::testing;

namespace {

using Refusals = TwoTesters;

const char* const note_too_long = "This note is too long: keep it under 256 KB and save it again.";

// A PATCH whose JSON text is given as is, since a JSON library would not write a lone surrogate.
Answer patch_text(const RunningService& service, const std::string& path, const std::string& token,
                  const std::string& text) {
  auto result = service.client().Patch(path.c_str(), {{"Authorization", "Bearer " + token}}, text,
                                       "application/json");
  if (!result) throw std::runtime_error("no reply from korvane-service");
  return {result->status, json::parse(result->body, nullptr, false), result->headers};
}

std::string escaped_controls(std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += "\\u0001";
  return text;
}

TEST_F(Refusals, ALoneSurrogateInANoteIsKeptAsAReplacementCharacter) {
  struct Case {
    const char* sent;  // inside the JSON string
    const char* kept;  // UTF-8
  };
  const Case cases[] = {
      {R"(cut \ud83d)", "cut \xEF\xBF\xBD"},
      {R"(\ude00 then)", "\xEF\xBF\xBD then"},
      {R"(\ud83d\ud83d\ude00)", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"(whole \ud83d\ude00)", "whole \xF0\x9F\x98\x80"},
      {R"(not one: \\ud83d)", "not one: \\ud83d"},
  };
  auto test = start("Sign up", ana);
  for (const auto& c : cases) {
    auto answer =
        patch_text(service, test + "/steps/0", ana, std::string(R"({"note":")") + c.sent + "\"}");
    ASSERT_EQ(answer.status, 200) << c.sent << ": " << answer.body;
    EXPECT_EQ(answer.body["steps"][0]["note"], c.kept) << c.sent;
  }
}

// However the length is measured (the note's bytes, or its JSON text, whose escapes take up to
// six characters a byte), a note too long hears the note's own sentence, and one that fits is
// kept.
TEST_F(Refusals, ANoteTooLongByAnyMeasureGetsTheNotesSentence) {
  struct Case {
    const char* name;
    std::string note_text;
    int status;
  };
  const Case cases[] = {
      {"257 KiB of letters", std::string(257 << 10, 'a'), 413},
      {"200 KiB of control characters", escaped_controls(200 << 10), 200},
      {"300 KiB of control characters", escaped_controls(300 << 10), 413},
  };
  auto test = start("Sign up", ana);
  ASSERT_EQ(service.call("PATCH", test + "/steps/1", ana, {{"note", "kept"}}).status, 200);
  for (const auto& c : cases) {
    auto answer = patch_text(service, test + "/steps/1", ana, R"({"note":")" + c.note_text + "\"}");
    EXPECT_EQ(answer.status, c.status) << c.name;
    if (c.status == 413) {
      EXPECT_EQ(answer.body["error"], note_too_long) << c.name;
      continue;
    }
    EXPECT_EQ(answer.body["steps"][1]["note"], std::string(200 << 10, '\x01')) << c.name;
    ASSERT_EQ(service.call("PATCH", test + "/steps/1", ana, {{"note", "kept"}}).status, 200);
  }
  auto stored = service.call("GET", test, ana);
  EXPECT_EQ(stored.body["steps"][1]["note"], "kept") << "a refused note changes nothing";
}

// The uploads folder on a disk of its own of 4 MiB: a tmpfs in a mount namespace of the
// service's own, gone with it.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a disk of its own needs root for the mount";
    std::filesystem::create_directories(data / "files");
    service = std::make_unique<RunningService>(
        data, seeded(),
        std::vector<std::string>{"unshare", "-m", "sh", "-c",
                                 R"(mount -t tmpfs -o size=4m tmpfs "$0" && exec "$@")",
                                 (data / "files").string()});
    token = service->log_in("ana@example.com");
    auto flows = service->call("GET", "/v1/projects/alpha/flows", token);
    auto test = service->call("POST", "/v1/projects/alpha/manual-tests", token,
                              {{"flow", flows.body[0]["_id"]}, {"source", "desktop"}});
    recording =
        "/v1/projects/alpha/manual-tests/" + test.body["_id"].get<std::string>() + "/recording";
  }

  // A multipart upload of a QuickTime file of `size` bytes, chunked or with its length.
  Answer upload(std::size_t size, bool chunked) {
    std::string boundary = "korvane-boundary";
    std::string file = quicktime_bytes();
    file.resize(size, 'x');
    std::string body = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; "
                       "filename=\"r.mov\"\r\nContent-Type: video/quicktime\r\n\r\n" +
                       file + "\r\n--" + boundary + "--\r\n";
    std::string head = "POST " + recording + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" +
                       "Authorization: Bearer " + token + "\r\n" +
                       "Content-Type: multipart/form-data; boundary=" + boundary + "\r\n";
    std::string request;
    if (chunked) {
      head += "Transfer-Encoding: chunked\r\n\r\n";
      for (std::size_t at = 0; at < body.size(); at += 1 << 16) {
        std::string piece = body.substr(at, 1 << 16);
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
        request += size_line + piece + "\r\n";
      }
      request = head + request + "0\r\n\r\n";
    } else {
      request = head + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    RawConnection connection(*service);
    connection.send(request);
    std::string reply = connection.receive();
    Answer answer;
    answer.status = reply.size() > 12 ? std::stoi(reply.substr(9, 3)) : 0;
    auto at = reply.find("\r\n\r\n");
    if (at != std::string::npos) answer.body = json::parse(reply.substr(at + 4), nullptr, false);
    return answer;
  }

  TempDir temp;
  std::filesystem::path data = temp.path() / "data";
  std::unique_ptr<RunningService> service;
  std::string token, recording;
};

TEST_F(FullDisk, AnUploadLargerThanTheFreeDiskIsRefusedAndLeavesNothing) {
  for (bool chunked : {false, true}) {
    auto refused = upload(6 << 20, chunked);
    EXPECT_EQ(refused.status, 507) << (chunked ? "chunked" : "with its length");
    EXPECT_EQ(refused.body["error"], "The test service's disk is full.");
  }
  // Were a half-written file kept, the disk would hold no room for this one.
  auto fits = upload(3 << 20, true);
  ASSERT_EQ(fits.status, 200) << fits.body;
  EXPECT_EQ(upload(3 << 20, true).status, 507) << "no room beside the old recording";
  auto test = service->call("GET", recording.substr(0, recording.rfind('/')), token);
  EXPECT_EQ(test.body["recording"], fits.body["recording"]) << "the old recording is kept";
}

}  // namespace
