// How often a log-in code may be asked for: per e-mail address, per client, across restarts.
#include <gtest/gtest.h>

#include "running_service.h"

using namespace korvane::testing;

namespace {

// The one sentence shared by both kinds of limit, per address and per client.
const char* const too_many = "Too many codes were asked for. Try again in a few minutes.";

Answer start(const RunningService& service, const std::string& email,
             const httplib::Headers& headers = {}) {
  auto client = service.client();
  // An empty header set means the request is counted by its connection's own address.
  auto result = client.Post("/v1/auth/login/start", headers, json{{"email", email}}.dump(),
                            "application/json");
  if (!result) throw std::runtime_error("no reply from korvane-service");
  // Parsing with exceptions off yields a discarded value for a non-JSON body instead of throwing.
  return {result->status, json::parse(result->body, nullptr, false), result->headers};
}

// Seeded, with the default limits unless `extra` sets others.
std::vector<std::string> seeded_with(std::vector<std::string> extra = {}) {
  auto arguments = seeded();
  // The extra flags come after the seeded arguments.
  arguments.insert(arguments.end(), extra.begin(), extra.end());
  return arguments;
}

TEST(LoginLimits, FiveStartsPerAddressFromAClientAlikeForUnknownAddressesAndAcrossARestart) {
  TempDir temp;
  auto data = temp.path() / "data";
  {
    RunningService service(data, seeded_with());
    // The known and the unknown address hit the same limit at the same count, so the limit reveals
    // nothing about which has an account.
    for (const char* email : {"ana@example.com", "nobody@example.com"}) {
      for (int i = 0; i < 5; ++i) EXPECT_EQ(start(service, email).status, 200) << email << i;
      auto refused = start(service, email);
      EXPECT_EQ(refused.status, 429) << email;
      EXPECT_EQ(refused.body["error"], too_many);
    }
    std::size_t mails = service.outbox_lines();
    // Capitals and a trailing space count against the same address's five.
    EXPECT_EQ(start(service, "ANA@example.com ").status, 429) << "the address in its normal form";
    // Comparing outbox sizes shows the refused start queued no mail.
    EXPECT_EQ(service.outbox_lines(), mails) << "a refused start sends nothing";
    EXPECT_EQ(start(service, "ben@example.com").status, 200) << "each address counts alone";
  }
  // Same data directory, so the counts from before the restart are read back.
  RunningService restarted(data, seeded_with());
  EXPECT_EQ(start(restarted, "ana@example.com").status, 429);
  // Moves every start back 900,000 ms, that is 15 minutes, which is enough for the window to let a
  // start through again.
  restarted.execute_sql("UPDATE login_starts SET started_at = started_at - 15 * 60 * 1000");
  EXPECT_EQ(start(restarted, "ana@example.com").status, 200) << "15 minutes later";
  EXPECT_EQ(restarted.log_in("ana@example.com").size(), 64u);
}

// A stranger who asks for the tester's codes, guesses them, or sends a start from a web page of
// their own (a form's text/plain POST needs no preflight) takes nothing from the tester.
TEST(LoginLimits, NobodyElseCanLockATesterOut) {
  TempDir temp;
  // With the proxy trusted, X-Forwarded-For from the loopback connection names the client.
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
  // The stranger uses up only the stranger's own five starts for this address.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(start(service, "ana@example.com", stranger).status, 200);
  EXPECT_EQ(start(service, "ana@example.com", stranger).status, 429);
  auto guess = [&](const httplib::Headers& from, const std::string& guessed) {
    auto reply = client.Post("/v1/auth/login/verify", from,
                             json{{"email", "ana@example.com"}, {"code", guessed}}.dump(),
                             "application/json");
    return reply ? reply->status : 0;
  };
  // Picks a guess that cannot equal the real code.
  std::string wrong = code == "AAAAAAA" ? "BBBBBBB" : "AAAAAAA";
  // Twenty wrong guesses in a row never earn a 429.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(guess(stranger, wrong), 401) << "never held back " << i;
  EXPECT_EQ(guess(stranger, code), 401) << "a code works only where it was asked for";

  EXPECT_EQ(start(service, "ana@example.com", tester).status, 200) << "her own share is whole";
  EXPECT_EQ(guess(tester, code), 200) << "her first code still works";
}

// Guessing needs ever new codes: each takes five wrong tries, and a client holds three at most.
TEST(LoginLimits, ACodeTakesFiveWrongTriesAndAClientHoldsThreeLiveCodes) {
  TempDir temp;
  // Raising both start limits to 100 leaves only the per-code and live-code limits in play.
  RunningService service(temp.path() / "data", seeded_with({"--login-limits", "100,100"}));
  auto code_from = [&](const char* from) {
    auto lines = service.outbox_lines();
    EXPECT_EQ(
        service.post_from(from, "/v1/auth/login/start", {{"email", "ana@example.com"}}).status,
        200);
    return service.code_after("ana@example.com", lines);
  };
  auto verify_from = [&](const char* from, const std::string& code) {
    return service
        .post_from(from, "/v1/auth/login/verify", {{"email", "ana@example.com"}, {"code", code}})
        .status;
  };
  struct Case {
    int wrong_tries;
    int expected;
  };
  // Four wrong tries leave the code usable. The fifth voids it, so even the right code then gets
  // 401.
  for (auto [wrong_tries, expected] : {Case{4, 200}, Case{5, 401}}) {
    std::string code = code_from("127.0.0.2");
    std::string wrong = code == "AAAAAAA" ? "BBBBBBB" : "AAAAAAA";
    for (int i = 0; i < wrong_tries; ++i) ASSERT_EQ(verify_from("127.0.0.2", wrong), 401);
    EXPECT_EQ(verify_from("127.0.0.2", code), expected) << wrong_tries << " wrong tries";
  }

  std::vector<std::string> codes;
  // Four codes from one client; only the three newest stay live.
  for (int i = 0; i < 4; ++i) codes.push_back(code_from("127.0.0.3"));
  std::string others_code = code_from("127.0.0.4");
  EXPECT_EQ(verify_from("127.0.0.3", codes[0]), 401) << "the fourth code voided the first";
  EXPECT_EQ(verify_from("127.0.0.3", codes[1]), 200);
  // The log-in with the second code used up every code for the address, including another
  // client's.
  EXPECT_EQ(verify_from("127.0.0.4", others_code), 401) << "a log-in uses up every code";
}

// A tester is never held back by another's wrong codes, however the service is reached.
TEST(LoginLimits, AnotherClientsWrongCodesNeverHoldATesterBackInEveryDocumentedSetUp) {
  struct SetUp {
    const char* name;
    std::vector<std::string> options;
    const char *stranger_from, *tester_from;  // loopback addresses
    std::string stranger_header, tester_header;
  };
  // Direct, behind the proxy where both sides connect from the same address and differ only by
  // header, and listening on the IPv6 any-address.
  const SetUp set_ups[] = {
      {"direct", {}, "127.0.0.2", "127.0.0.3", "", ""},
      {"behind the trusted proxy",
       {"--trusted-proxy", "127.0.0.1"},
       "127.0.0.1",
       "127.0.0.1",
       "X-Forwarded-For: 198.51.100.7\r\n",
       "X-Forwarded-For: 203.0.113.1\r\n"},
      {"on ::", {"--host", "::"}, "127.0.0.2", "127.0.0.3", "", ""},
  };
  TempDir temp;
  int n = 0;
  for (const auto& set_up : set_ups) {
    // A fresh data directory per set-up, so no counts carry over.
    RunningService service(temp.path() / std::to_string(n++), seeded_with(set_up.options));
    auto post = [&](const char* from, const std::string& header, const char* path,
                    const json& body) { return service.post_from(from, path, body, header); };
    const json ana = {{"email", "ana@example.com"}};
    ASSERT_EQ(
        post(set_up.stranger_from, set_up.stranger_header, "/v1/auth/login/start", ana).status, 200)
        << set_up.name;
    // Twelve guesses, more than a code's five tries, all answered 401 and never refused as too
    // many.
    for (int i = 0; i < 12; ++i) {
      auto guess = post(set_up.stranger_from, set_up.stranger_header, "/v1/auth/login/verify",
                        {{"email", "ana@example.com"}, {"code", "AAAAAAA"}});
      EXPECT_EQ(guess.status, 401) << set_up.name << ", guess " << i;
    }
    auto lines = service.outbox_lines();
    // The tester's start must not be blocked by the stranger's guesses.
    ASSERT_EQ(post(set_up.tester_from, set_up.tester_header, "/v1/auth/login/start", ana).status,
              200)
        << set_up.name;
    std::string code = service.code_after("ana@example.com", lines);
    auto verified = post(set_up.tester_from, set_up.tester_header, "/v1/auth/login/verify",
                         {{"email", "ana@example.com"}, {"code", code}});
    EXPECT_EQ(verified.status, 200) << set_up.name << ": " << verified.body;
  }
}

// Limits count an IPv6 client by its /64 and an IPv4 address mapped into IPv6 as itself.
TEST(LoginLimits, ClientsCountByTheirNetworkOrAddress) {
  struct Case {
    const char *first, *second;
    bool same_client;
  };
  const Case cases[] = {
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:ffff", true},
      {"2001:db8:5:6::1", "2001:db8:5:7::1", false},
      {"::ffff:203.0.113.9", "203.0.113.9", true},
      {"203.0.113.20", "203.0.113.21", false},
  };
  TempDir temp;
  // "100,1" allows one start per client, so a second start from the same client is refused at
  // once.
  RunningService service(temp.path() / "data",
                         seeded_with({"--login-limits", "100,1", "--trusted-proxy", "127.0.0.1"}));
  int n = 0;
  for (const auto& c : cases) {
    // A new address for each start keeps the per-address limit out of the result.
    std::string email = "user" + std::to_string(n++) + "@example.com";
    auto from = [](const char* address) { return httplib::Headers{{"X-Forwarded-For", address}}; };
    ASSERT_EQ(start(service, email, from(c.first)).status, 200) << c.first;
    // Expected 429 when both addresses share a /64 or are the same IPv4 address in two spellings.
    EXPECT_EQ(start(service, email + ".two", from(c.second)).status, c.same_client ? 429 : 200)
        << c.first << " then " << c.second;
  }
}

TEST(LoginLimits, TwentyStartsPerClientAcrossARestart) {
  TempDir temp;
  auto data = temp.path() / "data";
  {
    RunningService service(data, seeded_with());
    // Twenty addresses, each started once, fill this client's share.
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(start(service, "user" + std::to_string(i) + "@example.com").status, 200) << i;
    // The 21st start is refused even though this address itself has no earlier start.
    EXPECT_EQ(start(service, "ana@example.com").body["error"], too_many);
  }
  RunningService restarted(data, seeded_with());
  // The count survives a restart on the same data.
  EXPECT_EQ(start(restarted, "ben@example.com").status, 429);
}

TEST(LoginLimits, CanBeSetOrTurnedOff) {
  TempDir temp;
  {
    // "2,3": two starts per address and three per client.
    RunningService service(temp.path() / "set", seeded_with({"--login-limits", "2,3"}));
    EXPECT_EQ(start(service, "ana@example.com").status, 200);
    EXPECT_EQ(start(service, "ana@example.com").status, 200);
    // The third start for the same address exceeds its two.
    EXPECT_EQ(start(service, "ana@example.com").status, 429);
    EXPECT_EQ(start(service, "ben@example.com").status, 200);
    // The client has three accepted starts already, so a new address is refused too.
    EXPECT_EQ(start(service, "cy@example.com").status, 429);
  }
  RunningService service(temp.path() / "off", seeded_with({"--login-limits", "off"}));
  // With limits off, thirty starts for one address all pass.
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
    // Two starts per client; the per-address limit is raised out of the way.
    RunningService service(temp.path() / "proxied", seeded_with({"--login-limits", "100,2",
                                                                 "--trusted-proxy", "127.0.0.1"}));
    EXPECT_EQ(start(service, "ana@example.com", from("203.0.113.1")).status, 200);
    // Only the last entry, the one the proxy added, counts. This is that client's second start.
    EXPECT_EQ(start(service, "ana@example.com", from("198.51.100.7, 203.0.113.1")).status, 200)
        << "the entry the client wrote itself does not count";
    // The third start from the same client is refused.
    EXPECT_EQ(start(service, "ana@example.com", from("203.0.113.1")).status, 429);
    // A different last entry counts as another client.
    EXPECT_EQ(start(service, "ana@example.com", from("203.0.113.2")).status, 200);
  }
  // No trusted proxy, so the header is ignored and all three requests count as the one loopback
  // client.
  RunningService direct(temp.path() / "direct", seeded_with({"--login-limits", "100,2"}));
  EXPECT_EQ(start(direct, "ana@example.com", from("203.0.113.1")).status, 200);
  EXPECT_EQ(start(direct, "ana@example.com", from("203.0.113.2")).status, 200);
  // The third start from that one client is refused.
  EXPECT_EQ(start(direct, "ana@example.com", from("203.0.113.3")).status, 429);
}

}  // namespace
