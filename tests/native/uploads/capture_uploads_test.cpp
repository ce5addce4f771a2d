// Uploads from the native side to the real service: whole, resumed from the service's offset,
// and the answers an upload must not trust (a redirect, an address elsewhere, no answer at all).
#include "uploads/capture_uploads.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "tester_fixture.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

// Reads the upload's status until it ends, as the page does.
json until_ended(CaptureUploads& uploads, const std::string& id) {
  // Up to 2000 polls, 20 ms apart, which is about 40 seconds; it returns the first status whose
  // state is not "sending".
  for (int i = 0; i < 2000; ++i) {
    auto status = uploads.status(id);
    EXPECT_TRUE(status) << status.error().text;
    // A failed status gives null, so the caller's checks on its fields fail.
    if (!status) return nullptr;
    if (status.value()["state"] != "sending") return status.value();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the upload never ended";
  return nullptr;
}

// O_CLOEXEC keeps the descriptor out of any child process.
int open_file(const fs::path& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

class NativeUploads : public TwoTesters {
 protected:
  // The body runs after every member initializer, so movie and movie_path are already set when the
  // file is written.
  NativeUploads() { std::ofstream(movie_path, std::ios::binary) << movie; }
  std::string test_path = start("Sign up", ana);
  // The test's id is the last segment of its path.
  std::string test_id = test_path.substr(test_path.rfind('/') + 1);
  // A QuickTime header, then 3,000,000 filler bytes.
  std::string movie = quicktime_bytes() + std::string(3'000'000, 'r');
  fs::path movie_path = temp.path() / "recording.mov";
  fs::path resume_file = temp.path() / ".recording.mov.upload";
  CaptureUploads uploads;

  // In order: the movie's descriptor and size, the target (service, project, test, no step, so a
  // recording), the token, and the resume file's path.
  CaptureUpload recording_to(const std::string& service_origin) {
    return {open_file(movie_path),
            movie.size(),
            {service_origin, "alpha", test_id, std::nullopt},
            ana,
            resume_file.string()};
  }
  // The recording's url is absolute at the service; cutting off the origin gives the path the
  // client asks for. It is empty while the test has no recording.
  std::string stored_recording() {
    auto record = service.call("GET", test_path, ana).body;
    if (!record["recording"].is_object()) return "";
    std::string url = record["recording"]["url"];
    return service.client().Get(url.substr(service.origin().size()).c_str())->body;
  }
};

TEST_F(NativeUploads, ARecordingArrivesByteForByteAndItsProgressIsTold) {
  auto id = uploads.start(recording_to(service.origin()));
  ASSERT_TRUE(id) << id.error().text;
  auto ended = until_ended(uploads, id.value());
  EXPECT_EQ(ended["state"], "done") << ended;
  EXPECT_EQ(ended["sent"], movie.size());
  EXPECT_EQ(ended["total"], movie.size());
  EXPECT_EQ(stored_recording(), movie);
  EXPECT_FALSE(fs::exists(resume_file)) << "nothing is kept of an upload the service has";
  EXPECT_FALSE(uploads.status(id.value())) << "an end is told once";
}

TEST_F(NativeUploads, AnUploadBegunBeforeGoesOnFromTheServicesOffset) {
  // What an earlier run left: the upload's address, and half the movie at the service.
  auto created = service.client().Post((test_path + "/recording/uploads").c_str(),
                                       {{"Authorization", "Bearer " + ana},
                                        {"Tus-Resumable", "1.0.0"},
                                        {"Upload-Length", std::to_string(movie.size())}},
                                       "", "");
  ASSERT_EQ(created->status, 201);
  std::string upload = created->get_header_value("Location");
  std::string location = service.origin() + upload;
  const std::size_t half = movie.size() / 2;
  ASSERT_EQ(service.client()
                .Patch(upload.c_str(),
                       {{"Authorization", "Bearer " + ana},
                        {"Tus-Resumable", "1.0.0"},
                        {"Upload-Offset", "0"}},
                       movie.substr(0, half), "application/offset+octet-stream")
                ->status,
            204);
  // The resume record holds the creation address and the upload's absolute address; the upload has
  // to take it up and go on from the offset the service reports.
  std::ofstream(resume_file) << json{
      {"address", service.origin() + test_path + "/recording/uploads"},
      {"upload", location}}.dump();

  auto id = uploads.start(recording_to(service.origin()));
  ASSERT_TRUE(id);
  EXPECT_EQ(until_ended(uploads, id.value())["state"], "done");
  EXPECT_EQ(stored_recording(), movie);
  // The same upload was finished, not a new one made.
  auto held = service.client().Head(
      upload.c_str(), {{"Authorization", "Bearer " + ana}, {"Tus-Resumable", "1.0.0"}});
  // The offset reaches the full length only if this upload, the one made above, received the rest.
  EXPECT_EQ(held->get_header_value("Upload-Offset"), std::to_string(movie.size()));
}

TEST_F(NativeUploads, TheServicesRefusalAndNoAnswerAreToldApart) {
  // A token the service refuses: the service is reached and answers 401.
  auto refused = uploads.start({open_file(movie_path),
                                movie.size(),
                                {service.origin(), "alpha", test_id, std::nullopt},
                                "not-a-token",
                                resume_file.string()});
  auto ended = until_ended(uploads, refused.value());
  EXPECT_EQ(ended["state"], "failed");
  EXPECT_EQ(ended["status"], 401);
  EXPECT_EQ(ended["unreachable"], false);

  // Nothing listens at the origin any more, so the second upload gets no answer at all.
  service.stop();
  auto lost = uploads.start(recording_to(service.origin()));
  ended = until_ended(uploads, lost.value());
  EXPECT_EQ(ended["state"], "failed");
  EXPECT_EQ(ended["unreachable"], true) << ended;
}

// A server of the test's own, in front of nothing: it answers every request with `answer`.
class FakeService {
 public:
  // Every POST gets the handler's answer. Every PATCH reads its body with 5 ms between chunks,
  // then answers 204.
  explicit FakeService(httplib::Server::Handler answer) {
    server_.Post(".*", answer);
    server_.Patch(".*", [](const httplib::Request&, httplib::Response& response,
                           const httplib::ContentReader& content) {
      // Takes the body slowly, so that an upload is still under way when it is cancelled.
      content([](const char*, std::size_t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
      });
      response.status = 204;
    });
    // The port is picked and bound before the thread starts, so origin() is usable as soon as the
    // constructor returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeService() {
    // stop() makes listen_after_bind return, so the join can finish.
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

  // Public, so a test can add handlers and count requests.
  httplib::Server server_;
  std::atomic<int> requests_{0};

 private:
  int port_;
  std::thread thread_;
};

TEST_F(NativeUploads, ARedirectOrAnUploadAddressElsewhereIsNotFollowed) {
  FakeService elsewhere(
      [](const httplib::Request&, httplib::Response& response) { response.status = 201; });
  // The request count goes up only on a GET.
  elsewhere.server_.Get(
      ".*", [&](const httplib::Request&, httplib::Response&) { ++elsewhere.requests_; });
  // Three redirects and a 201 whose Location is at another origin: each has to fail with that
  // status and nothing sent.
  for (int status : {301, 307, 308, 201}) {
    FakeService redirecting([&](const httplib::Request&, httplib::Response& response) {
      response.status = status;
      response.set_header("Location", elsewhere.origin() + "/v1/uploads/x");
    });
    auto id = uploads.start(recording_to(redirecting.origin()));
    auto ended = until_ended(uploads, id.value());
    EXPECT_EQ(ended["state"], "failed") << status;
    EXPECT_EQ(ended["status"], status);
    EXPECT_EQ(ended["sent"], 0) << status;
  }
  EXPECT_EQ(elsewhere.requests(), 0) << "nothing went to the other address";
}

TEST_F(NativeUploads, AtExitAnUploadUnderWayIsCalledOff) {
  // The Location is at the same host, so the upload goes on to PATCH, which this server takes
  // slowly.
  FakeService slow([](const httplib::Request& request, httplib::Response& response) {
    response.status = 201;
    response.set_header("Location", "http://" + request.get_header_value("Host") + "/v1/uploads/x");
  });
  auto id = uploads.start(recording_to(slow.origin()));
  ASSERT_TRUE(id);
  // Waits up to 5 seconds for the first bytes, so the cancel finds a body under way.
  for (int i = 0; i < 500 && uploads.status(id.value()).value()["sent"] == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto before = std::chrono::steady_clock::now();
  uploads.cancel_all();
  // Cancelling has to return within 10 seconds even though the PATCH is slow.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
  EXPECT_TRUE(fs::exists(resume_file)) << "the next run goes on from where it stopped";
}

// A page loaded again asks for the upload its earlier self started: one upload, not two that
// refuse each other's parts at the service.
TEST_F(NativeUploads, ACaptureAskedForAgainWhileItGoesIsTheSameUpload) {
  FakeService slow([](const httplib::Request& request, httplib::Response& response) {
    response.status = 201;
    response.set_header("Location", "http://" + request.get_header_value("Host") + "/v1/uploads/x");
  });
  auto first = uploads.start(recording_to(slow.origin()));
  // The same capture started again while the first is still sending.
  auto again = uploads.start(recording_to(slow.origin()));
  ASSERT_TRUE(first && again);
  EXPECT_EQ(again.value(), first.value());
  EXPECT_EQ(uploads.status(first.value()).value()["state"], "sending");
  // Stops the running upload before `slow`'s server is stopped at the end of the scope.
  uploads.cancel_all();
}

}  // namespace
}  // namespace korvane::testing
