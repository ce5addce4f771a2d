// Log-in codes as real e-mail, through a real SMTP server on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "processes.h"
#include "running_service.h"
#include "smtp_server.h"

using namespace korvane::testing;

namespace {

std::vector<std::string> mailing_through(const std::string& smtp_url) {
  auto arguments = seeded();
  arguments.insert(arguments.end(), {"--smtp", smtp_url, "--mail-from", "korvane@team.example"});
  return arguments;
}

std::string code_in(const json& message) {
  static const std::regex code("code is ([A-Z2-9]{7})\r?\n");
  std::smatch match;
  std::string body = message["body"];
  return std::regex_search(body, match, code) ? match[1].str() : std::string();
}

Answer start(const RunningService& service, const std::string& email) {
  return service.call("POST", "/v1/auth/login/start", "", {{"email", email}});
}

Answer verify(const RunningService& service, const std::string& email, const std::string& code) {
  return service.call("POST", "/v1/auth/login/verify", "", {{"email", email}, {"code", code}});
}

// Mails leave after the reply; waits up to 10 s for the server to hold `count` messages.
std::vector<json> messages_once(const SmtpServer& server, std::size_t count) {
  auto messages = server.messages();
  for (int i = 0; i < 200 && messages.size() < count; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    messages = server.messages();
  }
  return messages;
}

// Waits up to 10 s for the service to say on standard error that a mail did not leave, after
// its one retry.
bool says_mail_failed(const RunningService& service) {
  for (int i = 0; i < 200; ++i) {
    std::string output = output_of(service);
    if (output.find("could not send a code") != std::string::npos &&
        output.find("its code is void") != std::string::npos)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

// Status, body and headers but the date: everything a client can tell a reply by.
void expect_alike(const Answer& known, const Answer& unknown) {
  EXPECT_EQ(known.status, unknown.status);
  EXPECT_EQ(known.body, unknown.body);
  auto headers = [](httplib::Headers all) {
    all.erase("Date");
    return all;
  };
  EXPECT_EQ(headers(known.headers), headers(unknown.headers));
}

TEST(Mail, TheCodeArrivesAsPlainTextFromTheSenderAndWorks) {
  SmtpServer server;
  TempDir temp;
  RunningService service(temp.path() / "data", mailing_through(server.url()));

  ASSERT_EQ(start(service, "nobody@example.com").status, 200);
  ASSERT_EQ(start(service, "Ana@Example.com").status, 200);
  auto messages = messages_once(server, 1);
  ASSERT_EQ(messages.size(), 1u) << "an unknown address gets nothing";
  const auto& mail = messages[0];
  EXPECT_EQ(mail["mail_from"], "korvane@team.example");
  EXPECT_EQ(mail["from"], "korvane@team.example");
  EXPECT_EQ(mail["rcpt_tos"], json::array({"ana@example.com"}));
  EXPECT_EQ(mail["to"], "ana@example.com");
  EXPECT_EQ(mail["subject"], "Your Korvane code");
  EXPECT_EQ(mail["content_type"], "text/plain");
  EXPECT_NE(mail["body"].get<std::string>().find("15 minutes"), std::string::npos) << mail;
  EXPECT_TRUE(mail["login"].is_null()) << "no AUTH without credentials";

  std::string code = code_in(mail);
  ASSERT_FALSE(code.empty()) << mail["body"];
  auto verified = verify(service, "ana@example.com", code);
  EXPECT_EQ(verified.status, 200) << verified.body;
  EXPECT_FALSE(std::filesystem::exists(service.data_dir() / "outbox.jsonl"));
}

TEST(Mail, CredentialsFromTheEnvironmentReachTheServersAuth) {
  SmtpServer server;
  TempDir temp;
  ScopedVariable user("KORVANE_SMTP_USER", "mailer");
  ScopedVariable password("KORVANE_SMTP_PASSWORD", "s3cret pass");
  RunningService service(temp.path() / "data", mailing_through(server.url()));

  ASSERT_EQ(start(service, "ana@example.com").status, 200);
  auto messages = messages_once(server, 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["login"], "mailer");
  EXPECT_EQ(messages[0]["password"], "s3cret pass");
  std::string output = output_of(service);
  EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;
}

// A start waits for no mail: the reply comes before the mail server has the message, so a known
// address takes no longer than an unknown one.
TEST(Mail, AStartAnswersBeforeTheMailLeavesAlikeForAKnownAndAnUnknownAddress) {
  SmtpServer slow(SmtpServer::Mode::slow);
  TempDir temp;
  RunningService service(temp.path() / "data", mailing_through(slow.url()));
  auto known = start(service, "ana@example.com");
  EXPECT_TRUE(slow.messages().empty()) << "the start waited for its mail";
  expect_alike(known, start(service, "nobody@example.com"));
  auto messages = messages_once(slow, 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(verify(service, "ana@example.com", code_in(messages[0])).status, 200);
}

// A flood of starts for one address queues one mail for it, not one each: the tester's newest
// code goes out next, and other addresses' mails wait no longer for it.
TEST(Mail, ANewerCodeReplacesTheMailWaitingForTheSameAddress) {
  SmtpServer slow(SmtpServer::Mode::slow);
  TempDir temp;
  RunningService service(temp.path() / "data", mailing_through(slow.url()));
  for (const char* email :
       {"ana@example.com", "ana@example.com", "ana@example.com", "ben@example.com"})
    ASSERT_EQ(start(service, email).status, 200);
  std::vector<json> messages;
  for (int i = 0; i < 400 && messages.size() < 3; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    messages = slow.messages();
  }
  ASSERT_EQ(messages.size(), 3u) << "the first mail, the newest of the waiting two, Ben's";
  EXPECT_EQ(messages[0]["to"], "ana@example.com");
  EXPECT_EQ(messages[1]["to"], "ana@example.com");
  EXPECT_EQ(messages[2]["to"], "ben@example.com");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(slow.messages().size(), 3u) << "the replaced mail never leaves";
  EXPECT_EQ(verify(service, "ana@example.com", code_in(messages[1])).status, 200);
}

// The tester does not hear of it at once (an unknown address would then answer otherwise): the
// operator reads it in the log, and the tester asks for a code again.
TEST(Mail, AMailTheServerRefusesLeavesNoValidCodeAndTheStartReadsAsEver) {
  SmtpServer refusing(SmtpServer::Mode::refuse);
  TempDir temp;
  RunningService service(temp.path() / "data", mailing_through(refusing.url()));
  expect_alike(start(service, "ana@example.com"), start(service, "nobody@example.com"));
  // The server saw the whole message before it said no, so the code is known here.
  auto refused = messages_once(refusing, 1);
  ASSERT_EQ(refused.size(), 1u);
  std::string code = code_in(refused[0]);
  ASSERT_FALSE(code.empty());
  ASSERT_TRUE(says_mail_failed(service));
  EXPECT_EQ(verify(service, "ana@example.com", code).status, 401);
}

TEST(Mail, AServerThatIsNotThereChangesNoReply) {
  std::string nobody_listening = SmtpServer().url();
  TempDir temp;
  RunningService service(temp.path() / "data", mailing_through(nobody_listening));
  auto known = start(service, "ana@example.com");
  EXPECT_EQ(known.status, 200);
  expect_alike(known, start(service, "nobody@example.com"));
  EXPECT_TRUE(says_mail_failed(service));
}

}  // namespace
