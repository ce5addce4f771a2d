#pragma once
// Log-in mails sent from a thread of their own. A start answers at once, whatever the mail server
// does, so one for a known address takes as long as one for an unknown address, and answers the
// same when the mail server is slow or down. The queue holds at most one mail per address (a newer
// code replaces the one waiting) and a bounded number in all, so a flood of starts cannot delay a
// tester's code past its expiry.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "mail.h"

namespace korvane::service {

struct MailQueueLimits {
  std::size_t most_waiting = 1000;  // mails waiting in all; one more is dropped, with a log line
  std::chrono::milliseconds retry_after{1000};  // pause before the one retry of a failed send
};

class QueuedMailer : public CodeMailer {
 public:
  // `undelivered` hears, on the queue's thread, of each mail that `mailer` could not hand on.
  QueuedMailer(const CodeMailer& mailer, std::function<void(const CodeMail&)> undelivered,
               MailQueueLimits limits = {});
  // Sends what is queued, then ends.
  ~QueuedMailer() override;
  QueuedMailer(const QueuedMailer&) = delete;
  QueuedMailer& operator=(const QueuedMailer&) = delete;

  // Queues the mail and returns; never throws MailNotSent.
  void send(const CodeMail& mail) const override;

 private:
  void run();
  // Sends the mail, once more after a pause if it fails; false if both fail.
  bool deliver(const CodeMail& mail);

  const CodeMailer& mailer_;
  std::function<void(const CodeMail&)> undelivered_;
  MailQueueLimits limits_;
  mutable std::mutex mutex_;
  mutable std::condition_variable queued_;
  mutable std::deque<CodeMail> mails_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace korvane::service
