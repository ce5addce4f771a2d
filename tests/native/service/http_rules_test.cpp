// Rules of the HTTP surface: CORS for the page's origins and clear refusals of bad input.
#include "tester_fixture.h"

using namespace korvane::testing;

namespace {

TEST(Cors, PreflightsAreAnsweredForTheAppsPageAndTheAllowedOriginsOnly) {
  TempDir temp;
  // Only the one origin passed with --allow-origin is allowed, beside the app's own scheme.
  RunningService service(temp.path() / "data", {"--allow-origin", "https://tester.example"});
  auto client = service.client();
  // Asks, as a page's real call would, for PATCH with the authorization and content-type headers.
  auto preflight = [&](const std::string& origin) {
    return client.Options("/v1/projects/alpha/manual-tests",
                          {{"Origin", origin},
                           {"Access-Control-Request-Method", "PATCH"},
                           {"Access-Control-Request-Headers", "authorization,content-type"}});
  };
  // The reply must echo the exact origin that asked, not a wildcard.
  for (const char* origin : {"korvane://app", "https://tester.example"}) {
    auto answer = preflight(origin);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 204) << origin;
    EXPECT_EQ(answer->get_header_value("Access-Control-Allow-Origin"), origin);
    EXPECT_NE(answer->get_header_value("Access-Control-Allow-Methods").find("PATCH"),
              std::string::npos);
    // The request names the header in lower case; the answer is searched for the capitalised form.
    EXPECT_NE(answer->get_header_value("Access-Control-Allow-Headers").find("Authorization"),
              std::string::npos);
  }
  // Any local web page is served from some loopback port, and any app from its own scheme.
  for (const char* origin :
       {"http://evil.example", "http://127.0.0.1:43211", "http://localhost", "http://[::1]:8080",
        "https://127.0.0.1", "null", "korvane://app/x", "korvane://evil", "korvane://app.evil",
        "https://tester.example:8443"}) {
    // Each origin is a near miss: another scheme, port, host, path or suffix, a loopback page, or
    // the "null" origin.
    auto answer = preflight(origin);
    EXPECT_EQ(answer->status, 403) << origin;
    // Without this header the browser keeps the reply from the page.
    EXPECT_FALSE(answer->has_header("Access-Control-Allow-Origin")) << origin;
  }
  // Failures are readable by the page too, or it could not show their sentence.
  auto refused = client.Get("/v1/auth/me", {{"Origin", "korvane://app"}});
  EXPECT_EQ(refused->status, 401);
  EXPECT_EQ(refused->get_header_value("Access-Control-Allow-Origin"), "korvane://app");
}

TEST(BodyLimits, ABodyNoRouteStreamsIsRefusedBeforeItIsRead) {
  TempDir temp;
  RunningService service(temp.path() / "data", seeded());
  // httplib would read such a body into memory before it looked for a route.
  for (const char* path : {"/team/", "/files/00000000000000000000000000000000.png", "/"}) {
    // Chunked framing declares no size at all. 1048577 is one byte over 1 MiB.
    for (const char* framing : {"Transfer-Encoding: chunked", "Content-Length: 1048577"}) {
      // Only the head is sent. A 413 therefore shows the refusal came before any body byte was
      // awaited.
      auto reply = service.exchange(std::string("POST ") + path + " HTTP/1.1\r\n" +
                                    "Host: 127.0.0.1\r\n" + framing + "\r\n\r\n");
      EXPECT_TRUE(reply.starts_with("HTTP/1.1 413 ")) << path << " " << framing;
      EXPECT_NE(reply.find(R"({"error":"The request is too large."})"), std::string::npos)
          << path << " " << framing;
    }
  }
}

using BadInput = TwoTesters;

TEST_F(BadInput, EachIsAClearRefusalAndChangesNothing) {
  auto path = start("Sign up", ana);
  // A snapshot of the test record, compared after all the refused calls.
  auto before = service.call("GET", path, ana).body;
  // Sends a raw body so it can be malformed, unlike service.call. It returns 0 when no reply
  // arrives, which matches no expected status.
  auto raw = [&](const std::string& method, const std::string& target, const std::string& body) {
    auto client = service.client();
    httplib::Headers headers = {{"Authorization", "Bearer " + ana}};
    auto result = method == "POST"
                      ? client.Post(target.c_str(), headers, body, "application/json")
                      : client.Patch(target.c_str(), headers, body, "application/json");
    return result ? result->status : 0;
  };
  struct Case {
    const char* what;
    std::string method, target, body;
    // 400 for a bad shape or type, 404 for a missing project, test, flow or step, 413 for size.
    int status;
  } cases[] = {
      {"malformed JSON", "PATCH", path + "/steps/0", "{\"status\": ", 400},
      {"not an object", "PATCH", path + "/steps/0", "[\"passed\"]", 400},
      {"status of the wrong type", "PATCH", path + "/steps/0", R"({"status": 1})", 400},
      {"note of the wrong type", "PATCH", path + "/steps/0", R"({"note": null})", 400},
      {"unknown status", "PATCH", path + "/steps/0", R"({"status": "done"})", 400},
      {"both status and note", "PATCH", path + "/steps/0", R"({"status": "passed", "note": "x"})",
       400},
      {"neither status nor note", "PATCH", path + "/steps/0", "{}", 400},
      {"index out of range", "PATCH", path + "/steps/3", R"({"status": "passed"})", 404},
      {"index not a number", "PATCH", path + "/steps/one", R"({"status": "passed"})", 404},
      {"negative index", "PATCH", path + "/steps/-1", R"({"status": "passed"})", 404},
      {"unknown test", "PATCH", "/v1/projects/alpha/manual-tests/nope/steps/0",
       R"({"status": "passed"})", 404},
      {"unknown project", "POST", "/v1/projects/nope/manual-tests", "{\"flow\": \"x\"}", 404},
      {"unknown flow", "POST", "/v1/projects/alpha/manual-tests", R"({"flow": "nope"})", 404},
      {"flow of the wrong type", "POST", "/v1/projects/alpha/manual-tests", R"({"flow": 7})", 400},
      {"stopped of the wrong type", "POST", path + "/finish", R"({"stopped": "yes"})", 400},
      {"missing stopped", "POST", path + "/finish", "{}", 400},
      {"oversized body", "PATCH", path + "/steps/0",
       "{\"note\": \"" + std::string(2 << 20, 'x') + "\"}", 413},
      {"note above 256 KiB", "PATCH", path + "/steps/0",
       "{\"note\": \"" + std::string((256 << 10) + 1, 'x') + "\"}", 413},
      {"bad percent-encoding", "PATCH", path + "/steps/%zz", R"({"status": "passed"})", 400},
      {"bad e-mail", "POST", "/v1/auth/login/start", R"({"email": "no-at-sign"})", 400},
      {"code of the wrong type", "POST", "/v1/auth/login/verify",
       R"({"email": "ana@example.com", "code": 1234567})", 400},
  };
  // Each case runs against the same test record, so one case that wrongly succeeded would also
  // show in the snapshot check below.
  for (const auto& c : cases) EXPECT_EQ(raw(c.method, c.target, c.body), c.status) << c.what;
  // None of the refused requests changed the test record.
  EXPECT_EQ(service.call("GET", path, ana).body, before);
  // The project still lists only one test, so no refused POST created one.
  EXPECT_EQ(service.call("GET", "/v1/projects/alpha/manual-tests", ana).body.size(), 1u);
  // 257 << 10 is 263,168 bytes, over the note limit. This path checks the wording the tester sees.
  auto long_note =
      service.call("PATCH", path + "/steps/0", ana, {{"note", std::string(257 << 10, 'x')}});
  EXPECT_EQ(long_note.body["error"],
            "This note is too long: keep it under 256 KB and save it again.");
  // 256 << 10 is exactly 262,144 bytes and is accepted, while 262,145 bytes was refused above, so
  // the limit is inclusive.
  auto longest =
      service.call("PATCH", path + "/steps/1", ana, {{"note", std::string(256 << 10, 'x')}});
  EXPECT_EQ(longest.status, 200);
  auto answer = service.call("PATCH", path + "/steps/0", ana, {{"status", "done"}});
  EXPECT_EQ(answer.body["error"], "A step's status is one of todo, passed, failed or skipped.");
  EXPECT_EQ(service.call("GET", "/v1/nothing-here", ana).body["error"],
            "There is nothing at this address.");
}

}  // namespace
