#pragma once
// The ways a log-in code leaves the service: the outbox file, for tests and the demo, or real
// e-mail through an SMTP server, for a team that hosts the service.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace korvane::service {

struct CodeMail {
  std::string to;
  std::string code;
  std::int64_t expires_at;  // ms since the epoch
};

// The mail could not be handed on; the sentence is for the operator's log.
struct MailNotSent : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class CodeMailer {
 public:
  virtual ~CodeMailer() = default;
  // Returns once the mail is handed on; throws MailNotSent otherwise. Called from one thread at
  // a time.
  virtual void send(const CodeMail& mail) const = 0;
};

// Appends one JSON line per mail to the outbox file and echoes it on standard output.
class OutboxMailer : public CodeMailer {
 public:
  explicit OutboxMailer(std::filesystem::path outbox) : outbox_(std::move(outbox)) {}
  void send(const CodeMail& mail) const override;

 private:
  std::filesystem::path outbox_;
};

struct SmtpSettings {
  std::string url;  // smtp://host:port or smtps://host:port
  std::string from;
  std::string user;  // empty: no AUTH
  std::string password;
};

// Sends each code as a plain-text e-mail through libcurl.
class SmtpMailer : public CodeMailer {
 public:
  explicit SmtpMailer(SmtpSettings settings);
  ~SmtpMailer() override;
  SmtpMailer(const SmtpMailer&) = delete;
  SmtpMailer& operator=(const SmtpMailer&) = delete;
  void send(const CodeMail& mail) const override;

 private:
  SmtpSettings settings_;
};

}  // namespace korvane::service
