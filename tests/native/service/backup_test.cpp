// `korvane-service backup`: a copy taken while the service runs, which a service then serves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "processes.h"
#include "running_service.h"

using namespace korvane::testing;

namespace {

TEST(Backup, ACopyTakenWhileServingIsServedByAServiceStartedOnIt) {
  TempDir temp;
  auto data = temp.path() / "data";
  auto copy = temp.path() / "backup.db";
  std::string token, test;
  {
    // The service lives only in this block, so the backup is taken while it runs and it stops
    // before the copy is used.
    RunningService service(data, seeded());
    // The token is kept so that it can later prove the copy holds the session.
    token = service.log_in("ana@example.com");
    auto flows = service.call("GET", "/v1/projects/alpha/flows", token);
    // A manual test is created from the first flow; `test` keeps its path for the restored
    // service.
    test = "/v1/projects/alpha/manual-tests/" +
           service
               .call("POST", "/v1/projects/alpha/manual-tests", token,
                     {{"flow", flows.body[0]["_id"]}, {"source", "desktop"}})
               .body["_id"]
               .get<std::string>();
    service.call("PATCH", test + "/steps/0", token, {{"status", "passed"}});

    auto ended = run_to_end({"backup", "--data-dir", data.string(), copy.string()});
    ASSERT_EQ(ended.status, 0) << ended.output;
    service.call("PATCH", test + "/steps/1", token, {{"status", "failed"}});
  }
  struct stat info {};
  ASSERT_EQ(stat(copy.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u) << "it holds what the data folder holds";

  auto restored = temp.path() / "restored";
  std::filesystem::create_directories(restored);
  // The copy becomes service.db, the database file in the data folder that the refusal cases also
  // name.
  std::filesystem::copy_file(copy, restored / "service.db");
  // With no arguments nothing is seeded, so everything the restored service answers comes from the
  // copy.
  RunningService service(restored, {});
  auto answer = service.call("GET", test, token);
  ASSERT_EQ(answer.status, 200) << "the token and the test are in the copy";
  EXPECT_EQ(answer.body["steps"][0]["status"], "passed");
  EXPECT_EQ(answer.body["steps"][1]["status"], "todo") << "a mark made after the backup";
  EXPECT_EQ(service.call("GET", "/v1/auth/me", token).body["projects"].size(), 1u);
}

TEST(Backup, RefusalsLeaveNoFileBehind) {
  TempDir temp;
  auto data = temp.path() / "data";
  { RunningService service(data, seeded()); }
  auto outside = (temp.path() / "backup.db").string();
  struct Case {
    std::vector<std::string> arguments;
    const char* says;
  } cases[] = {
      {{"backup", "--data-dir", (temp.path() / "none").string(), outside}, "no database"},
      {{"backup", "--data-dir", data.string(), (data / "copy.db").string()}, "outside the data"},
      {{"backup", "--data-dir", data.string(), (data / "service.db").string()}, "outside the data"},
      {{"backup", "--data-dir", data.string()}, "backup needs"},
      {{"backup", outside}, "backup needs"},
  };
  for (const auto& c : cases) {
    auto ended = run_to_end(c.arguments);
    EXPECT_EQ(ended.status, 2) << c.says;
    EXPECT_NE(ended.output.find(c.says), std::string::npos) << ended.output;
    // No refusal may leave a file behind, whichever target it named.
    EXPECT_FALSE(std::filesystem::exists(outside));
    EXPECT_FALSE(std::filesystem::exists(data / "copy.db"));
  }
  RunningService service(data, {});
  // A 401 for an empty token shows the service still starts on the untouched folder.
  EXPECT_EQ(service.call("GET", "/v1/auth/me", "").status, 401) << "the data folder still works";
}

}  // namespace
