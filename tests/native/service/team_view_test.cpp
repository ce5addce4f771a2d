// The team's read-only view: behind the key, every value escaped; each mark at its moment of
// the recording; the site's activity set apart from the tester's words; older databases.
#include "movies.h"
#include "tester_fixture.h"

using namespace korvane::testing;

namespace {

using TeamView = TwoTesters;

std::string team_page(const RunningService& service, const std::string& path) {
  auto client = service.client();
  client.set_basic_auth("team", "team-secret");
  auto page = client.Get(path.c_str());
  EXPECT_EQ(page->status, 200) << path;
  return page->body;
}

std::string test_page(const RunningService& service, const std::string& api_path) {
  return team_page(service, "/team/tests/" + api_path.substr(api_path.rfind('/') + 1));
}

std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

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
  EXPECT_NE(overview->body.find(">in progress</td>"), std::string::npos);

  auto detail = client.Get(("/team/tests/" + test["_id"].get<std::string>()).c_str());
  ASSERT_EQ(detail->status, 200);
  EXPECT_EQ(detail->body.find("<script>"), std::string::npos);
  EXPECT_NE(detail->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(detail->body.find(test["steps"][0]["screenshot"].get<std::string>()),
            std::string::npos);
  EXPECT_EQ(client.Get("/team/tests/0123")->status, 404);
}

TEST_F(TeamView, EachMarkLinksToItsMomentInTheRecording) {
  auto path = start("Sign up", ana);
  for (auto [index, status] : std::vector<std::pair<int, const char*>>{
           {0, "passed"}, {0, "passed"}, {1, "failed"}, {2, "skipped"}, {0, "todo"}})
    ASSERT_EQ(mark(path, index, status, ana).status, 200);
  // The marks' times, from the movie's start: one before it, one in its first second, one in
  // the pause from 2 s to 7 s of the wall clock, and the clearing after it. The mark sent twice
  // unchanged is one moment.
  service.execute_sql("UPDATE step_marks SET marked_at = " + std::to_string(movie_started_ms) +
                      " + CASE rowid WHEN 1 THEN -2000 WHEN 2 THEN 500 WHEN 3 THEN 3000 "
                      "ELSE 8000 END");
  auto upload = service.upload(path + "/recording", ana, movie_with_pause(), "recording.mov",
                               "video/quicktime");
  ASSERT_EQ(upload.status, 200) << upload.body;
  std::string movie = upload.body["recording"]["url"];

  auto page = test_page(service, path);
  EXPECT_EQ(occurrences(page, "<li><time"), 4u) << page;
  EXPECT_NE(page.find("Step 1 passed</span>: before the recording began"), std::string::npos);
  EXPECT_NE(
      page.find("Step 2 failed</span>: <a href=\"" + movie + "#t=0.500\" data-seek=\"0.500\""),
      std::string::npos)
      << page;
  EXPECT_NE(page.find("Step 3 skipped</span>: <a href=\"" + movie + "#t=2.000\""),
            std::string::npos)
      << "a mark inside the pause: where the pause began";
  EXPECT_NE(page.find("Step 1 cleared</span>: <a href=\"" + movie + "#t=3.000\""),
            std::string::npos);
  // On the timeline: the marks the recording shows, with their step's number and colour.
  EXPECT_EQ(occurrences(page, "class=\"marker "), 2u);
  EXPECT_NE(page.find("class=\"marker failed\" style=\"--at: 0.500\""), std::string::npos);
  EXPECT_NE(page.find(">2</a>"), std::string::npos);

  // A movie without timing boxes is still taken; its marks have no moment.
  ASSERT_EQ(
      service
          .upload(path + "/recording", ana, quicktime_bytes(), "recording.mov", "video/quicktime")
          .status,
      200);
  page = test_page(service, path);
  EXPECT_EQ(page.find("#t="), std::string::npos);
  EXPECT_EQ(occurrences(page, "<li><time"), 4u);
}

TEST_F(TeamView, SetsTheSitesActivityApartFromTheTestersWords) {
  auto path = start("Sign up", ana);
  std::string note =
      "Paid twice\n"
      "Opened http://127.0.0.1:8000/shop/ at 10:54:33\n"
      "POST http://127.0.0.1:8000/api/pay \xe2\x86\x92 500 at 10:54:34\n"
      "Console: TypeError: <b> is undefined at 10:54:34\n"
      "Opened the menu, it shook";
  service.call("PATCH", path + "/steps/1", ana, {{"note", note}});
  auto page = test_page(service, path);
  // The tester's words come first, wherever they stand in the note.
  EXPECT_NE(page.find("<p class=\"note\">Paid twice</p><p class=\"note\">Opened the menu, it "
                      "shook</p><ul class=\"activity\" "
                      "aria-label=\"What the site did\"><li>Opened http://127.0.0.1:8000/shop/ at "
                      "10:54:33</li><li>POST http://127.0.0.1:8000/api/pay \xe2\x86\x92 500 at "
                      "10:54:34</li><li>Console: TypeError: &lt;b&gt; is undefined at "
                      "10:54:34</li></ul>"),
            std::string::npos)
      << page;

  // As a Broken mark writes it now: the moment, then the tester's steps and what the site did
  // under their headings. A heading the tester typed, with their own words after it, is theirs.
  std::string blocks =
      "Paid twice\n"
      "At 00:07 in the recording\n"
      "Steps:\n"
      "1. Click button \"Pay\"\n"
      "(12 steps left out)\n"
      "14. Open http://127.0.0.1:8000/paid\n"
      "What the site did:\n"
      "- POST http://127.0.0.1:8000/api/pay \xe2\x86\x92 500 at 10:54:34\n"
      "- (3 lines left out)\n"
      "Steps:\n"
      "none, it <b>froze</b>\n";
  service.call("PATCH", path + "/steps/0", ana, {{"note", blocks}});
  page = test_page(service, path);
  EXPECT_NE(page.find("<p class=\"note\">Paid twice</p>"
                      "<p class=\"note\">Steps:\nnone, it &lt;b&gt;froze&lt;/b&gt;</p>"
                      "<p class=\"moment\">At 00:07 in the recording</p>"
                      "<p class=\"block-name\">Steps:</p>"
                      "<ul class=\"activity steps-taken\" aria-label=\"The tester's steps\">"
                      "<li>1. Click button &quot;Pay&quot;</li><li>(12 steps left out)</li>"
                      "<li>14. Open http://127.0.0.1:8000/paid</li></ul>"
                      "<p class=\"block-name\">What the site did:</p>"
                      "<ul class=\"activity\" aria-label=\"What the site did\">"
                      "<li>POST http://127.0.0.1:8000/api/pay \xe2\x86\x92 500 at 10:54:34</li>"
                      "<li>(3 lines left out)</li></ul>"),
            std::string::npos)
      << page;

  // A note of one long line, as far as the service takes notes, is shown whole.
  std::string long_line = "Console: " + std::string(255 * 1024, 'x');
  ASSERT_EQ(service.call("PATCH", path + "/steps/2", ana, {{"note", long_line}}).status, 200);
  EXPECT_NE(test_page(service, path).find(long_line), std::string::npos);
}

// The link a bug report carries: the player at the step's moment, its note beside it, for
// anyone with the link and no team key, until the team takes the link back.
TEST_F(TeamView, ThePlayerLinkPlaysAStepAtItsMomentWithoutTheKeyUntilRevoked) {
  auto path = start("Sign up", ana);
  ASSERT_EQ(mark(path, 0, "passed", ana).status, 200);
  ASSERT_EQ(mark(path, 1, "failed", ana).status, 200);
  service.call("PATCH", path + "/steps/1", ana, {{"note", "Paid <twice>"}});
  service.execute_sql("UPDATE step_marks SET marked_at = " + std::to_string(movie_started_ms) +
                      " + CASE rowid WHEN 1 THEN 200 ELSE 500 END");
  auto upload = service.upload(path + "/recording", ana, movie_with_pause(), "recording.mov",
                               "video/quicktime");
  ASSERT_EQ(upload.status, 200) << upload.body;
  const std::string movie = upload.body["recording"]["url"];
  const std::string player = upload.body["recording"]["playerUrl"];
  const std::string test_id = upload.body["_id"];
  ASSERT_TRUE(player.starts_with(service.origin() + "/team/play/" + test_id + "/")) << player;
  EXPECT_EQ(service.call("GET", path, ben).body["recording"]["playerUrl"], player);
  const std::string player_path = player.substr(service.origin().size());

  auto client = service.client();
  auto played = client.Get(player_path.c_str());
  ASSERT_EQ(played->status, 200);
  // Without a step asked for: the failed one, at its mark's moment.
  EXPECT_NE(played->body.find("src=\"" + movie + "#t=0.500\" data-start=\"0.500\""),
            std::string::npos)
      << played->body;
  EXPECT_NE(played->body.find("Step 2: Fill it</h2>"), std::string::npos);
  EXPECT_NE(played->body.find("Paid &lt;twice&gt;"), std::string::npos);
  EXPECT_EQ(played->get_header_value("Referrer-Policy"), "no-referrer");
  const std::pair<std::string, std::string> asked[] = {
      {"?step=1", "Step 1: Open the form</h2>"},
      {"?step=1", "#t=0.200\""},
      {"?step=2&t=64.25", "#t=64.250\""},
      {"?t=bad&step=9", "src=\"" + movie + "\""},
  };
  for (const auto& [query, shown] : asked)
    EXPECT_NE(client.Get((player_path + query).c_str())->body.find(shown), std::string::npos)
        << query;
  auto other_token = player_path.substr(0, player_path.rfind('/') + 1) + std::string(32, 'a');
  EXPECT_EQ(client.Get(other_token.c_str())->status, 404);
  EXPECT_EQ(client.Get(("/team/tests/" + test_id).c_str())->status, 401);

  // The team view shows the link; a form of another site cannot take it back, the team can.
  auto team = test_page(service, path);
  EXPECT_NE(team.find(player), std::string::npos);
  const std::string revoke = "/team/tests/" + test_id + "/player-link";
  EXPECT_EQ(client.Post(revoke.c_str())->status, 401);
  client.set_basic_auth("team", "team-secret");
  EXPECT_EQ(client.Post(revoke.c_str(), {{"Origin", "https://evil.example"}}, "", "")->status, 403);
  EXPECT_EQ(client.Get(player_path.c_str())->status, 200);
  auto revoked = client.Post(revoke.c_str(), {{"Origin", service.origin()}}, "", "");
  EXPECT_EQ(revoked->status, 303);
  EXPECT_EQ(client.Get(player_path.c_str())->status, 404);
  std::string renewed = service.call("GET", path, ana).body["recording"]["playerUrl"];
  EXPECT_NE(renewed, player);
  EXPECT_EQ(client.Get(renewed.substr(service.origin().size()).c_str())->status, 200);
}

TEST_F(TeamView, NamesTheFailedStepsAtTheTop) {
  auto path = start("Sign up", ana);
  ASSERT_EQ(mark(path, 0, "failed", ana).status, 200);
  ASSERT_EQ(mark(path, 1, "passed", ana).status, 200);
  ASSERT_EQ(mark(path, 2, "failed", ana).status, 200);
  auto page = test_page(service, path);
  EXPECT_NE(page.find("<p class=\"failed-steps\"><strong>Failed:</strong> step <a "
                      "href=\"#step-1\">1 (Open the form)</a>, <a href=\"#step-3\">3 (Send "
                      "it)</a></p>"),
            std::string::npos)
      << page;
  ASSERT_EQ(mark(path, 0, "passed", ana).status, 200);
  ASSERT_EQ(mark(path, 2, "skipped", ana).status, 200);
  EXPECT_EQ(test_page(service, path).find("failed-steps"), std::string::npos);
}

// A database made before marks had times opens, keeps its tests and marks from then on.
TEST(TeamViewStorage, ADatabaseOfTheVersionBeforeOpensAndKeepsWorking) {
  TempDir temp;
  auto data = temp.path() / "data";
  std::string token, path;
  {
    RunningService service(data, seeded());
    token = service.log_in("ana@example.com");
    auto flows = service.call("GET", "/v1/projects/alpha/flows", token);
    auto test = service.call("POST", "/v1/projects/alpha/manual-tests", token,
                             {{"flow", flows.body[0]["_id"]}});
    path = "/v1/projects/alpha/manual-tests/" + test.body["_id"].get<std::string>();
    service.call("PATCH", path + "/steps/0", token, {{"status", "failed"}});
    ASSERT_EQ(service.stop(), 0);
    service.execute_sql(
        "DROP TABLE step_marks; ALTER TABLE manual_tests DROP COLUMN recording_timing;");
  }
  RunningService again(data, seeded());
  auto test = again.call("GET", path, token);
  ASSERT_EQ(test.status, 200);
  EXPECT_EQ(test.body["steps"][0]["status"], "failed");
  ASSERT_EQ(again.call("PATCH", path + "/steps/1", token, {{"status", "passed"}}).status, 200);
  ASSERT_EQ(again
                .upload(path + "/recording", token, movie_with_pause(), "recording.mov",
                        "video/quicktime")
                .status,
            200);
  auto page = test_page(again, path);
  EXPECT_EQ(occurrences(page, "<li><time"), 1u) << "the mark made since";
}

}  // namespace
