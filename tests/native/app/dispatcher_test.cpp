/*
 * Checks make_dispatcher, which turns a bridge call (command name, JSON arguments, reply callback)
 * into one run of the matching function from a CommandFunctions table. Recorded supplies that
 * table as stubs that log their name and last text argument and answer from a result the test
 * chooses, so each test sees which function ran, with what, and what reached the reply callback.
 * The dispatcher returns whether it knew the name; for a known name it replies once, with an error
 * when a needed text argument is missing or mistyped, before any function runs.
 */
#include "app/dispatcher.h"

#include <gtest/gtest.h>

#include "fake_shell.h"

namespace korvane {
namespace {

// The success value of every capture stub; replies are compared with capture_json of it.
const CaptureInfo movie_capture{"recording-1-2-3.mov",
                                recording_capture,
                                3,
                                "2026-12-17T11:04:21.000Z",
                                "/captures/recording-1-2-3.mov",
                                ""};

// Functions that log what ran and give back what the test chose; a capture command gives
// movie_capture, unless `next` is an error.
struct Recorded {
  std::vector<std::string> ran;
  std::string argument;
  // Stays monostate unless a test sets it; value-returning stubs then throw because they read next
  // as JSON, so tests set it before calling those commands.
  CommandResult next = std::monostate{};

  // The lambdas capture this, so the table is valid only while this Recorded lives; the fixture
  // rebuilds it on each call.
  CommandFunctions functions() {
    auto status = [this] {
      // Any result that is not an error, JSON included, counts as success for commands that return
      // only a status.
      return std::holds_alternative<Error>(next) ? Status(std::get<Error>(next)) : success();
    };
    auto capture = [this]() -> Result<CaptureInfo> {
      // Anything but an error gives movie_capture, so a test never has to build a CaptureInfo.
      if (auto* e = std::get_if<Error>(&next)) return *e;
      return movie_capture;
    };
    auto value = [this]() -> Result<nlohmann::json> {
      if (auto* e = std::get_if<Error>(&next)) return *e;
      return std::get<nlohmann::json>(next);
    };
    return {
        .open_site =
            [this, value](Shell&, const std::string& u) {
              ran.push_back("open_site");
              argument = u;
              return value();
            },
        .screenshot =
            [this, capture](Shell&) {
              ran.push_back("screenshot");
              return capture();
            },
        .start_recording =
            [this, status] {
              ran.push_back("start_recording");
              return status();
            },
        .stop_recording =
            [this, capture] {
              ran.push_back("stop_recording");
              return capture();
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
        .recording_state =
            [this, value] {
              ran.push_back("recording_state");
              return value();
            },
        .set_unsaved_work =
            [this, status](std::string question) {
              ran.push_back("set_unsaved_work");
              argument = question;
              return status();
            },
        .site_activity =
            [this, value](Shell&) {
              ran.push_back("site_activity");
              return value();
            },
        .site_load =
            [this, value](Shell&) {
              ran.push_back("site_load");
              return value();
            },
        .open_in_browser =
            [this, status](Shell&, const std::string& u) {
              ran.push_back("open_in_browser");
              argument = u;
              return status();
            },
        .site_engines =
            [this, value](Shell&) {
              ran.push_back("site_engines");
              return value();
            },
        .choose_site_engine =
            [this, value](Shell&, const std::string& engine) {
              ran.push_back("choose_site_engine");
              argument = engine;
              return value();
            },
        .leftover_captures =
            [this, value] {
              ran.push_back("leftover_captures");
              return value();
            },
        .read_capture = [this](std::string_view id) -> Result<PageFile> {
          ran.push_back("read_capture");
          argument = id;
          if (auto* e = std::get_if<Error>(&next)) return *e;
          // read_capture is the one stub that answers with a PageFile, so next must hold one for
          // its success case.
          return std::get<PageFile>(next);
        },
        .release_capture =
            [this, status](std::string_view id) {
              ran.push_back("release_capture");
              argument = id;
              return status();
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
  // A fresh dispatcher per call; the reply callback keeps outcome by reference, so only replies
  // given before dispatch returns are counted, and collecting them all lets a test catch a second
  // reply.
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

// Near misses of real names, by case, separator, surrounding space, an extra letter, or an
// embedded NUL kept by the length-10 string, must be unhandled, get no reply and run nothing.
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
                               "read-capture",
                               "release_captures",
                               "Leftover_captures",
                               std::string("open_site\0", 10)};
  for (const auto& name : names) {
    auto outcome = call(name, {{"url", "https://example.com/"}});
    EXPECT_FALSE(outcome.handled) << name;
    EXPECT_TRUE(outcome.replies.empty()) << name;
  }
  EXPECT_TRUE(recorded.ran.empty());
}

TEST_F(DispatcherTest, EachCommandRunsItsFunctionAndRepliesOnce) {
  // Each case sets next to what the command's function returns; one arguments object carries every
  // text key any command reads, so all sixteen pass validation.
  const std::pair<std::string, CommandResult> cases[] = {
      {"open_site", nlohmann::json{{"placement", "refused"}}},
      {"screenshot", capture_json(movie_capture)},
      {"start_recording", std::monostate{}},
      {"stop_recording", capture_json(movie_capture)},
      {"pause_recording", std::monostate{}},
      {"resume_recording", Error{"Nothing is being recorded"}},
      {"recording_state", nlohmann::json{{"running", false}}},
      {"set_unsaved_work", std::monostate{}},
      {"site_activity", nlohmann::json::array()},
      {"site_load", nlohmann::json{{"loading", true}}},
      {"open_in_browser", std::monostate{}},
      {"site_engines", nlohmann::json::object()},
      {"choose_site_engine", nlohmann::json(nullptr)},
      {"leftover_captures", nlohmann::json::array()},
      {"read_capture", PageFile{"/captures/recording-1.mov"}},
      {"release_capture", std::monostate{}}};
  for (const auto& [name, result] : cases) {
    recorded.next = result;
    auto outcome = call(name, {{"url", "https://example.com/"},
                               {"capture", "recording-1.mov"},
                               {"question", "1 mark is not saved yet. Quit anyway?"},
                               {"engine", "Chromium"}});
    EXPECT_TRUE(outcome.handled) << name;
    ASSERT_EQ(outcome.replies.size(), 1u) << name;
    // Only the variant alternative is compared: a JSON, error, PageFile or empty result must reach
    // the reply as the same kind.
    EXPECT_EQ(outcome.replies[0].index(), result.index()) << name;
  }
  // Each command ran its own function exactly once, in the order of the cases.
  EXPECT_EQ(recorded.ran,
            (std::vector<std::string>{
                "open_site", "screenshot", "start_recording", "stop_recording", "pause_recording",
                "resume_recording", "recording_state", "set_unsaved_work", "site_activity",
                "site_load", "open_in_browser", "site_engines", "choose_site_engine",
                "leftover_captures", "read_capture", "release_capture"}));
  // release_capture runs last and takes the capture key, so argument ends as that id.
  EXPECT_EQ(recorded.argument, "recording-1.mov");
}

TEST_F(DispatcherTest, ACaptureIsDescribedAndAnErrorTextPassesUnchanged) {
  for (const char* command : {"stop_recording", "screenshot"}) {
    SCOPED_TRACE(command);
    // monostate makes the capture stub succeed with movie_capture.
    recorded.next = std::monostate{};
    auto outcome = call(command);
    EXPECT_EQ(std::get<nlohmann::json>(outcome.replies.at(0)), capture_json(movie_capture));

    recorded.next = Error{"Nothing is being recorded"};
    outcome = call(command);
    // The error text passes through word for word.
    EXPECT_EQ(std::get<Error>(outcome.replies.at(0)).text, "Nothing is being recorded");
  }
}

TEST_F(DispatcherTest, CommandsNeedTheirTextArgumentsAsTexts) {
  for (auto [command, key] :
       {std::pair{"read_capture", "capture"}, std::pair{"release_capture", "capture"},
        std::pair{"choose_site_engine", "engine"}}) {
    // Both a missing key and a number where a text belongs must be refused, with a message naming
    // the key and the command.
    for (auto arguments : {nlohmann::json::object(), nlohmann::json{{key, 7}}}) {
      auto outcome = call(command, arguments);
      const auto& text = std::get<Error>(outcome.replies.at(0)).text;
      EXPECT_NE(text.find(key), std::string::npos) << text;
      EXPECT_NE(text.find(command), std::string::npos) << text;
    }
  }
  // Validation comes first: no function ran for any of these calls.
  EXPECT_TRUE(recorded.ran.empty());
}

TEST_F(DispatcherTest, SetUnsavedWorkNeedsTheQuestionAsAText) {
  // A null question counts as missing, like an absent key.
  for (auto arguments : {nlohmann::json::object(), nlohmann::json{{"question", nullptr}}}) {
    auto outcome = call("set_unsaved_work", arguments);
    const auto& text = std::get<Error>(outcome.replies.at(0)).text;
    EXPECT_NE(text.find("question"), std::string::npos) << text;
  }
  EXPECT_TRUE(recorded.ran.empty());
}

TEST_F(DispatcherTest, OpenSiteNeedsUrlAsAText) {
  // Missing, null, number, boolean, a one-element array, and the key in the wrong case all fail as
  // a missing url.
  for (auto arguments :
       {nlohmann::json::object(), nlohmann::json{{"url", nullptr}}, nlohmann::json{{"url", 5}},
        nlohmann::json{{"url", true}}, nlohmann::json{{"url", {"https://a.test/"}}},
        nlohmann::json{{"URL", "https://a.test/"}}}) {
    auto outcome = call("open_site", arguments);
    // Even a refused call is handled and answered once, and neither the stubs nor the shell are
    // touched.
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
  // screenshot reads no arguments, so a mistyped url and unknown keys do not stop it.
  auto outcome = call("screenshot", {{"url", 1}, {"reply", "capture"}, {"extra", {1, 2}}});
  EXPECT_EQ(std::get<nlohmann::json>(outcome.replies.at(0)), capture_json(movie_capture));
  recorded.next = nlohmann::json(nullptr);
  // An empty url is still a text, so it passes validation and reaches open_site as "".
  outcome = call("open_site", {{"url", ""}, {"other", nullptr}});
  // The stub's JSON null becomes the reply as it is.
  EXPECT_EQ(std::get<nlohmann::json>(outcome.replies.at(0)), nullptr);
  EXPECT_EQ(recorded.argument, "");
}

}  // namespace
}  // namespace korvane
