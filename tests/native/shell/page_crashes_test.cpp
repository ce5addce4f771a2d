/*
 * Checks, on fixed time points an hour past the clock's epoch, that ReloadLimit refuses a third
 * crash inside one minute yet allows crashes 31 seconds apart, which never put three in a minute.
 */
#include "shell/page_crashes.h"

#include <gtest/gtest.h>

namespace korvane {
namespace {

using namespace std::chrono_literals;

TEST(ReloadLimit, TheThirdCrashWithinAMinuteIsNotLoadedAgain) {
  const auto start = ReloadLimit::Clock::time_point{} + 1h;
  ReloadLimit limit;
  EXPECT_TRUE(limit.may_reload(start));
  EXPECT_TRUE(limit.may_reload(start + 20s));
  EXPECT_FALSE(limit.may_reload(start + 59s));
}

TEST(ReloadLimit, CrashesFurtherApartAreLoadedAgainEachTime) {
  const auto start = ReloadLimit::Clock::time_point{} + 1h;
  ReloadLimit limit;
  for (int crash = 0; crash < 10; ++crash)
    EXPECT_TRUE(limit.may_reload(start + crash * 31s)) << crash;
}

}  // namespace
}  // namespace korvane
