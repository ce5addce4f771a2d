// Evidence in parts: offsets, parts sent twice or out of order, a part cut off, a restart, the
// sweep of uploads left for a day, and the same checks as the multipart routes at the end.
#include <sys/time.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tester_fixture.h"

using namespace korvane::testing;

namespace {

// A tus 1.0 client of the smallest kind, over httplib.
struct Tus {
  // Held by reference, so a Tus must not outlive its service; after a restart, a new Tus is made
  // for the new one.
  const RunningService& service;
  std::string token;

  httplib::Headers headers(httplib::Headers more = {}) const {
    more.emplace("Authorization", "Bearer " + token);
    more.emplace("Tus-Resumable", "1.0.0");
    return more;
  }
  // The upload's path, from its Location; empty when refused.
  std::string create(const std::string& path, std::size_t length, int expected = 201) const {
    // Creation is a POST with an empty body whose Upload-Length fixes the total size. A refusal
    // still has its status checked against `expected`, then gives an empty path.
    auto answer = service.client().Post(
        path.c_str(), headers({{"Upload-Length", std::to_string(length)}}), "", "");
    EXPECT_TRUE(answer);
    if (!answer) return "";
    EXPECT_EQ(answer->status, expected) << answer->body;
    if (answer->status != 201) return "";
    std::string location = answer->get_header_value("Location");
    EXPECT_TRUE(location.starts_with("/v1/uploads/")) << location;
    return location;
  }
  // The offset the service holds, or -1 for a 404.
  long long offset(const std::string& upload) const {
    auto answer = service.client().Head(upload.c_str(), headers());
    EXPECT_TRUE(answer);
    // A 404 maps to -1, which lets tests check that an upload is gone or unseen by another tester.
    if (answer->status == 404) return -1;
    EXPECT_EQ(answer->status, 200);
    return std::stoll(answer->get_header_value("Upload-Offset"));
  }
  httplib::Result patch(const std::string& upload, std::size_t at, const std::string& bytes) const {
    return service.client().Patch(upload.c_str(), headers({{"Upload-Offset", std::to_string(at)}}),
                                  bytes, "application/offset+octet-stream");
  }
};

class ResumableUploads : public TwoTesters {
 protected:
  // These are initialised in declaration order in the fixture's constructor, before SetUp, so the
  // test exists before any TEST_F body runs.
  Tus as_ana{service, ana};
  std::string test = start("Sign up", ana);
  // A movie long enough to come in several parts.
  std::string movie = quicktime_bytes() + std::string(300'000, 'm');

  // Returns empty when the test record has no recording object yet. Otherwise it fetches the file,
  // stripping the origin from its absolute URL because the client takes only a path.
  std::string stored_recording() {
    auto record = service.call("GET", test, ana).body;
    if (!record["recording"].is_object()) return "";
    std::string url = record["recording"]["url"];
    return service.client().Get(url.substr(service.origin().size()).c_str())->body;
  }
};

TEST_F(ResumableUploads, PartsAtTheirOffsetsMakeTheRecordingByteForByte) {
  auto upload = as_ana.create(test + "/recording/uploads", movie.size());
  EXPECT_EQ(as_ana.offset(upload), 0);
  // Sends 100000 of the movie's 300028 bytes; the 204 reply carries the new offset.
  auto first = as_ana.patch(upload, 0, movie.substr(0, 100'000));
  ASSERT_EQ(first->status, 204) << first->body;
  EXPECT_EQ(first->get_header_value("Upload-Offset"), "100000");
  EXPECT_EQ(first->get_header_value("Tus-Resumable"), "1.0.0");
  EXPECT_EQ(as_ana.offset(upload), 100'000);
  EXPECT_EQ(stored_recording(), "") << "nothing is attached before the last part";

  auto last = as_ana.patch(upload, 100'000, movie.substr(100'000));
  ASSERT_EQ(last->status, 204) << last->body;
  EXPECT_EQ(last->get_header_value("Upload-Offset"), std::to_string(movie.size()));
  EXPECT_EQ(stored_recording(), movie);
  auto record = service.call("GET", test, ana).body;
  EXPECT_EQ(record["recording"]["size"], movie.size());
}

TEST_F(ResumableUploads, APartSentTwiceOrOutOfOrderIsTakenOnce) {
  auto upload = as_ana.create(test + "/recording/uploads", movie.size());
  ASSERT_EQ(as_ana.patch(upload, 0, movie.substr(0, 1000))->status, 204);
  struct Case {
    const char* what;
    std::size_t at;
  };
  // Each part breaks the offset rule: 0 repeats bytes already taken, 5000 leaves a gap after 1000,
  // and 10 overlaps. All three get 409 with the held offset 1000 and change nothing.
  for (auto [what, at] : {Case{"again", 0}, Case{"ahead", 5000}, Case{"inside", 10}}) {
    auto refused = as_ana.patch(upload, at, movie.substr(at, 1000));
    EXPECT_EQ(refused->status, 409) << what;
    EXPECT_EQ(refused->get_header_value("Upload-Offset"), "1000") << what;
  }
  EXPECT_EQ(as_ana.offset(upload), 1000);
  ASSERT_EQ(as_ana.patch(upload, 1000, movie.substr(1000))->status, 204);
  EXPECT_EQ(stored_recording(), movie);
  // The answer to the last part lost, it comes again: the same answer, nothing changes.
  auto again = as_ana.patch(upload, movie.size(), "");
  EXPECT_EQ(again->status, 204);
  EXPECT_EQ(as_ana.offset(upload), static_cast<long long>(movie.size()));
  EXPECT_EQ(stored_recording(), movie);
}

TEST_F(ResumableUploads, APartCutOffKeepsWhatArrivedAndARestartKeepsTheUpload) {
  auto upload = as_ana.create(test + "/recording/uploads", movie.size());
  {
    RawConnection connection(service);
    // Content-Length promises the whole movie, but only 200000 bytes go out; leaving the block
    // closes the socket and cuts the part off.
    connection.send("PATCH " + upload + " HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + ana +
                    "\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\n"
                    "Content-Type: application/offset+octet-stream\r\nContent-Length: " +
                    std::to_string(movie.size()) + "\r\n\r\n" + movie.substr(0, 200'000));
  }
  long long kept = 0;
  // The service notices the cut in its own time, so the offset is polled up to 100 times at 50 ms,
  // 5 s in all.
  for (int i = 0; i < 100 && kept < 200'000; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kept = as_ana.offset(upload);
  }
  EXPECT_EQ(kept, 200'000) << "the bytes before the cut are kept";

  // SIGKILL allows no orderly shutdown, yet the new service on the same data folder must still
  // hold the 200000 bytes and accept the rest.
  service.kill_hard();
  RunningService restarted(temp.path() / "data", seeded());
  Tus again{restarted, ana};
  EXPECT_EQ(again.offset(upload), 200'000);
  ASSERT_EQ(again.patch(upload, 200'000, movie.substr(200'000))->status, 204);
  auto record = restarted.call("GET", test, ana).body;
  std::string url = record["recording"]["url"];
  EXPECT_EQ(restarted.client().Get(url.substr(restarted.origin().size()).c_str())->body, movie);
}

TEST_F(ResumableUploads, TheLastPartIsCheckedAsAMultipartUploadIs) {
  // GIF magic bytes make the completed screenshot fail the PNG check. The refusal also deletes the
  // upload, hence -1 afterwards.
  std::string not_png = "GIF89a" + std::string(100, 'x');
  auto upload = as_ana.create(test + "/steps/1/screenshot/uploads", not_png.size());
  auto refused = as_ana.patch(upload, 0, not_png);
  EXPECT_EQ(refused->status, 400);
  EXPECT_NE(refused->body.find("The screenshot must be a PNG image."), std::string::npos);
  EXPECT_EQ(as_ana.offset(upload), -1) << "a refused upload is gone";

  auto picture = as_ana.create(test + "/steps/1/screenshot/uploads", png_bytes('p').size());
  ASSERT_EQ(as_ana.patch(picture, 0, png_bytes('p'))->status, 204);
  auto record = service.call("GET", test, ana).body;
  std::string url = record["steps"][1]["screenshot"];
  EXPECT_EQ(service.client().Get(url.substr(service.origin().size()).c_str())->body,
            png_bytes('p'));
}

TEST_F(ResumableUploads, RefusalsOfTheCreateAndOfParts) {
  // Each create checks one refusal: another tester's test gives 403, a step that does not exist
  // gives 404, and 2^40 bytes gives 413.
  as_ana.create(test + "/recording/uploads", movie.size());
  Tus as_ben{service, ben};
  as_ben.create(test + "/recording/uploads", 10, 403);  // another tester's test
  as_ana.create(test + "/steps/99/screenshot/uploads", 10, 404);
  as_ana.create(test + "/recording/uploads", std::size_t{1} << 40, 413);
  auto upload = as_ana.create(test + "/recording/uploads", 10);

  // Ben gets 404, not 403, for Ana's upload, so the upload answers him as if absent.
  EXPECT_EQ(as_ben.offset(upload), -1) << "another tester's upload is not there for him";
  EXPECT_EQ(as_ben.patch(upload, 0, "0123456789")->status, 404);
  // Each request below drops one requirement: no Tus-Resumable header gives 412, a JSON content
  // type gives 415, and 13 bytes against a length of 10 gives 413. None of them moves the offset
  // from 0.
  auto without_version =
      service.client().Head(upload.c_str(), {{"Authorization", "Bearer " + ana}});
  EXPECT_EQ(without_version->status, 412);
  auto plain = service.client().Patch(upload.c_str(), as_ana.headers({{"Upload-Offset", "0"}}),
                                      "0123456789", "application/json");
  EXPECT_EQ(plain->status, 415);
  EXPECT_EQ(as_ana.patch(upload, 0, "0123456789abc")->status, 413) << "past the length";
  EXPECT_EQ(as_ana.offset(upload), 0);
}

TEST_F(ResumableUploads, AnUploadLeftForADayIsSwept) {
  auto left = as_ana.create(test + "/recording/uploads", movie.size());
  ASSERT_EQ(as_ana.patch(left, 0, movie.substr(0, 1000))->status, 204);
  auto moving = as_ana.create(test + "/recording/uploads", movie.size());
  const auto folder = service.data_dir() / "files" / "resumable";
  // The id is the last path segment of the Location and names its .json and .part files.
  const std::string id = left.substr(left.rfind('/') + 1);
  // Both files of the upload are dated 25 h back, beyond a day, while `moving` keeps its fresh
  // times.
  const auto day_ago = std::filesystem::file_time_type::clock::now() - std::chrono::hours(25);
  for (const char* extension : {".json", ".part"})
    std::filesystem::last_write_time(folder / (id + extension), day_ago);

  as_ana.create(test + "/recording/uploads", 10);  // any new upload sweeps
  EXPECT_EQ(as_ana.offset(left), -1);
  EXPECT_FALSE(std::filesystem::exists(folder / (id + ".part")));
  EXPECT_EQ(as_ana.offset(moving), 0) << "a younger upload stays";
}

}  // namespace
