// Flows and the life of a manual test: start, read, mark, note, finish; and who may do what.
#include "tester_fixture.h"

using namespace korvane::testing;

namespace {

using ManualTests = TwoTesters;

// The second flow's user type comes nested as an object with its name, while the first has none
// and gets null rather than an absent key.
TEST_F(ManualTests, FlowsComeInSeedOrderWithTheirUserTypes) {
  auto flows = service.call("GET", "/v1/projects/alpha/flows", ana);
  ASSERT_EQ(flows.status, 200);
  ASSERT_EQ(flows.body.size(), 3u);
  EXPECT_EQ(flows.body[0]["name"], "Sign up");
  EXPECT_TRUE(flows.body[0]["userType"].is_null());
  EXPECT_EQ(flows.body[0]["steps"].size(), 3u);
  EXPECT_EQ(flows.body[1]["userType"]["name"], "Customer");
  EXPECT_TRUE(flows.body[2]["_id"].is_string());
}

// The POST reply is the full test document, which the GET at the end must match field for field.
TEST_F(ManualTests, StartingGivesTheWholeUnmarkedTest) {
  auto flow = flow_named("alpha", "Sign up", ana);
  auto test = service.call("POST", "/v1/projects/alpha/manual-tests", ana,
                           {{"flow", flow["_id"]}, {"source", "desktop"}});
  ASSERT_EQ(test.status, 201);
  auto me = service.call("GET", "/v1/auth/me", ana);
  EXPECT_EQ(test.body["status"], "in_progress");
  EXPECT_EQ(test.body["tester"], me.body["user"]["_id"]);
  EXPECT_EQ(test.body["flowName"], "Sign up");
  // The flow's userType was null in the flow list, yet the started test carries the name Visitor.
  EXPECT_EQ(test.body["userTypeName"], "Visitor");
  EXPECT_EQ(test.body["baseUrl"], "https://staging.alpha.example/");
  EXPECT_TRUE(test.body["recording"].is_null());
  ASSERT_EQ(test.body["steps"].size(), 3u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(test.body["steps"][k]["index"], k);
    EXPECT_EQ(test.body["steps"][k]["status"], "todo");
  }
  EXPECT_EQ(test.body["steps"][1]["text"], "Fill it");

  auto fetched = service.call(
      "GET", "/v1/projects/alpha/manual-tests/" + test.body["_id"].get<std::string>(), ana);
  EXPECT_EQ(fetched.body, test.body);
}

// The start and path helpers come from the fixture; the flow's relative start address is joined to
// the running service's own origin.
TEST_F(ManualTests, StartUrlOfAFlowAndRelativeAddressesBecomeAbsolute) {
  auto path = start("Check out", ana);
  auto test = service.call("GET", path, ana);
  EXPECT_EQ(test.body["baseUrl"], service.origin() + "/demo/shop/basket.html");
  EXPECT_EQ(test.body["userTypeName"], "Customer");
  // A slug holding '/' travels percent-encoded as one segment.
  auto beta = service.call("GET", "/v1/auth/me", ben);
  EXPECT_EQ(beta.body["projects"][1]["stagingUrl"], service.origin() + "/demo/notes/");
  // beta%2Ftwo names the project whose slug is beta/two.
  EXPECT_EQ(service.call("GET", "/v1/projects/beta%2Ftwo/flows", ben).body[0]["name"], "Write");
}

// A project whose seed names its tracker's new-issue address gives it out; one without does not.
TEST_F(ManualTests, AProjectNamesItsTrackerOnlyWhereItHasOne) {
  auto projects = service.call("GET", "/v1/auth/me", ben).body["projects"];
  EXPECT_EQ(projects[0]["issueUrl"],
            "https://github.com/alpha/shop/issues/new?title={title}&body={body}");
  // Checks for the key itself, because a project without a tracker leaves issueUrl out instead of
  // setting it to null.
  EXPECT_FALSE(projects[1].contains("issueUrl"));
}

TEST_F(ManualTests, MarksAndNotesChangeOnlyTheirStep) {
  auto path = start("Sign up", ana);
  auto marked = mark(path, 1, "failed", ana);
  ASSERT_EQ(marked.status, 200);
  EXPECT_EQ(marked.body["steps"][1]["status"], "failed");
  EXPECT_EQ(marked.body["steps"][0]["status"], "todo");

  auto noted = service.call("PATCH", path + "/steps/1", ana, {{"note", "The button did nothing"}});
  ASSERT_EQ(noted.status, 200);
  EXPECT_EQ(noted.body["steps"][1]["note"], "The button did nothing");
  EXPECT_EQ(noted.body["steps"][1]["status"], "failed");

  auto cleared = mark(path, 1, "todo", ana);
  EXPECT_EQ(cleared.body["steps"][1]["status"], "todo");
  EXPECT_EQ(cleared.body["steps"][1]["note"], "The button did nothing");
  EXPECT_EQ(service.call("PATCH", path + "/steps/1", ana, {{"note", ""}}).body["steps"][1]["note"],
            "");
}

TEST_F(ManualTests, FinishingDecidesTheOutcome) {
  struct Case {
    std::vector<std::string> marks;
    bool stopped;
    int status;
    std::string outcome;
  } cases[] = {
      {{"passed", "skipped", "passed"}, false, 200, "passed"},
      {{"passed", "failed", "skipped"}, false, 200, "failed"},
      {{"passed"}, true, 200, "stopped"},
      {{"passed", "failed"}, true, 200, "stopped"},
      {{"passed", "passed"}, false, 409, "in_progress"},
  };
  for (const auto& c : cases) {
    auto path = start("Sign up", ana);
    // The mark replies go unchecked; only the outcome after finishing is checked.
    for (std::size_t i = 0; i < c.marks.size(); ++i)
      mark(path, static_cast<int>(i), c.marks[i], ana);
    auto finished = service.call("POST", path + "/finish", ana, {{"stopped", c.stopped}});
    EXPECT_EQ(finished.status, c.status) << finished.body;
    EXPECT_EQ(service.call("GET", path, ana).body["status"], c.outcome);
  }
  auto empty = start("Nothing to do", ana);
  EXPECT_EQ(service.call("POST", empty + "/finish", ana, {{"stopped", false}}).body["status"],
            "passed");
}

// Once a test is finished, marks, notes, a second finish and uploads each return 409 and leave the
// stored test as it was, with its finishedAt set.
TEST_F(ManualTests, AFinishedTestRefusesEveryChange) {
  auto path = start("Sign up", ana);
  service.call("POST", path + "/finish", ana, {{"stopped", true}});
  EXPECT_EQ(mark(path, 0, "passed", ana).status, 409);
  EXPECT_EQ(service.call("PATCH", path + "/steps/0", ana, {{"note", "late"}}).status, 409);
  EXPECT_EQ(service.call("POST", path + "/finish", ana, {{"stopped", false}}).status, 409);
  EXPECT_EQ(
      service.upload(path + "/steps/0/screenshot", ana, png_bytes(), "step-1.png", "image/png")
          .status,
      409);
  auto test = service.call("GET", path, ana).body;
  EXPECT_EQ(test["status"], "stopped");
  EXPECT_EQ(test["steps"][0]["status"], "todo");
  EXPECT_TRUE(test["finishedAt"].is_string());
}

// The list comes newest first, so the test started second sits at index 0.
TEST_F(ManualTests, MembersSeeEveryTestButOnlyItsTesterChangesIt) {
  auto bens = start("Sign up", ben);
  auto anas = start("Check out", ana);
  auto list = service.call("GET", "/v1/projects/alpha/manual-tests", ana);
  ASSERT_EQ(list.body.size(), 2u);
  EXPECT_EQ("/v1/projects/alpha/manual-tests/" + list.body[0]["_id"].get<std::string>(), anas);
  auto ben_id = service.call("GET", "/v1/auth/me", ben).body["user"]["_id"];
  EXPECT_EQ(list.body[1]["tester"], ben_id);

  EXPECT_EQ(service.call("GET", bens, ana).status, 200);
  // Reading someone else's test is allowed, but any change to it returns 403 and leaves the step
  // as it was.
  EXPECT_EQ(mark(bens, 0, "passed", ana).status, 403);
  EXPECT_EQ(service.call("POST", bens + "/finish", ana, {{"stopped", true}}).status, 403);
  EXPECT_EQ(
      service
          .upload(bens + "/recording", ana, quicktime_bytes(), "recording.mov", "video/quicktime")
          .status,
      403);
  EXPECT_EQ(service.call("GET", bens, ben).body["steps"][0]["status"], "todo");
}

// Projects of another team answer exactly like gamma, which the seed does not hold, so a 404 does
// not tell whether the project exists.
TEST_F(ManualTests, ProjectsOfOtherTeamsAreHidden) {
  auto ben_test = service.call("POST", "/v1/projects/beta%2Ftwo/manual-tests", ben,
                               {{"flow", flow_named("beta%2Ftwo", "Write", ben)["_id"]}});
  ASSERT_EQ(ben_test.status, 201);
  std::string beta_test =
      "/v1/projects/beta%2Ftwo/manual-tests/" + ben_test.body["_id"].get<std::string>();
  for (const std::string& path : {std::string("/v1/projects/beta%2Ftwo/flows"),
                                  std::string("/v1/projects/beta%2Ftwo/manual-tests"), beta_test,
                                  std::string("/v1/projects/gamma/flows")}) {
    auto answer = service.call("GET", path, ana);
    EXPECT_EQ(answer.status, 404) << path;
    EXPECT_EQ(answer.body["error"], "There is no such project.");
  }
  // The test is not reachable through a project Ana belongs to either.
  auto through_alpha = service.call(
      "GET", "/v1/projects/alpha/manual-tests/" + ben_test.body["_id"].get<std::string>(), ana);
  // A test is looked up within its own project, so a valid id under another project still gives
  // 404.
  EXPECT_EQ(through_alpha.status, 404);
}

}  // namespace
