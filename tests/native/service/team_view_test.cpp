// The team's read-only view: behind the key, every value escaped.
#include "tester_fixture.h"

using namespace korvane::testing;

namespace {

using TeamView = TwoTesters;

TEST_F(TeamView, NeedsTheKeyAndShowsTestsEscaped) {
  auto path = start("Sign up", ana);
  service.call("PATCH", path + "/steps/0", ana, {{"note", "<script>alert(1)</script>"}});
  service.upload(path + "/steps/0/screenshot", ana, png_bytes(), "step-1.png", "image/png");
  auto test = service.call("GET", path, ana).body;

  auto client = service.client();
  EXPECT_EQ(client.Get("/team/")->status, 401);
  client.set_basic_auth("team", "wrong");
  EXPECT_EQ(client.Get("/team/")->status, 401);

  client.set_basic_auth("team", "team-secret");
  auto overview = client.Get("/team/");
  ASSERT_EQ(overview->status, 200);
  EXPECT_NE(overview->body.find("Alpha &lt;shop&gt;"), std::string::npos);
  EXPECT_NE(overview->body.find("Sign up"), std::string::npos);
  EXPECT_NE(overview->body.find("in_progress"), std::string::npos);

  auto detail = client.Get(("/team/tests/" + test["_id"].get<std::string>()).c_str());
  ASSERT_EQ(detail->status, 200);
  EXPECT_EQ(detail->body.find("<script>"), std::string::npos);
  EXPECT_NE(detail->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(detail->body.find(test["steps"][0]["screenshot"].get<std::string>()),
            std::string::npos);
  EXPECT_EQ(client.Get("/team/tests/0123")->status, 404);
}

}  // namespace
