#include "mail_queue.h"

#include <signal.h>

#include <algorithm>
#include <iostream>

#include "context.h"

namespace korvane::service {
namespace {

void log_line(const std::string& text) { std::cerr << "korvane-service: " << text << std::endl; }

}  // namespace

QueuedMailer::QueuedMailer(const CodeMailer& mailer,
                           std::function<void(const CodeMail&)> undelivered, MailQueueLimits limits)
    : mailer_(mailer),
      undelivered_(std::move(undelivered)),
      limits_(limits),
      thread_([this] { run(); }) {}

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
    // The tester wants the newest code; the one it replaces was never seen, so it is no loss.
    auto waiting = std::find_if(mails_.begin(), mails_.end(),
                                [&](const CodeMail& queued) { return queued.to == mail.to; });
    if (waiting != mails_.end()) {
      *waiting = mail;
      return;
    }
    if (mails_.size() >= limits_.most_waiting) {
      log_line("the mail queue is full; a code for " + mail.to + " was not sent");
      return;
    }
    mails_.push_back(mail);
  }
  queued_.notify_one();
}

bool QueuedMailer::deliver(const CodeMail& mail) {
  for (int attempt = 1;; ++attempt) {
    try {
      mailer_.send(mail);
      return true;
    } catch (const MailNotSent& e) {
      log_line(std::string(e.what()) +
               (attempt == 1 ? "; trying once more" : "; its code is void"));
      if (attempt == 2) return false;
    }
    std::unique_lock lock(mutex_);
    if (queued_.wait_for(lock, limits_.retry_after, [this] { return stopping_; }) ||
        now_ms() >= mail.expires_at)
      return false;
  }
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
    if (now_ms() >= mail.expires_at) {
      log_line("a code for " + mail.to + " expired before it could be sent");
      continue;
    }
    if (deliver(mail)) continue;
    try {
      undelivered_(mail);
    } catch (const std::exception& failure) {
      log_line(failure.what());
    }
  }
}

}  // namespace korvane::service
