// Log-in codes as real e-mail, through a real SMTP server on loopback.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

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

TEST(Mail, TheCodeArrivesAsPlainTextFromTheSenderAndWorks) {
  SmtpServer server;
  TempDir temp;
  RunningService service(temp.path() / "data", mailing_through(server.url()));

  ASSERT_EQ(start(service, "Ana@Example.com").status, 200);
  ASSERT_EQ(start(service, "nobody@example.com").status, 200);
  auto messages = server.messages();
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
  auto messages = server.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["login"], "mailer");
  EXPECT_EQ(messages[0]["password"], "s3cret pass");
  std::string output = output_of(service);
  EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;
}

void expect_no_sending(const Answer& started) {
  EXPECT_EQ(started.status, 503);
  EXPECT_EQ(started.body["error"], "We could not send the code. Try again in a minute.");
}

TEST(Mail, AMailTheServerRefusesGives503AndLeavesNoValidCode) {
  SmtpServer refusing(SmtpServer::Mode::refuse);
  TempDir temp;
  RunningService service(temp.path() / "data", mailing_through(refusing.url()));
  expect_no_sending(start(service, "ana@example.com"));
  // The server saw the whole message before it said no, so the code is known here.
  auto refused = refusing.messages();
  ASSERT_EQ(refused.size(), 1u);
  std::string code = code_in(refused[0]);
  ASSERT_FALSE(code.empty());
  EXPECT_EQ(verify(service, "ana@example.com", code).status, 401);
}

TEST(Mail, AServerThatIsNotThereGives503) {
  std::string nobody_listening = SmtpServer().url();
  TempDir temp;
  RunningService service(temp.path() / "data", mailing_through(nobody_listening));
  expect_no_sending(start(service, "ana@example.com"));
}

}  // namespace
