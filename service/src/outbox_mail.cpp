/*
 * Appends each code mail as one JSON line to the outbox file, created readable by its owner only,
 * and echoes that line to standard output only once all of it is written.
 */
#include <fcntl.h>
#include <unistd.h>

#include <iostream>
#include <nlohmann/json.hpp>

#include "context.h"
#include "mail.h"

namespace korvane::service {

void OutboxMailer::send(const CodeMail& mail) const {
  std::string line =
      nlohmann::json{{"to", mail.to}, {"code", mail.code}, {"sent_at", iso_time(now_ms())}}.dump() +
      "\n";
  int fd = ::open(outbox_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // A short write counts as failure, so the caller gets MailNotSent rather than a half-written
  // line passing as sent.
  bool written =
      fd >= 0 && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (fd >= 0) ::close(fd);
  if (!written) throw MailNotSent("could not write to " + outbox_.string());
  std::cout << line << std::flush;
}

}  // namespace korvane::service
