// The mail queue as a part, with a mail server the test controls: bounded, one retry, and no
// code sent once it has expired.
#include "mail_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "context.h"

using namespace korvane::service;

namespace {

// Holds its first mail until released; fails the first `failures` sends.
class HeldMailServer : public CodeMailer {
 public:
  // The count is how many leading sends throw MailNotSent; zero lets every send succeed.
  explicit HeldMailServer(int failures = 0) : failures_(failures) {}
  // Every call blocks on the one shared future, so only sends made before release() are held;
  // later ones pass straight through. The try is counted before the failure check, so a refused
  // send still counts as a try.
  void send(const CodeMail& mail) const override {
    in_flight_ = true;
    released_.wait();
    std::lock_guard lock(mutex_);
    ++tries_;
    if (failures_ > 0) {
      --failures_;
      throw MailNotSent("refused");
    }
    sent_.push_back(mail.to + " " + mail.code);
  }
  // A std::promise can be fulfilled once, so each server is released at most once.
  void release() { release_.set_value(); }
  // Polls every 5 ms until a send has started, which lets the test know the first mail has left
  // the queue's waiting list.
  void wait_until_in_flight() const {
    while (!in_flight_) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::vector<std::string> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  int tries() const {
    std::lock_guard lock(mutex_);
    return tries_;
  }

 private:
  std::promise<void> release_;
  // Declared after release_ because members are initialised in declaration order, and this one
  // reads the promise.
  std::shared_future<void> released_ = release_.get_future().share();
  // Mutable because send() is a const override that still records its calls.
  mutable std::atomic<bool> in_flight_ = false;
  mutable std::mutex mutex_;
  mutable int failures_;
  mutable int tries_ = 0;
  mutable std::vector<std::string> sent_;
};

// The expiry is absolute, now_ms() plus the lifetime, so a 50 ms mail is already stale after the
// test's 100 ms sleep.
CodeMail mail_to(const std::string& to, const std::string& code = "ABCDEFG",
                 std::int64_t lifetime_ms = 60'000) {
  return {to, code, now_ms() + lifetime_ms};
}

TEST(MailQueue, HoldsAtMostItsShareAndNothingThatHasExpired) {
  HeldMailServer server;
  std::atomic<int> undelivered = 0;
  {
    // With the first mail held in flight, the expiring and OLDCODE mails fill both waiting places,
    // the fourth is refused, and NEWCODE takes OLDCODE's place.
    QueuedMailer queue(server, [&](const CodeMail&) { ++undelivered; }, {.most_waiting = 2});
    queue.send(mail_to("first@example.com"));
    server.wait_until_in_flight();
    queue.send(mail_to("expiring@example.com", "ABCDEFG", 50));
    queue.send(mail_to("waiting@example.com", "OLDCODE"));
    queue.send(mail_to("one-too-many@example.com"));        // the queue holds two already
    queue.send(mail_to("waiting@example.com", "NEWCODE"));  // replaces, so it fits
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.release();
  }
  // The queue is destroyed before these checks, yet the held mails are expected to have reached
  // the server, and the refused and expired ones are not expected to reach the undelivered
  // callback.
  EXPECT_EQ(server.sent(),
            (std::vector<std::string>{"first@example.com ABCDEFG", "waiting@example.com NEWCODE"}));
  EXPECT_EQ(undelivered, 0);
}

TEST(MailQueue, AFailedSendIsTriedOnceMoreThenItsCodeForgotten) {
  struct Case {
    int failures;
    int tries, delivered, undelivered;
  };
  // With one failure, the retry delivers (2 tries, 1 sent); with two, the retry fails too, so
  // there is no third try and the callback fires once.
  for (auto c : {Case{1, 2, 1, 0}, Case{2, 2, 0, 1}}) {
    HeldMailServer server(c.failures);
    std::atomic<int> undelivered = 0;
    {
      QueuedMailer queue(server, [&](const CodeMail&) { ++undelivered; },
                         {.retry_after = std::chrono::milliseconds(10)});
      queue.send(mail_to("ana@example.com"));
      server.release();
      // Waits at most 200 × 10 ms, 2 s, and stops as soon as the expected number of tries is
      // reached.
      for (int i = 0; i < 200 && server.tries() < c.tries; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The queue's scope has closed by now, so an extra try made during its shutdown would also
    // show here.
    EXPECT_EQ(server.tries(), c.tries) << c.failures << " failures";
    EXPECT_EQ(static_cast<int>(server.sent().size()), c.delivered) << c.failures << " failures";
    EXPECT_EQ(undelivered, c.undelivered) << c.failures << " failures";
  }
}

}  // namespace
