/*
 * Feeds single events and bursts of events through ActivityLog and reads them back with take,
 * checking how addresses, site texts and request bodies are cleaned and cut, and which events of a
 * long burst survive. The free helpers is_text_type, iso_utc and activity_json are checked on
 * their own, the last against a parsed JSON array, so key order does not matter. Each case uses a
 * fresh log, so the first element take returns is the event just added.
 */
#include "activity/activity_log.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace std::chrono;
using Kind = ActivityEvent::Kind;

// Leaves kind at its default; the JSON test expects such an event to come out as "navigation".
ActivityEvent navigation(std::string url) {
  ActivityEvent event;
  event.url = std::move(url);
  return event;
}

ActivityEvent console(std::string text) {
  ActivityEvent event;
  event.kind = Kind::console;
  event.text = std::move(text);
  return event;
}

// Read from the expected values: query and fragment go, user and password go but a port stays,
// scheme and host are lowercased and dot segments resolved, and addresses that are not web
// addresses or do not parse are still cut at the first question mark. The last two cases show that
// only credentials before the host are removed; an at sign inside the path is kept.
TEST(ActivityLog, AddressesLoseTheirQueryFragmentAndCredentials) {
  const std::pair<std::string, std::string> cases[] = {
      {"https://shop.test/pay?token=s3cret#step", "https://shop.test/pay"},
      {"https://shop.test/pay#access_token=s3cret", "https://shop.test/pay"},
      {"https://shop.test/a?b?c", "https://shop.test/a"},
      {"https://user:pw@shop.test:8443/x/y/", "https://shop.test:8443/x/y/"},
      {"https://user@shop.test/", "https://shop.test/"},
      {"HTTPS://Shop.Test/a/../b", "https://shop.test/b"},
      {"about:blank", "about:blank"},
      {"data:text/plain,a?b", "data:text/plain,a"},
      {"not an address?token=1", "not an address"},
      {"https://user:pw@bad host/a@b?x", "https://bad host/a@b"},
      {"https://bad host/a@b", "https://bad host/a@b"},
  };
  for (const auto& [address, kept] : cases) {
    ActivityLog log;
    log.add(navigation(address));
    // at throws rather than reading past the end if add dropped the event, so a lost event fails
    // the case loudly.
    EXPECT_EQ(log.take().at(0).url, kept) << address;
  }
}

// A burst keeps how it began and how it ended, in order; each take starts a new burst.
TEST(ActivityLog, KeepsTheFirst250AndTheNewest250AndForgetsWhatItHandsOut) {
  ActivityLog log;
  // Worked numbers: of events 0 to 739, the first 250 (0 to 249) and the newest 250 (490 to 739)
  // are kept, and the 240 events from 250 to 489 between them are dropped.
  for (int i = 0; i < 740; ++i) log.add(console(std::to_string(i)));
  auto taken = log.take();
  ASSERT_EQ(taken.size(), ActivityLog::capacity);
  EXPECT_EQ(taken.front().text, "0");
  EXPECT_EQ(taken[249].text, "249");
  EXPECT_EQ(taken[250].text, "490");
  EXPECT_EQ(taken.back().text, "739");
  // take empties the log, so a second take straight after returns nothing.
  EXPECT_TRUE(log.take().empty());
  // 300 events fit under the capacity, so a fresh burst after a take is kept whole.
  for (int i = 0; i < 300; ++i) log.add(console("after " + std::to_string(i)));
  taken = log.take();
  ASSERT_EQ(taken.size(), 300u);
  EXPECT_EQ(taken.front().text, "after 0");
  EXPECT_EQ(taken.back().text, "after 299");
}

// What a site logs may carry characters that split a note line or turn it around.
TEST(ActivityLog, SiteTextsBecomeOnePlainLine) {
  // Read from the expected values: each line break and tab becomes one space and a CR LF pair a
  // single space, the characters of the fourth and fifth cases vanish without a space, the control
  // bytes of the sixth go while the bracket text after them stays (its length of 14 keeps the
  // embedded NUL a plain literal would end at), valid multi-byte text passes unchanged, and the
  // last case's malformed runs are replaced in place while the text around them stays.
  const std::pair<std::string, std::string> cases[] = {
      {"Total\nis\r\nundefined\tnow", "Total is undefined now"},
      {"a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9"
       "d",
       "a b c d"},
      {"pay \xE2\x80\xAE"
       "desrever\xE2\x80\xAC now",
       "pay desrever now"},
      {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
       "x",
       "x"},
      {"\xE2\x80\x8E"
       "l\xE2\x80\x8F"
       "r\xD8\x9C"
       "a",
       "lra"},
      {std::string("n\0u\x01l\x1B[31ml\x7F\xC2\x9B", 14), "nul[31ml"},
      {"caf\xC3\xA9 \xE2\x82\xAC 5 \xF0\x9F\x9B\x92 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
       "caf\xC3\xA9 \xE2\x82\xAC 5 \xF0\x9F\x9B\x92 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
      {"bad \xFF\xC0\xAF \xED\xA0\x80 end", "bad \xEF\xBF\xBD\xEF\xBF\xBD \xEF\xBF\xBD end"},
  };
  for (const auto& [text, kept] : cases) {
    ActivityLog log;
    log.add(console(text));
    EXPECT_EQ(log.take().at(0).text, kept) << text;
  }
  // Addresses get the same cleaning: a navigation URL loses its line break and its invisible
  // character too.
  ActivityLog log;
  log.add(
      navigation("not\nan \xE2\x80\xAE"
                 "address"));
  EXPECT_EQ(log.take().at(0).url, "not an address");
}

// A site can log any text and load any address; what the log keeps of either stays small.
TEST(ActivityLog, CutsLongTextsAtACharacterBoundary) {
  ActivityLog log;
  // The cut falls inside the two-byte é whose bytes sit at longest_text - 1 and longest_text, so
  // the whole character is dropped and an ellipsis added; a plain byte cut would keep half of it.
  std::string text(ActivityLog::longest_text - 1, 'a');
  text += "é and on";
  log.add(console(text));
  log.add(navigation("https://shop.test/" + std::string(100000, 'p')));
  auto taken = log.take();
  EXPECT_EQ(taken[0].text, std::string(ActivityLog::longest_text - 1, 'a') + "…");
  // The address is all ASCII, so it is cut at exactly longest_url bytes, and the ellipsis adds its
  // own UTF-8 length.
  EXPECT_EQ(taken[1].url.size(), ActivityLog::longest_url + std::string("…").size());
}

// A failed request's answer is the site's text too: one plain line, the first 2 KB of it.
TEST(ActivityLog, AFailedRequestKeepsTheStartOfItsBodyAsOnePlainLine) {
  ActivityEvent failed;
  failed.kind = Kind::request;
  failed.status = 500;
  failed.body =
      "{\"error\":\n  \"card processor \xE2\x80\xAE"
      "down\"}\r\n";
  // The copy keeps kind and status 500, so only the body differs between the two events.
  ActivityEvent long_page = failed;
  long_page.body = std::string(ActivityLog::longest_body - 1, 'x') + "\xC3\xA9" + "tail";
  ActivityLog log;
  log.add(failed);
  log.add(long_page);
  auto taken = log.take();
  // The newline plus its two indent spaces becomes three spaces, the trailing CR LF one space, and
  // the invisible character goes.
  EXPECT_EQ(taken[0].body, "{\"error\":   \"card processor down\"} ");
  EXPECT_EQ(taken[1].body, std::string(ActivityLog::longest_body - 1, 'x') + "…");
}

// From the cases: text types, JSON, XML and JavaScript count, including +json and +xml suffixes;
// case and parameters after a semicolon are ignored; a bare word or an empty type is refused.
TEST(ActivityLog, OnlyTextResponsesAreRead) {
  const std::pair<const char*, bool> cases[] = {
      {"text/plain", true},
      {"text/html; charset=utf-8", true},
      {"application/json", true},
      {"application/problem+json", true},
      {"Application/JSON ; x=y", true},
      {"application/xml", true},
      {"image/svg+xml", true},
      {"application/javascript", true},
      {"image/png", false},
      {"application/octet-stream", false},
      {"application/pdf", false},
      {"video/mp4", false},
      {"json", false},
      {"", false},
  };
  for (const auto& [type, text] : cases) EXPECT_EQ(is_text_type(type), text) << type;
}

TEST(ActivityLog, TimesAreUtcToTheMillisecond) {
  const auto time =
      sys_days{year{2026} / 3 / 4} + hours{12} + minutes{3} + seconds{4} + microseconds{120999};
  // 120999 microseconds give .120, so the fraction is truncated, not rounded up to .121.
  EXPECT_EQ(iso_utc(time), "2026-03-04T12:03:04.120Z");
  // A whole second still shows three zero digits, so every stamp has the same length.
  EXPECT_EQ(iso_utc(sys_days{year{1999} / 12 / 31} + hours{23} + minutes{59} + seconds{59}),
            "1999-12-31T23:59:59.000Z");
}

TEST(ActivityLog, JsonCarriesOnlyTheFieldsAnEventHas) {
  const auto time = sys_days{year{2026} / 1 / 2};
  ActivityEvent opened = navigation("https://shop.test/checkout");
  ActivityEvent failed;
  failed.kind = Kind::request;
  failed.url = "https://shop.test/api/pay";
  failed.method = "POST";
  failed.status = 500;
  failed.body = "card processor down";
  ActivityEvent refused = failed;
  refused.status.reset();
  refused.body.clear();
  refused.text = "Could not connect";
  ActivityEvent logged = console("TypeError: total is undefined");
  ActivityEvent clicked;
  clicked.kind = Kind::action;
  clicked.text = R"(Click button "Add to basket")";
  for (auto* event : {&opened, &failed, &refused, &logged, &clicked}) event->time = time;

  // Fields an event lacks are left out: refused has no status and an empty body, so neither key
  // appears, while its text does.
  EXPECT_EQ(activity_json({opened, failed, refused, logged, clicked}), nlohmann::json::parse(R"([
    {"kind": "navigation", "time": "2026-01-02T00:00:00.000Z", "url": "https://shop.test/checkout"},
    {"kind": "request", "time": "2026-01-02T00:00:00.000Z", "url": "https://shop.test/api/pay", "method": "POST", "status": 500, "body": "card processor down"},
    {"kind": "request", "time": "2026-01-02T00:00:00.000Z", "url": "https://shop.test/api/pay", "method": "POST", "text": "Could not connect"},
    {"kind": "console", "time": "2026-01-02T00:00:00.000Z", "text": "TypeError: total is undefined"},
    {"kind": "action", "time": "2026-01-02T00:00:00.000Z", "text": "Click button \"Add to basket\""}
  ])"));
  // An empty list gives an empty array, not null.
  EXPECT_EQ(activity_json({}), nlohmann::json::array());
}

}  // namespace
}  // namespace korvane
