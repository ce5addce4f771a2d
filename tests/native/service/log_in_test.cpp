// Log-in by e-mailed code and what a bearer token opens, against the real service.
#include <gtest/gtest.h>

#include <fstream>

#include "running_service.h"

using namespace korvane::testing;

namespace {

class LogIn : public ::testing::Test {
 protected:
  TempDir temp;
  // Declared after temp, so the data directory exists before the service starts and outlives it,
  // since members are destroyed in reverse order.
  RunningService service{temp.path() / "data", seeded()};

  Answer start(const std::string& email) {
    // The empty string is the bearer token; log-in calls carry none.
    return service.call("POST", "/v1/auth/login/start", "", {{"email", email}});
  }
  // Starts a log-in for a known address and returns the code its mail brings.
  std::string code_for(const std::string& email) {
    // The outbox size is taken first, so code_after looks only at mail sent after this start.
    auto lines = service.outbox_lines();
    EXPECT_EQ(start(email).status, 200);
    // The mail is looked up under the trimmed, lower-case address.
    return service.code_after(normal(email), lines);
  }
  // Trims spaces only, not tabs. An all-space address becomes empty: erase(0, npos) clears it, and
  // npos + 1 wraps to 0.
  static std::string normal(std::string email) {
    email.erase(0, email.find_first_not_of(' '));
    email.erase(email.find_last_not_of(' ') + 1);
    // The cast to unsigned char keeps tolower defined for bytes above 127.
    for (auto& c : email) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return email;
  }
  Answer verify(const std::string& email, const std::string& code) {
    return service.call("POST", "/v1/auth/login/verify", "", {{"email", email}, {"code", code}});
  }
};

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST_F(LogIn, CodeIsMailedAndExchangedOnceForATokenThatOpensTheProfile) {
  // The spaces and capitals check that the service reduces the address to its normal form.
  std::string code = code_for("  Ana@Example.com ");
  ASSERT_EQ(code.size(), 7u);
  // The code uses only the listed set, which has no I, O, 0 or 1.
  EXPECT_EQ(code.find_first_not_of("ABCDEFGHJKLMNPQRSTUVWXYZ23456789"), std::string::npos);

  // A lower-case code is still accepted.
  auto verified = verify("ana@example.com", lower(code));
  ASSERT_EQ(verified.status, 200) << verified.body;
  std::string token = verified.body["token"];
  EXPECT_EQ(token.size(), 64u);  // 256 bits in hex
  EXPECT_EQ(verified.body["user"]["email"], "ana@example.com");

  auto me = service.call("GET", "/v1/auth/me", token);
  ASSERT_EQ(me.status, 200);
  EXPECT_EQ(me.body["user"]["_id"], verified.body["user"]["_id"]);
  ASSERT_EQ(me.body["projects"].size(), 1u);
  EXPECT_EQ(me.body["projects"][0]["slug"], "alpha");
  EXPECT_EQ(me.body["projects"][0]["name"], "Alpha <shop>");
  EXPECT_EQ(me.body["projects"][0]["stagingUrl"], "https://staging.alpha.example/");

  // The same code a second time is refused.
  auto again = verify("ana@example.com", code);
  EXPECT_EQ(again.status, 401);
  EXPECT_TRUE(again.body["error"].is_string());
}

const char* const not_right =
    "That code is not right, or it has expired. Check it or ask for a new one.";

TEST_F(LogIn, AKnownAndAnUnknownAddressReadAlikeAndOnlyTheKnownGetsMail) {
  auto known = start("ana@example.com");
  auto unknown = start("nobody@example.com");
  EXPECT_EQ(unknown.status, known.status);
  EXPECT_EQ(unknown.body, known.body);
  // 0 means the first mail in the outbox, since the outbox started empty here.
  std::string code = service.code_after("ana@example.com", 0);
  ASSERT_FALSE(code.empty());
  start("ben@example.com");  // a later mail, so the unknown address's turn is surely past
  service.code_after("ben@example.com", 1);
  // Two mails in the outbox: one for each known address.
  EXPECT_EQ(service.outbox_lines(), 2u) << "the unknown address got nothing";
  // Wrong tries read alike, whatever the address, and are never held back.
  for (const char* email : {"ana@example.com", "nobody@example.com"}) {
    for (int i = 0; i < 4; ++i) {
      auto answer = verify(email, "AAAAAAA");
      EXPECT_EQ(answer.status, 401) << email << i;
      EXPECT_EQ(answer.body["error"], not_right) << email << i;
    }
  }
  EXPECT_EQ(verify("ana@example.com", code).status, 200) << "four wrong tries void no code";
}

TEST_F(LogIn, ANewStartKeepsTheCodeSentEarlier) {
  std::string first = code_for("ana@example.com");
  std::string second = code_for("ana@example.com");
  ASSERT_NE(first, second);
  EXPECT_EQ(verify("ana@example.com", first).status, 200);
  EXPECT_EQ(verify("ana@example.com", second).status, 401) << "one log-in uses up every code";
}

TEST_F(LogIn, ExpiredCodeAndExpiredTokenAreRefused) {
  std::string code = code_for("ana@example.com");
  // Setting every expiry to 0 puts each stored code in the past.
  service.execute_sql("UPDATE live_login_codes SET expires_at = 0");
  auto late = verify("ana@example.com", code);
  EXPECT_EQ(late.status, 401);
  EXPECT_EQ(late.body["error"], not_right) << "as for an address without an account";

  std::string token = service.log_in("ana@example.com");
  EXPECT_EQ(service.call("GET", "/v1/auth/me", token).status, 200);
  // Token expiry is checked on each call, not only at log-in.
  service.execute_sql("UPDATE tokens SET expires_at = 0");
  EXPECT_EQ(service.call("GET", "/v1/auth/me", token).status, 401);
}

TEST_F(LogIn, EveryPathOutsideLogInNeedsAValidToken) {
  std::string token = service.log_in("ana@example.com");
  const char* paths[] = {"/v1/auth/me", "/v1/projects/alpha/flows",
                         "/v1/projects/alpha/manual-tests", "/v1/projects/alpha/manual-tests/x"};
  // An empty token, a malformed one, and a valid token with one extra character.
  for (const std::string& bad_token : {std::string(), std::string("not-a-token"), token + "0"}) {
    for (const char* path : paths) {
      auto answer = service.call("GET", path, bad_token);
      EXPECT_EQ(answer.status, 401) << path << " with '" << bad_token << "'";
      EXPECT_EQ(answer.body["error"], "Your session has ended. Log in again.");
    }
  }
  auto no_header = service.client().Get("/v1/auth/me");
  ASSERT_TRUE(no_header);
  EXPECT_EQ(no_header->status, 401);
  // Only hashes are stored: the token itself appears nowhere in the database.
  std::ifstream db(service.data_dir() / "service.db", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(db)), {});
  std::ifstream wal(service.data_dir() / "service.db-wal", std::ios::binary);
  bytes.append(std::istreambuf_iterator<char>(wal), {});
  EXPECT_EQ(bytes.find(token), std::string::npos);
}

}  // namespace
