/*
 * Drives a BridgeGate over a fake shell whose configuration grants the "main" window the default
 * operations, and collects every reply each call gets. The tests show the gate checking the
 * caller's window, page and request origin before a registered command is offered the call. They
 * also show it answering bad arguments and unknown names itself, delivering one reply per call,
 * and holding a call that arrives while another runs. The "shell:" operations are answered without
 * reaching the registered handler. `reached` records every command the handler was offered, so an
 * empty list shows that a call stopped at the gate.
 */
#include "shell/bridge_gate.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_shell.h"
#include "shell/app_config.h"

namespace korvane {
namespace {

using testing::FakeShell;

// What one call got back: each reply it was sent, in order.
struct Replies {
  // Collects every reply in order. error_text and value return the one Error or JSON, or a
  // placeholder string otherwise, so a call answered zero times or twice fails the comparison.
  std::vector<CommandResult> got;
  std::string error_text() const {
    return got.size() == 1 && std::holds_alternative<Error>(got[0]) ? std::get<Error>(got[0]).text
                                                                    : "(no single error)";
  }
  nlohmann::json value() const {
    return got.size() == 1 && std::holds_alternative<nlohmann::json>(got[0])
               ? std::get<nlohmann::json>(got[0])
               : nlohmann::json("(no single value)");
  }
};

// The defaults are an accepted caller: the granted "main" window, on the app's page and origin.
// Each refused case changes one field.
struct Sender {
  std::optional<std::string> window = "main";
  std::string page = "korvane://app/index.html";
  std::string origin = "korvane://app";
};

class BridgeGateTest : public ::testing::Test {
 protected:
  BridgeGateTest() {
    config.identity = {.product_name = "Korvane", .version = {1, 2, 3}, .identifier = "id"};
    config.grant = {.windows = {"main"}, .default_operations = true};
    shell.add_window("main");
    shell.window("main")->title = "Korvane";
    shell.add_window("site");
    shell.window("site")->title = "Site under test";
    // The gate keeps a pointer to the fixture's config, so an edit to `config` made later in a
    // test applies to the next call.
    gate.use_config(&config);
    // The handler records the name before looking it up. It returns false for any name absent from
    // `commands`, which leaves the answer to the gate.
    gate.register_commands([this](BridgeCall call, Shell&) {
      reached.push_back(call.command);
      auto found = commands.find(call.command);
      if (found == commands.end()) return false;
      found->second(std::move(call));
      return true;
    });
  }

  void send(const std::string& command, Replies& replies, Sender sender = {},
            nlohmann::json arguments = nlohmann::json::object()) {
    // The reply callback holds `replies` by reference, and a queued call may answer after receive
    // returns. Each Replies must therefore live until the test ends.
    gate.receive(IncomingCall{
        .command = command,
        .arguments = std::move(arguments),
        .sender_window = sender.window,
        .sender_page = sender.page,
        .request_origin = sender.origin,
        .reply = [&replies](CommandResult result) { replies.got.push_back(std::move(result)); },
    });
  }

  FakeShell shell;
  AppConfig config;
  // Declared after `shell` and `config`, so both are built before the gate, since members are
  // initialised in declaration order.
  BridgeGate gate{shell};
  // "echo" replies with its own arguments, so an accepted call shows exactly what arrived.
  std::map<std::string, std::function<void(BridgeCall)>> commands = {
      {"echo", [](BridgeCall call) { call.reply(call.arguments); }},
  };
  std::vector<std::string> reached;
};

TEST_F(BridgeGateTest, OnlyTheGrantedWindowsOwnPageMayCall) {
  struct Case {
    const char* what;
    Sender sender;
  };
  const Case refused[] = {
      {"a view that is none of our windows", {.window = std::nullopt}},
      {"a window the grant does not name", {.window = "site"}},
      {"a page off the app's origin", {.page = "https://example.com/"}},
      {"the origin's name without a path", {.page = "korvane://app"}},
      {"a longer host that starts alike", {.page = "korvane://application/index.html"}},
      {"a request from another origin", {.origin = "https://example.com"}},
      {"a request with no origin", {.origin = ""}},
      {"an opaque origin", {.origin = "null"}},
  };
  for (const auto& c : refused) {
    Replies replies;
    send("echo", replies, c.sender);
    EXPECT_EQ(replies.error_text(), "Only Korvane's own page may call echo") << c.what;
  }
  // No refused call reached the handler.
  EXPECT_TRUE(reached.empty());

  Replies accepted;
  send("echo", accepted, {}, {{"a", 1}});
  EXPECT_EQ(accepted.value(), (nlohmann::json{{"a", 1}}));
}

TEST_F(BridgeGateTest, NothingIsAcceptedWithoutAConfiguration) {
  // With no configuration every caller is refused, with the same message as a wrong caller.
  gate.use_config(nullptr);
  Replies replies;
  send("echo", replies);
  EXPECT_EQ(replies.error_text(), "Only Korvane's own page may call echo");
  EXPECT_TRUE(reached.empty());
}

TEST_F(BridgeGateTest, BadCallsGetTheirOwnAnswers) {
  Replies not_an_object, unknown;
  send("echo", not_an_object, {}, nlohmann::json::array());
  send("nothing_like_it", unknown);
  EXPECT_EQ(not_an_object.error_text(), "The arguments of echo must be an object");
  EXPECT_EQ(unknown.error_text(), "There is no command named nothing_like_it");

  // This gate was never given commands to run, so even a well-formed call is answered "not ready".
  BridgeGate unready{shell};
  unready.use_config(&config);
  Replies early;
  unready.receive({.command = "echo",
                   .arguments = nlohmann::json::object(),
                   .sender_window = "main",
                   .sender_page = "korvane://app/",
                   .request_origin = "korvane://app",
                   .reply = [&](CommandResult r) { early.got.push_back(std::move(r)); }});
  EXPECT_EQ(early.error_text(), "Korvane's commands are not ready");
}

TEST_F(BridgeGateTest, EveryCallIsAnsweredExactlyOnce) {
  // "drop" never replies, and the gate sends the error in its place. Of the two replies from
  // "twice" only the first is delivered.
  commands["drop"] = [](BridgeCall) {};
  commands["twice"] = [](BridgeCall call) {
    call.reply(nlohmann::json("first"));
    call.reply(nlohmann::json("second"));
  };
  Replies dropped, twice;
  send("drop", dropped);
  send("twice", twice);
  EXPECT_EQ(dropped.error_text(), "The call was dropped without an answer");
  ASSERT_EQ(twice.got.size(), 1u);
  EXPECT_EQ(twice.value(), "first");
}

// A command that waits for the screen runs the event loop, and the loop may deliver the next
// call right then: it must wait until the running one has been answered.
TEST_F(BridgeGateTest, ACallThatArrivesDuringAnotherWaitsForIt) {
  std::vector<std::string> order;
  Replies inner;
  // "inner" is sent from inside the outer handler and is held back. `order` shows it running only
  // after "outer" has replied, yet before send("outer") returns.
  commands["outer"] = [&](BridgeCall call) {
    order.push_back("outer starts");
    send("inner", inner);
    order.push_back("outer replies");
    call.reply(std::monostate{});
  };
  commands["inner"] = [&](BridgeCall call) {
    order.push_back("inner runs");
    call.reply(std::monostate{});
  };
  Replies outer;
  send("outer", outer);
  EXPECT_EQ(order, (std::vector<std::string>{"outer starts", "outer replies", "inner runs"}));
  EXPECT_EQ(outer.got.size(), 1u);
  EXPECT_EQ(inner.got.size(), 1u);

  // The queue is drained, so the next call runs at once again.
  Replies later;
  send("inner", later);
  EXPECT_EQ(order.back(), "inner runs");
  EXPECT_EQ(later.got.size(), 1u);
}

TEST_F(BridgeGateTest, TheShellsOwnOperationsAnswerWhatTheyRead) {
  Replies name, version, own_title, site_title, missing, not_text;
  // Without "label" the title read is the caller's own window; with "label" it is the named one. A
  // missing window and a label that is not a string get the same error. None of these calls
  // reaches the handler.
  send("shell:app_name", name);
  send("shell:app_version", version);
  send("shell:window_title", own_title);
  send("shell:window_title", site_title, {}, {{"label", "site"}});
  send("shell:window_title", missing, {}, {{"label", "gone"}});
  send("shell:window_title", not_text, {}, {{"label", 7}});
  EXPECT_EQ(name.value(), "Korvane");
  EXPECT_EQ(version.value(), "1.2.3");
  EXPECT_EQ(own_title.value(), "Korvane");
  EXPECT_EQ(site_title.value(), "Site under test");
  EXPECT_EQ(missing.error_text(), "shell:window_title names no open window");
  EXPECT_EQ(not_text.error_text(), "shell:window_title names no open window");
  EXPECT_TRUE(reached.empty());

  // Withdrawing the default operations refuses every "shell:" call, reads as well as copy_text,
  // and the clipboard is left untouched.
  config.grant.default_operations = false;
  Replies refused;
  send("shell:copy_text", refused, {}, {{"text", "not granted"}});
  EXPECT_EQ(refused.error_text(), "The shell's operations are not granted");
  EXPECT_EQ(shell.clipboard, "");
  refused.got.clear();
  send("shell:app_name", refused);
  EXPECT_EQ(refused.error_text(), "The shell's operations are not granted");
}

// A bug report names where it was found: the screen is the site window's, else the caller's;
// the site's address and its page's size in CSS pixels, while a site window is open.
TEST_F(BridgeGateTest, TheEnvironmentNamesTheAppTheEngineTheSitesScreenAndTheSite) {
  // The site window's physical 1801 x 1600 at scale 2 is 900.5 x 800 CSS pixels, reported as 901 x
  // 800.
  shell.window("site")->screen = ScreenInfo{.width = 2880, .height = 1800, .scale_factor = 2};
  shell.window("site")->url = "https://user:pw@shop.test/pay?card=4111#step";
  shell.window("site")->physical_inner_size = PhysicalSize{1801, 1600};
  shell.window("site")->scale_factor = 2;
  shell.window("main")->screen = ScreenInfo{.width = 1280, .height = 720};
  Replies on_site_screen, on_own_screen, without_screen;
  send("shell:environment", on_site_screen);
  shell.close_window("site");
  // With the site window closed, the screen is the caller's. Its ScreenInfo sets no scale and
  // reports 1.0, and "site" becomes null. With no screen at all, "screen" is null.
  send("shell:environment", on_own_screen);
  shell.window("main")->screen.reset();
  send("shell:environment", without_screen);
  EXPECT_EQ(on_site_screen.value(),
            (nlohmann::json{{"version", "1.2.3"},
                            {"engine", "FakeEngine 1.0"},
                            {"screen", {{"width", 2880}, {"height", 1800}, {"scale", 2.0}}},
                            {"site",
                             {{"address", "https://shop.test/pay"},
                              {"width", 901},
                              {"height", 800},
                              {"scale", 2.0}}}}));
  EXPECT_EQ(on_own_screen.value()["screen"],
            (nlohmann::json{{"width", 1280}, {"height", 720}, {"scale", 1.0}}));
  EXPECT_EQ(on_own_screen.value()["site"], nullptr);
  EXPECT_EQ(without_screen.value()["screen"], nullptr);
}

TEST_F(BridgeGateTest, CopyTextPutsTheTextOnTheClipboardOrSaysWhyNot) {
  Replies copied, no_text, not_text, failed;
  send("shell:copy_text", copied, {}, {{"text", "## Pay\n\nThe total shows NaN"}});
  // A successful copy replies with an empty value, not JSON.
  EXPECT_TRUE(copied.got.size() == 1 && std::holds_alternative<std::monostate>(copied.got[0]));
  EXPECT_EQ(shell.clipboard, "## Pay\n\nThe total shows NaN");
  send("shell:copy_text", no_text);
  send("shell:copy_text", not_text, {}, {{"text", 7}});
  EXPECT_EQ(no_text.error_text(), "shell:copy_text needs the text to copy");
  EXPECT_EQ(not_text.error_text(), "shell:copy_text needs the text to copy");
  // A failure injected into the fake shell is passed to the page with its text unchanged.
  shell.failures["copy_text"] = "There is no display to copy to";
  send("shell:copy_text", failed, {}, {{"text", "lost"}});
  EXPECT_EQ(failed.error_text(), "There is no display to copy to");
  // The page's own call only: the site's page never reaches the clipboard.
  Replies from_site;
  send("shell:copy_text", from_site, {.window = "site", .page = "http://shop.test/"},
       {{"text", "planted"}});
  EXPECT_EQ(from_site.error_text(), "Only Korvane's own page may call shell:copy_text");
  EXPECT_EQ(shell.clipboard, "## Pay\n\nThe total shows NaN");
}

}  // namespace
}  // namespace korvane
