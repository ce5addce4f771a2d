#pragma once
// A real SMTP server (aiosmtpd) on a free loopback port that journals every message it gets.
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "running_service.h"

namespace korvane::testing {

class SmtpServer {
 public:
  enum class Mode { accept, refuse, slow };
  explicit SmtpServer(Mode mode = Mode::accept);
  ~SmtpServer();
  SmtpServer(const SmtpServer&) = delete;
  SmtpServer& operator=(const SmtpServer&) = delete;

  // smtp://127.0.0.1:N
  const std::string& url() const { return url_; }
  // Every message that reached the end of DATA, in order: mail_from, rcpt_tos, from, to,
  // subject, content_type, body, login and password (null without AUTH), accepted.
  std::vector<json> messages() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string url_;
};

// Sets an environment variable for the life of the object; processes started meanwhile
// inherit it.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value);
  ~ScopedVariable();
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

}  // namespace korvane::testing
