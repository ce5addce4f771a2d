// How often a log-in code may be asked for: per e-mail address, per client, across restarts.
#include <gtest/gtest.h>

#include "running_service.h"

using namespace korvane::testing;

namespace {

const char* const too_many = "Too many codes were asked for. Try again in a few minutes.";

Answer start(const RunningService& service, const std::string& email,
             const httplib::Headers& headers = {}) {
  auto client = service.client();
  auto result = client.Post("/v1/auth/login/start", headers, json{{"email", email}}.dump(),
                            "application/json");
  if (!result) throw std::runtime_error("no reply from korvane-service");
  return {result->status, json::parse(result->body, nullptr, false), result->headers};
}

// Seeded, with the default limits unless `extra` sets others.
std::vector<std::string> seeded_with(std::vector<std::string> extra = {}) {
  auto arguments = seeded();
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

TEST(LoginLimits, FiveStartsPerAddressFromAClientAlikeForUnknownAddressesAndAcrossARestart) {
  TempDir temp;
  auto data = temp.path() / "data";
  {
    RunningService service(data, seeded_with());
    for (const char* email : {"ana@example.com", "nobody@example.com"}) {
      for (int i = 0; i < 5; ++i) EXPECT_EQ(start(service, email).status, 200) << email << i;
      auto refused = start(service, email);
      EXPECT_EQ(refused.status, 429) << email;
      EXPECT_EQ(refused.body["error"], too_many);
    }
    std::size_t mails = service.outbox_lines();
    EXPECT_EQ(start(service, "ANA@example.com ").status, 429) << "the address in its normal form";
    EXPECT_EQ(service.outbox_lines(), mails) << "a refused start sends nothing";
    EXPECT_EQ(start(service, "ben@example.com").status, 200) << "each address counts alone";
  }
  RunningService restarted(data, seeded_with());
  EXPECT_EQ(start(restarted, "ana@example.com").status, 429);
  restarted.execute_sql("UPDATE login_starts SET started_at = started_at - 15 * 60 * 1000");
  EXPECT_EQ(start(restarted, "ana@example.com").status, 200) << "15 minutes later";
  EXPECT_EQ(restarted.log_in("ana@example.com").size(), 64u);
}

// A stranger who asks for the tester's codes, guesses them, or sends a start from a web page of
// their own (a form's text/plain POST needs no preflight) takes nothing from the tester.
TEST(LoginLimits, NobodyElseCanLockATesterOut) {
  TempDir temp;
  RunningService service(temp.path() / "data", seeded_with({"--trusted-proxy", "127.0.0.1"}));
  const httplib::Headers tester = {{"X-Forwarded-For", "203.0.113.1"}},
                         stranger = {{"X-Forwarded-For", "198.51.100.7"}};
  auto lines = service.outbox_lines();
  ASSERT_EQ(start(service, "ana@example.com", tester).status, 200);
  std::string code = service.code_after("ana@example.com", lines);

  auto client = service.client();
  auto cross_origin =
      client.Post("/v1/auth/login/start", stranger, R"({"email":"ana@example.com"})", "text/plain");
  ASSERT_TRUE(cross_origin);
  EXPECT_EQ(cross_origin->status, 415);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(start(service, "ana@example.com", stranger).status, 200);
  EXPECT_EQ(start(service, "ana@example.com", stranger).status, 429);
  auto guess = [&](const httplib::Headers& from, const std::string& guessed) {
    auto reply = client.Post("/v1/auth/login/verify", from,
                             json{{"email", "ana@example.com"}, {"code", guessed}}.dump(),
                             "application/json");
    return reply ? reply->status : 0;
  };
  std::string wrong = code == "AAAAAAA" ? "BBBBBBB" : "AAAAAAA";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(guess(stranger, wrong), 401);
  EXPECT_EQ(guess(stranger, wrong), 429);
  EXPECT_EQ(guess(stranger, code), 429) << "held back, even with the right code";

  EXPECT_EQ(start(service, "ana@example.com", tester).status, 200) << "her own share is whole";
  EXPECT_EQ(guess(tester, code), 200) << "her first code still works";
}

TEST(LoginLimits, TwentyStartsPerClientAcrossARestart) {
  TempDir temp;
  auto data = temp.path() / "data";
  {
    RunningService service(data, seeded_with());
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(start(service, "user" + std::to_string(i) + "@example.com").status, 200) << i;
    EXPECT_EQ(start(service, "ana@example.com").body["error"], too_many);
  }
  RunningService restarted(data, seeded_with());
  EXPECT_EQ(start(restarted, "ben@example.com").status, 429);
}

TEST(LoginLimits, CanBeSetOrTurnedOff) {
  TempDir temp;
  {
    RunningService service(temp.path() / "set", seeded_with({"--login-limits", "2,3"}));
    EXPECT_EQ(start(service, "ana@example.com").status, 200);
    EXPECT_EQ(start(service, "ana@example.com").status, 200);
    EXPECT_EQ(start(service, "ana@example.com").status, 429);
    EXPECT_EQ(start(service, "ben@example.com").status, 200);
    EXPECT_EQ(start(service, "cy@example.com").status, 429);
  }
  RunningService service(temp.path() / "off", seeded_with({"--login-limits", "off"}));
  for (int i = 0; i < 30; ++i) ASSERT_EQ(start(service, "ana@example.com").status, 200) << i;
}

// Behind a reverse proxy every request comes from the proxy; the client is the address the
// proxy added last to X-Forwarded-For. Anyone else's X-Forwarded-For is not believed.
TEST(LoginLimits, BehindATrustedProxyEachClientCountsAlone) {
  auto from = [](const std::string& forwarded) {
    return httplib::Headers{{"X-Forwarded-For", forwarded}};
  };
  TempDir temp;
  {
    RunningService service(temp.path() / "proxied", seeded_with({"--login-limits", "100,2",
                                                                 "--trusted-proxy", "127.0.0.1"}));
    EXPECT_EQ(start(service, "ana@example.com", from("203.0.113.1")).status, 200);
    EXPECT_EQ(start(service, "ana@example.com", from("198.51.100.7, 203.0.113.1")).status, 200)
        << "the entry the client wrote itself does not count";
    EXPECT_EQ(start(service, "ana@example.com", from("203.0.113.1")).status, 429);
    EXPECT_EQ(start(service, "ana@example.com", from("203.0.113.2")).status, 200);
  }
  RunningService direct(temp.path() / "direct", seeded_with({"--login-limits", "100,2"}));
  EXPECT_EQ(start(direct, "ana@example.com", from("203.0.113.1")).status, 200);
  EXPECT_EQ(start(direct, "ana@example.com", from("203.0.113.2")).status, 200);
  EXPECT_EQ(start(direct, "ana@example.com", from("203.0.113.3")).status, 429);
}

}  // namespace
