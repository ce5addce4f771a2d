// The command refuses captures outside the folder's rules, links planted in it, and captures of
// the wrong kind, before anything goes out.
#include "commands/upload_capture.h"

#include "commands/captures/capture_files.h"
#include "fake_tools.h"

namespace korvane::testing {
namespace {

namespace fs = std::filesystem;

// The folder helpers come from FakeToolsTest; each test gets its own CaptureUploads.
class UploadCaptureCommand : public FakeToolsTest {
 protected:
  CaptureUploads uploads;
  UploadRequest request(const std::string& capture, std::optional<std::string> step = {}) {
    // Port 9 on loopback, as the service; whether a step is given decides between a step's
    // screenshot and the test's recording.
    return {capture, {"http://127.0.0.1:9", "alpha", "t1", std::move(step)}, "token"};
  }
};

TEST_F(UploadCaptureCommand, RefusesWhatIsNotAPlainCaptureOfTheFolder) {
  ASSERT_TRUE(capture_folder());
  write_text(temp_dir / "secret.mov", "elsewhere");
  // A link inside the folder, named like a real capture, that points to a file outside it.
  fs::create_symlink(temp_dir / "secret.mov", capture_dir() / "recording-1-1-1.mov");
  write_text(capture_dir() / "screenshot-1-1-2.png", "png");
  write_text(capture_dir() / "recording-1-1-3.mov", "movie");
  struct Case {
    UploadRequest request;
    const char* why;
  };
  // Each case is refused for the reason beside it: a screenshot without a step, and a recording
  // with one, count as the wrong kind.
  const Case cases[] = {
      {request("../secret.mov"), "outside the folder"},
      {request("recording-1-1-1.mov"), "a planted link"},
      {request("recording-9-9-9.mov"), "no such capture"},
      {request("screenshot-1-1-2.png"), "a screenshot for the test"},
      {request("recording-1-1-3.mov", "0"), "a recording for a step"},
  };
  for (const auto& [refused, why] : cases) {
    auto answer = upload_capture(uploads, refused);
    EXPECT_FALSE(answer) << why;
  }
  auto wrong_service = request("recording-1-1-3.mov");
  // Otherwise a good capture; only the service is not a bare http origin.
  wrong_service.target.service = "file:///etc";
  EXPECT_FALSE(upload_capture(uploads, wrong_service));

  auto started = upload_capture(uploads, request("recording-1-1-3.mov"));
  ASSERT_TRUE(started) << started.error().text;
  // A good capture is accepted and answered with the upload's id as a string.
  EXPECT_TRUE(started.value()["upload"].is_string());
}

}  // namespace
}  // namespace korvane::testing
