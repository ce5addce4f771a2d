// Screenshots and recordings: checked by their bytes, stored, replaced and served.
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

std::size_t stored_files(const RunningService& service) {
  std::size_t n = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(service.data_dir() / "files"))
    n += entry.is_regular_file();
  return n;
}

TEST_F(Uploads, ScreenshotIsServedWithoutTokenAndANewOneReplacesIt) {
  auto path = start("Sign up", ana);
  auto first =
      service.upload(path + "/steps/2/screenshot", ana, png_bytes('a'), "step-3.png", "image/png");
  ASSERT_EQ(first.status, 200) << first.body;
  std::string old_address = first.body["steps"][2]["screenshot"];
  EXPECT_TRUE(old_address.starts_with(service.origin() + "/files/"));
  EXPECT_FALSE(first.body["steps"][0].contains("screenshot"));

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
  EXPECT_EQ(served->get_header_value("Content-Type"), "video/quicktime");
  EXPECT_EQ(served->body, quicktime_bytes());
  EXPECT_TRUE(service.call("GET", path, ana).body["recording"].is_object());
}

TEST_F(Uploads, FilesAreJudgedByTheirBytesAndRefusalsStoreNothing) {
  auto path = start("Sign up", ana);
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
  std::string mp4(
      "\0\0\0\x14"
      "ftypisom\0\0\0\0isom",
      20);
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
  EXPECT_EQ(stored_files(service), 1u);  // the classic movie alone

  auto client = service.client();
  httplib::MultipartFormDataItems wrong_part = {{"picture", png_bytes(), "a.png", "image/png"}};
  auto no_file = client.Post((path + "/steps/0/screenshot").c_str(),
                             {{"Authorization", "Bearer " + ana}}, wrong_part);
  EXPECT_EQ(no_file->status, 400);
  auto not_multipart = client.Post((path + "/steps/0/screenshot").c_str(),
                                   {{"Authorization", "Bearer " + ana}}, png_bytes(), "image/png");
  EXPECT_EQ(not_multipart->status, 400);
}

TEST_F(Uploads, UnknownFileAddressesAreNotFound) {
  for (const char* path :
       {"/files/00000000000000000000000000000000.png", "/files/../service.db", "/files/incoming"}) {
    auto answer = service.client().Get(path);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 404) << path;
  }
}

}  // namespace
