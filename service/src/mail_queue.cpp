#include "mail_queue.h"

#include <signal.h>

#include <iostream>

namespace korvane::service {

QueuedMailer::QueuedMailer(const CodeMailer& mailer,
                           std::function<void(const CodeMail&)> undelivered)
    : mailer_(mailer), undelivered_(std::move(undelivered)), thread_([this] { run(); }) {}

QueuedMailer::~QueuedMailer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  queued_.notify_one();
  thread_.join();
}

void QueuedMailer::send(const CodeMail& mail) const {
  {
    std::lock_guard lock(mutex_);
    mails_.push_back(mail);
  }
  queued_.notify_one();
}

void QueuedMailer::run() {
  // SIGINT and SIGTERM stop the server from a thread that waits for them; this one must never
  // take them, or they would end the process at once.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  for (;;) {
    std::unique_lock lock(mutex_);
    queued_.wait(lock, [this] { return stopping_ || !mails_.empty(); });
    if (mails_.empty()) return;
    CodeMail mail = std::move(mails_.front());
    mails_.pop_front();
    lock.unlock();
    try {
      mailer_.send(mail);
    } catch (const MailNotSent& e) {
      std::cerr << "korvane-service: " << e.what() << std::endl;
      try {
        undelivered_(mail);
      } catch (const std::exception& failure) {
        std::cerr << "korvane-service: " << failure.what() << std::endl;
      }
    }
  }
}

}  // namespace korvane::service
