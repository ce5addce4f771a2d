#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace korvane {
namespace {

// Functions that log what ran and give back what the test chose.
struct Recorded {
  std::vector<std::string> ran;
  std::string url;
  CommandResult next = std::monostate{};

  CommandFunctions functions() {
    auto status = [this] {
      return std::holds_alternative<Error>(next) ? Status(std::get<Error>(next)) : success();
    };
    auto bytes = [this]() -> Result<Bytes> {
      if (auto* e = std::get_if<Error>(&next)) return *e;
      return std::get<Bytes>(next);
    };
    auto value = [this]() -> Result<nlohmann::json> {
      if (auto* e = std::get_if<Error>(&next)) return *e;
      return std::get<nlohmann::json>(next);
    };
    return {
        .open_site =
            [this, status](Shell&, const std::string& u) {
              ran.push_back("open_site");
              url = u;
              return status();
            },
        .screenshot =
            [this, bytes](Shell&) {
              ran.push_back("screenshot");
              return bytes();
            },
        .start_recording =
            [this, status] {
              ran.push_back("start_recording");
              return status();
            },
        .stop_recording =
            [this, bytes] {
              ran.push_back("stop_recording");
              return bytes();
            },
        .pause_recording =
            [this, status] {
              ran.push_back("pause_recording");
              return status();
            },
        .resume_recording =
            [this, status] {
              ran.push_back("resume_recording");
              return status();
            },
        .site_activity =
            [this, value](Shell&) {
              ran.push_back("site_activity");
              return value();
            },
    };
  }
};

struct Outcome {
  bool handled = false;
  std::vector<CommandResult> replies;
};

class DispatcherTest : public ::testing::Test {
 protected:
  Outcome call(const std::string& command, nlohmann::json arguments = nlohmann::json::object()) {
    Outcome outcome;
    auto dispatch = make_dispatcher(recorded.functions());
    outcome.handled =
        dispatch(BridgeCall{command, std::move(arguments),
                            [&](CommandResult r) { outcome.replies.push_back(std::move(r)); }},
                 shell);
    return outcome;
  }

  Recorded recorded;
  testing::FakeShell shell;
};

TEST_F(DispatcherTest, OnlyTheExactNamesAreCommands) {
  const std::string names[] = {"Open_site",
                               "open-site",
                               "OPEN_SITE",
                               "screenshot ",
                               " screenshot",
                               "Screenshot",
                               "start-recording",
                               "stop_recording\n",
                               "",
                               "stop_recordings",
                               "site-activity",
                               "Site_activity",
                               std::string("open_site\0", 10)};
  for (const auto& name : names) {
    auto outcome = call(name, {{"url", "https://example.com/"}});
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_TRUE(outcome.replies.empty()) << name;
  }
  EXPECT_TRUE(recorded.ran.empty());
}

TEST_F(DispatcherTest, EachCommandRunsItsFunctionAndRepliesOnce) {
  const std::pair<std::string, CommandResult> cases[] = {
      {"open_site", std::monostate{}},
      {"screenshot", Bytes{1, 2}},
      {"start_recording", std::monostate{}},
      {"stop_recording", Bytes{3}},
      {"pause_recording", std::monostate{}},
      {"resume_recording", Error{"Nothing is being recorded"}},
      {"site_activity", nlohmann::json::array()}};
  for (const auto& [name, result] : cases) {
    recorded.next = result;
    auto outcome = call(name, {{"url", "https://example.com/"}});
    EXPECT_TRUE(outcome.handled) << name;
    ASSERT_EQ(outcome.replies.size(), 1u) << name;
    EXPECT_EQ(outcome.replies[0].index(), result.index()) << name;
  }
  EXPECT_EQ(recorded.ran, (std::vector<std::string>{"open_site", "screenshot", "start_recording",
                                                    "stop_recording", "pause_recording",
                                                    "resume_recording", "site_activity"}));
  EXPECT_EQ(recorded.url, "https://example.com/");
}

TEST_F(DispatcherTest, BytesAndErrorTextsPassUnchanged) {
  Bytes movie(70000);
  for (std::size_t i = 0; i < movie.size(); ++i) movie[i] = std::uint8_t(i * 7);
  recorded.next = movie;
  auto outcome = call("stop_recording");
  EXPECT_EQ(std::get<Bytes>(outcome.replies.at(0)), movie);

  recorded.next = Error{"Nothing is being recorded"};
  outcome = call("stop_recording");
  EXPECT_EQ(std::get<Error>(outcome.replies.at(0)).text, "Nothing is being recorded");
}

TEST_F(DispatcherTest, OpenSiteNeedsUrlAsAText) {
  for (auto arguments :
       {nlohmann::json::object(), nlohmann::json{{"url", nullptr}}, nlohmann::json{{"url", 5}},
        nlohmann::json{{"url", true}}, nlohmann::json{{"url", {"https://a.test/"}}},
        nlohmann::json{{"URL", "https://a.test/"}}}) {
    auto outcome = call("open_site", arguments);
    EXPECT_TRUE(outcome.handled);
    ASSERT_EQ(outcome.replies.size(), 1u);
    const auto& text = std::get<Error>(outcome.replies[0]).text;
    EXPECT_NE(text.find("url"), std::string::npos) << text;
    EXPECT_NE(text.find("open_site"), std::string::npos) << text;
  }
  EXPECT_TRUE(recorded.ran.empty());
  EXPECT_TRUE(shell.calls.empty());
}

TEST_F(DispatcherTest, KeysACommandDoesNotReadAreIgnored) {
  recorded.next = Bytes{9};
  auto outcome = call("screenshot", {{"url", 1}, {"extra", {1, 2}}});
  EXPECT_EQ(std::get<Bytes>(outcome.replies.at(0)), Bytes{9});
  recorded.next = std::monostate{};
  outcome = call("open_site", {{"url", ""}, {"other", nullptr}});
  EXPECT_TRUE(std::holds_alternative<std::monostate>(outcome.replies.at(0)));
  EXPECT_EQ(recorded.url, "");
}

}  // namespace
}  // namespace korvane
