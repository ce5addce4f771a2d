#pragma once
// Log-in mails sent from a thread of their own. A start answers at once, whatever the mail server
// does, so one for a known address takes as long as one for an unknown address, and answers the
// same when the mail server is slow or down.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "mail.h"

namespace korvane::service {

class QueuedMailer : public CodeMailer {
 public:
  // `undelivered` hears, on the queue's thread, of each mail that `mailer` could not hand on.
  QueuedMailer(const CodeMailer& mailer, std::function<void(const CodeMail&)> undelivered);
  // Sends what is queued, then ends.
  ~QueuedMailer() override;
  QueuedMailer(const QueuedMailer&) = delete;
  QueuedMailer& operator=(const QueuedMailer&) = delete;

  // Queues the mail and returns; never throws MailNotSent.
  void send(const CodeMail& mail) const override;

 private:
  void run();

  const CodeMailer& mailer_;
  std::function<void(const CodeMail&)> undelivered_;
  mutable std::mutex mutex_;
  mutable std::condition_variable queued_;
  mutable std::deque<CodeMail> mails_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace korvane::service
