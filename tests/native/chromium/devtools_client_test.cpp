/*
 * Runs DevtoolsClient against a Unix socket pair whose other end is served by FakeBrowser on its
 * own thread. Each test gives FakeBrowser a script that turns every NUL-ended JSON message it
 * reads into pieces of bytes to write back, one write per piece with 5 ms between them. This lets
 * a reply arrive torn, batched with other messages, out of order, or not at all. The tests check
 * that answers are matched by id, that events reach on_event in arrival order, and that error
 * replies, a closed pipe and timeouts become error texts. They also check that an event handler
 * may make a call of its own.
 */
#include "chromium/devtools_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace korvane::chromium {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The browser's end of the pipe: a thread that reads each NUL-ended message and answers with
// whatever pieces of bytes the test's script gives for it, as the browser writes them.
class FakeBrowser {
 public:
  using Script = std::function<std::vector<std::string>(const json& message)>;

  // socketpair gives two connected, two-way ends. The client takes ends[0] and a dup of it as its
  // two descriptors, and the serving thread starts only once client_ exists.
  explicit FakeBrowser(Script script) : script_(std::move(script)) {
    int ends[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    mine_ = ends[1];
    client_ = std::make_unique<DevtoolsClient>(ends[0], dup(ends[0]));
    thread_ = std::thread([this] { serve(); });
  }
  ~FakeBrowser() {
    // Shutting down wakes the read blocked in serve so that join can return.
    hang_up();
    thread_.join();
  }

  DevtoolsClient& client() { return *client_; }
  std::vector<json> received() {
    // received_ is filled on the serving thread, so it is copied under the same lock.
    std::lock_guard lock(mutex_);
    return received_;
  }
  // shutdown, not close: the blocked read returns 0 and the client sees end of stream, while the
  // descriptor stays valid for serve to close.
  void hang_up() { shutdown(mine_, SHUT_RDWR); }

 private:
  void serve() {
    std::string unread;
    char buffer[4096];
    for (;;) {
      const ssize_t got = read(mine_, buffer, sizeof buffer);
      if (got <= 0) break;
      unread.append(buffer, std::size_t(got));
      std::size_t end;
      // One read may bring several messages or part of one. Each complete one is parsed and
      // erased, and a partial tail waits for the next read: "{a}\0{b" yields {a} and keeps "{b".
      while ((end = unread.find('\0')) != std::string::npos) {
        const json message = json::parse(unread.substr(0, end));
        unread.erase(0, end + 1);
        {
          std::lock_guard lock(mutex_);
          received_.push_back(message);
        }
        for (const std::string& piece : script_(message)) {
          if (piece.empty()) {  // the browser goes away
            hang_up();
            close(mine_);
            return;
          }
          (void)!write(mine_, piece.data(), piece.size());
          // The pause makes each piece likely to reach the client in a read of its own.
          std::this_thread::sleep_for(5ms);
        }
      }
    }
    close(mine_);
  }

  Script script_;
  int mine_ = -1;
  std::unique_ptr<DevtoolsClient> client_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<json> received_;
};

std::string framed(const json& message) { return message.dump() + std::string(1, '\0'); }

// The id is copied from the call, so the client can match the answer to it.
std::string answer(const json& message, json result) {
  return framed({{"id", message["id"]}, {"result", std::move(result)}});
}

TEST(DevtoolsClient, AnswersACallAndHandsOnTheEventsThatCameBeforeItsAnswer) {
  FakeBrowser browser([](const json& message) -> std::vector<std::string> {
    const std::string reply = answer(message, {{"product", "Chrome/156.0"}});
    const std::string event =
        framed({{"method", "Target.targetCreated"}, {"params", {{"targetId", "T1"}}}});
    // The answer torn into three writes, the event whole before it.
    return {event, reply.substr(0, 5), reply.substr(5, 10), reply.substr(15)};
  });
  std::vector<DevtoolsEvent> events;
  browser.client().on_event([&](const DevtoolsEvent& event) { events.push_back(event); });

  auto version = browser.client().call("Browser.getVersion");
  ASSERT_TRUE(version) << version.error().text;
  EXPECT_EQ(version.value()["product"], "Chrome/156.0");
  // The event came before the answer, yet its handler has run by the time call returns: call hands
  // on events it reads while waiting.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].method, "Target.targetCreated");
  EXPECT_EQ(events[0].params["targetId"], "T1");
  // An event without sessionId gets an empty session.
  EXPECT_EQ(events[0].session, "");
}

TEST(DevtoolsClient, SendsEachCallWithItsOwnIdParamsAndSession) {
  FakeBrowser browser([](const json& message) -> std::vector<std::string> {
    return {answer(message, json::object())};
  });
  ASSERT_TRUE(browser.client().call("Page.navigate", {{"url", "http://a.test/"}}, "S9"));
  ASSERT_TRUE(browser.client().call("Browser.getVersion"));
  const auto sent = browser.received();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["method"], "Page.navigate");
  EXPECT_EQ(sent[0]["params"]["url"], "http://a.test/");
  EXPECT_EQ(sent[0]["sessionId"], "S9");
  // Without a session no sessionId key is sent, and missing params go out as an empty object.
  EXPECT_FALSE(sent[1].contains("sessionId"));
  EXPECT_EQ(sent[1]["params"], json::object());
  EXPECT_NE(sent[0]["id"], sent[1]["id"]);
}

TEST(DevtoolsClient, ManyMessagesInOneWriteAndRubbishBetweenThem) {
  FakeBrowser browser([](const json& message) -> std::vector<std::string> {
    // In one write come an event with a session, a NUL-ended non-JSON text, a JSON array, an event
    // whose sessionId is a number, and an answer for id 999. Only the two events reach the
    // handler, and the numeric session becomes empty. The rest is dropped without failing the
    // call.
    std::string all = framed({{"method", "A"}, {"params", {{"n", 1}}}, {"sessionId", "S1"}});
    all += std::string("not json") + '\0' + "[1,2]" + '\0';
    all += framed({{"method", "B"}, {"sessionId", 42}});
    all += framed({{"id", 999}, {"result", {}}});  // an answer nobody waits for
    all += answer(message, {{"ok", true}});
    return {all};
  });
  std::vector<std::string> methods;
  browser.client().on_event(
      [&](const DevtoolsEvent& event) { methods.push_back(event.method + "@" + event.session); });
  auto result = browser.client().call("X.y");
  ASSERT_TRUE(result) << result.error().text;
  EXPECT_EQ(result.value()["ok"], true);
  EXPECT_EQ(methods, (std::vector<std::string>{"A@S1", "B@"}));
}

TEST(DevtoolsClient, TheBrowsersRefusalIsTheErrorText) {
  FakeBrowser browser([](const json& message) -> std::vector<std::string> {
    return {framed({{"id", message["id"]},
                    {"error", {{"code", -32000}, {"message", "No target with given id found"}}}})};
  });
  auto result = browser.client().call("Target.attachToTarget", {{"targetId", "nope"}});
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "No target with given id found");
  // A refusal is an error for this call only; the pipe stays usable.
  EXPECT_TRUE(browser.client().connected());
}

TEST(DevtoolsClient, ABrowserThatGoesFailsTheCallAndEveryLaterOne) {
  // The script's single empty piece makes FakeBrowser hang up on the first message.
  FakeBrowser browser([](const json&) -> std::vector<std::string> { return {""}; });
  auto result = browser.client().call("Browser.getVersion");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Chromium has gone");
  EXPECT_FALSE(browser.client().connected());
  // Once disconnected, read_available reports false and every later call fails at once.
  EXPECT_FALSE(browser.client().read_available());
  auto later = browser.client().call("Browser.getVersion");
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error().text, "Chromium has gone");
}

TEST(DevtoolsClient, ACallWithoutAnAnswerGivesUpAtItsLimit) {
  FakeBrowser browser([](const json&) -> std::vector<std::string> { return {}; });
  const auto began = std::chrono::steady_clock::now();
  // The fourth argument is the time limit, and the error text names the method.
  auto result = browser.client().call("Page.captureScreenshot", json::object(), {}, 200ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "Chromium did not answer Page.captureScreenshot in time");
  EXPECT_GE(std::chrono::steady_clock::now() - began, 200ms);
  // A timeout does not disconnect the client.
  EXPECT_TRUE(browser.client().connected());
}

// A page that waits for the debugger on attaching is released from the event's handler, while
// the call that made it attach still waits for its own answer.
TEST(DevtoolsClient, AnEventHandlerMayCallWhileAnotherCallWaits) {
  FakeBrowser browser([](const json& message) -> std::vector<std::string> {
    if (message["method"] == "Target.setAutoAttach")
      return {framed({{"method", "Target.attachedToTarget"}, {"params", {{"sessionId", "S1"}}}})};
    if (message["method"] == "Runtime.runIfWaitingForDebugger")
      // The inner call's answer, then the outer one's (whose id is one less).
      return {answer(message, json::object()),
              framed({{"id", message["id"].get<int>() - 1}, {"result", {{"outer", true}}}})};
    return {};
  });
  bool released = false;
  browser.client().on_event([&](const DevtoolsEvent& event) {
    // This nested call runs inside the outer call's wait; the answers come inner first, so the
    // outer call must stay pending until its own id arrives.
    released = bool(browser.client().call("Runtime.runIfWaitingForDebugger", json::object(),
                                          event.params["sessionId"].get<std::string>()));
  });
  auto outer = browser.client().call("Target.setAutoAttach", {{"autoAttach", true}});
  ASSERT_TRUE(outer) << outer.error().text;
  EXPECT_EQ(outer.value()["outer"], true);
  EXPECT_TRUE(released);
}

TEST(DevtoolsClient, EventsWithoutACallArriveThroughReadAvailable) {
  FakeBrowser browser([](const json& message) -> std::vector<std::string> {
    return {framed({{"method", "Page.loadEventFired"}}), answer(message, json::object())};
  });
  int events = 0;
  browser.client().on_event([&](const DevtoolsEvent&) { ++events; });
  // post sends without waiting; the event and the unawaited answer are then read only through
  // read_available, and only the event is counted.
  ASSERT_TRUE(browser.client().post("Page.enable"));
  for (int tries = 0; tries < 200 && events == 0; ++tries) {
    EXPECT_TRUE(browser.client().read_available());
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(events, 1);
}

}  // namespace
}  // namespace korvane::chromium
