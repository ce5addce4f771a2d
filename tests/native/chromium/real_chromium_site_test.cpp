// The site window in Debian's Chromium: what the site and the tester do is recorded, the
// picture is the page's, and the site finds nothing of the app's in its own world.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "chromium/chromium_site.h"
#include "shell/gtk/tester_actions_script.h"

namespace korvane::chromium {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// "%23" is a URL-encoded '#', giving a red background. The button is fixed at 200×100 in the top
// left. The script logs an error with two arguments, POSTs to port 9, throws from a timer, and
// clicks the button itself after 200 ms; the tests expect that scripted click to be left out of
// the actions.
constexpr char page[] =
    "data:text/html,<title>Shop</title><body style='margin:0;background:%23ff0000'>"
    "<button id=pay style='position:fixed;left:0;top:0;width:200px;height:100px'>Pay now</button>"
    "<script>console.error('total is', 'NaN');"
    "fetch('http://127.0.0.1:9/api/pay', {method: 'POST'}).catch(() => {});"
    "setTimeout(() => { throw new TypeError('total is undefined'); });"
    "setTimeout(() => pay.click(), 200);</script>";

class RealChromiumSite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto program = find_chromium();
    ASSERT_TRUE(program);
    // A root per process id keeps runs apart; HOME points inside it so the browser writes nothing
    // to the real home.
    root_ = fs::temp_directory_path() / ("korvane-site-" + std::to_string(getpid()));
    fs::create_directories(root_ / "home");
    setenv("HOME", (root_ / "home").c_str(), 1);
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    // The tool directory is put before the inherited PATH.
    setenv("PATH", (std::string(KORVANE_TOOL_DIR) + ":" + path).c_str(), 1);
    LaunchPlan plan{.program = *program,
                    .data_folder = (root_ / "data").string(),
                    .url = page,
                    .x = 0,
                    .y = 30,
                    .width = 800,
                    .height = 600,
                    .as_root = geteuid() == 0};
    // The tester actions script and the log path are handed to the site along with the plan.
    auto site = ChromiumSite::open(plan, gtk::tester_actions_script, (root_ / "log").string());
    ASSERT_TRUE(site) << site.error().text;
    site_ = std::move(site).value();
  }
  void TearDown() override {
    // The site is destroyed first, and only then the folder that holds its data folder and log.
    site_.reset();
    fs::remove_all(root_);
  }

  // Reads what the browser sends until the record holds `count` events of `kind`.
  std::vector<ActivityEvent> record_until(ActivityEvent::Kind kind, int count) {
    // Tries up to 300 × 20 ms = 6 s. kept_ accumulates across calls, so earlier events of the kind
    // count. Events taken in one pass are only counted in the next.
    for (int tries = 0; tries < 300; ++tries) {
      site_->read_available();
      int found = 0;
      for (const auto& event : kept_) found += event.kind == kind;
      if (found >= count) break;
      for (auto& event : site_->take_activity()) kept_.push_back(std::move(event));
      std::this_thread::sleep_for(20ms);
    }
    return kept_;
  }

  fs::path root_;
  std::unique_ptr<ChromiumSite> site_;
  std::vector<ActivityEvent> kept_;
};

std::vector<std::string> of_kind(const std::vector<ActivityEvent>& events, ActivityEvent::Kind kind,
                                 bool url = false) {
  std::vector<std::string> texts;
  for (const auto& event : events)
    if (event.kind == kind)
      texts.push_back(url ? event.method + " " + event.url + " " + event.text : event.text);
  return texts;
}

TEST_F(RealChromiumSite, RecordsTheSitesFailuresAndTheTestersClickButNotASitesClick) {
  auto events = record_until(ActivityEvent::Kind::console, 2);
  EXPECT_EQ(of_kind(events, ActivityEvent::Kind::console),
            (std::vector<std::string>{"total is NaN", "TypeError: total is undefined"}))
      << "console";
  events = record_until(ActivityEvent::Kind::request, 1);
  ASSERT_EQ(of_kind(events, ActivityEvent::Kind::request, true).size(), 1u);
  EXPECT_EQ(of_kind(events, ActivityEvent::Kind::request, true)[0],
            "POST http://127.0.0.1:9/api/pay net::ERR_UNSAFE_PORT");
  ASSERT_FALSE(of_kind(events, ActivityEvent::Kind::navigation, true).empty());

  // A click the site makes is no step of the tester's; the tester's own (a real mouse event,
  // which the protocol's input is) is.
  std::this_thread::sleep_for(300ms);
  auto bounds = site_->page_bounds();
  ASSERT_TRUE(bounds) << bounds.error().text;
  // Left+100 and top+50 are the centre of the 200×100 button. xdotool moves and clicks the real
  // pointer.
  const std::string click = "xdotool mousemove " + std::to_string(bounds.value().left + 100) + " " +
                            std::to_string(bounds.value().top + 50) + " click 1";
  ASSERT_EQ(std::system(click.c_str()), 0);
  events = record_until(ActivityEvent::Kind::action, 1);
  std::this_thread::sleep_for(200ms);
  // After one action arrives, waiting for a second gives any extra action time to appear; exactly
  // one is expected.
  events = record_until(ActivityEvent::Kind::action, 2);
  EXPECT_EQ(of_kind(events, ActivityEvent::Kind::action),
            (std::vector<std::string>{"Click button \"Pay now\""}));
}

TEST_F(RealChromiumSite, ThePictureIsThePagesOwnPixels) {
  // One console event means the page has loaded and run its script.
  record_until(ActivityEvent::Kind::console, 1);
  auto bounds = site_->page_bounds();
  ASSERT_TRUE(bounds) << bounds.error().text;
  auto png = site_->page_png();
  ASSERT_TRUE(png) << png.error().text;
  ASSERT_GT(png.value().size(), 24u);
  // A PNG starts with byte 0x89 and then "PNG". Its IHDR chunk holds the width at bytes 16–19 and
  // the height at 20–23, both big-endian, so the picture must match the page's bounds.
  EXPECT_EQ(std::string(png.value().begin() + 1, png.value().begin() + 4), "PNG");
  auto be32 = [&](std::size_t at) {
    const auto& b = png.value();
    return int(b[at]) << 24 | int(b[at + 1]) << 16 | int(b[at + 2]) << 8 | int(b[at + 3]);
  };
  EXPECT_EQ(be32(16), bounds.value().width);
  EXPECT_EQ(be32(20), bounds.value().height);
}

// A loopback site that takes the connection and answers only when told to.
class HeldSite {
 public:
  HeldSite() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel pick one, which getsockname then reads back.
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    // The browser's connection completes in the kernel's backlog without accept, so its request
    // waits unanswered until answer().
    listen(listener_, 8);
    socklen_t size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~HeldSite() {
    if (connection_ >= 0) close(connection_);
    close(listener_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  void answer() {
    // accept blocks until the browser has connected.
    connection_ = accept(listener_, nullptr, nullptr);
    constexpr std::string_view page =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 9\r\n"
        "Connection: close\r\n\r\nAt last.\n";
    ASSERT_EQ(write(connection_, page.data(), page.size()), ssize_t(page.size()));
  }

 private:
  int listener_ = -1;
  int connection_ = -1;
  int port_ = 0;
};

TEST_F(RealChromiumSite, ALoadCountsFromTheAskUntilThePageHasLoaded) {
  // Reads what the browser sends for a while, or until the load has ended.
  auto read_while_loading = [this](int reads) {
    // Stops as soon as the load has ended, or after `reads` × 20 ms.
    for (; reads > 0 && site_->loading(); --reads) {
      site_->read_available();
      std::this_thread::sleep_for(20ms);
    }
  };
  read_while_loading(300);
  ASSERT_FALSE(site_->loading()) << "the first page";

  HeldSite held;
  // navigate must return while the held site has not answered yet.
  ASSERT_TRUE(site_->navigate(held.url())) << "answered before the site does";
  EXPECT_TRUE(site_->loading());
  // Keeps reading for 50 × 20 ms = 1 s while the site still holds its answer.
  read_while_loading(50);
  EXPECT_TRUE(site_->loading()) << "while the site holds its answer";

  held.answer();
  read_while_loading(300);
  EXPECT_FALSE(site_->loading());
  EXPECT_EQ(site_->address(), held.url());
}

}  // namespace
}  // namespace korvane::chromium
