#include "activity/activity_log.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace std::chrono;
using Kind = ActivityEvent::Kind;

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
    EXPECT_EQ(log.take().at(0).url, kept) << address;
  }
}

TEST(ActivityLog, KeepsTheNewest500AndForgetsWhatItHandsOut) {
  ActivityLog log;
  for (int i = 0; i < 740; ++i) log.add(console(std::to_string(i)));
  auto taken = log.take();
  ASSERT_EQ(taken.size(), ActivityLog::capacity);
  EXPECT_EQ(taken.front().text, "240");
  EXPECT_EQ(taken.back().text, "739");
  EXPECT_TRUE(log.take().empty());
  log.add(console("after"));
  EXPECT_EQ(log.take().size(), 1u);
}

// A site can log any text and load any address; what the log keeps of either stays small.
TEST(ActivityLog, CutsLongTextsAtACharacterBoundary) {
  ActivityLog log;
  std::string text(ActivityLog::longest_text - 1, 'a');
  text += "é and on";
  log.add(console(text));
  log.add(navigation("https://shop.test/" + std::string(100000, 'p')));
  auto taken = log.take();
  EXPECT_EQ(taken[0].text, std::string(ActivityLog::longest_text - 1, 'a') + "…");
  EXPECT_EQ(taken[1].url.size(), ActivityLog::longest_url + std::string("…").size());
}

TEST(ActivityLog, TimesAreUtcToTheMillisecond) {
  const auto time =
      sys_days{year{2026} / 3 / 4} + hours{12} + minutes{3} + seconds{4} + microseconds{120999};
  EXPECT_EQ(iso_utc(time), "2026-03-04T12:03:04.120Z");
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
  ActivityEvent refused = failed;
  refused.status.reset();
  refused.text = "Could not connect";
  ActivityEvent logged = console("TypeError: total is undefined");
  for (auto* event : {&opened, &failed, &refused, &logged}) event->time = time;

  EXPECT_EQ(activity_json({opened, failed, refused, logged}), nlohmann::json::parse(R"([
    {"kind": "navigation", "time": "2026-01-02T00:00:00.000Z", "url": "https://shop.test/checkout"},
    {"kind": "request", "time": "2026-01-02T00:00:00.000Z", "url": "https://shop.test/api/pay", "method": "POST", "status": 500},
    {"kind": "request", "time": "2026-01-02T00:00:00.000Z", "url": "https://shop.test/api/pay", "method": "POST", "text": "Could not connect"},
    {"kind": "console", "time": "2026-01-02T00:00:00.000Z", "text": "TypeError: total is undefined"}
  ])"));
  EXPECT_EQ(activity_json({}), nlohmann::json::array());
}

}  // namespace
}  // namespace korvane
