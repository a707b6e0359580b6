#include <gtest/gtest.h>

#include "game_clock.h"

namespace szorbix {
namespace {

constexpr float kHostTick = 1.0f / 120.0f;

TEST(GameClock, RatesFollowThePalColourClock) {
  EXPECT_NEAR(tick_rate(kPal), 49.9204, 0.0001);
  EXPECT_NEAR(tick_rate(kNtsc), 59.2804, 0.0001);
  EXPECT_STREQ(video_standard_name(kPal), "PAL");
  EXPECT_STREQ(video_standard_name(kNtsc), "NTSC");
  EXPECT_EQ(video_standard_hz(kPal), 50);
  EXPECT_EQ(video_standard_hz(kNtsc), 60);
  EXPECT_STREQ(video_mode_label(kNtsc), "VIDEO NTSC 60HZ");
  EXPECT_STREQ(video_mode_label(kPal), "VIDEO PAL 50HZ");
}

// Over a long run at 120 host updates a second, each standard runs its own rate, no update runs more
// than one tick, and the accumulator stays below one period.
TEST(GameClock, HostUpdatesRunTheStandardsRate) {
  for (int standard : {int(kPal), int(kNtsc)}) {
    SCOPED_TRACE(video_standard_name(standard));
    const float period = float(1.0 / tick_rate(standard));
    float acc = 0.0f;
    long ticks = 0;
    constexpr int kUpdates = 120 * 60;
    for (int i = 0; i < kUpdates; ++i) {
      const int ran = run_game_ticks(acc, kHostTick, [&] { return standard; }, [] {});
      ASSERT_LE(ran, 1);
      ASSERT_LT(acc, period);
      ASSERT_GE(acc, 0.0f);
      ticks += ran;
    }
    EXPECT_NEAR(double(ticks), tick_rate(standard) * 60.0, 2.0);
  }
  // About 5 PAL ticks in every 12 updates: 499 in ten seconds.
  float acc = 0.0f;
  int ticks = 0;
  for (int i = 0; i < 1200; ++i) ticks += run_game_ticks(acc, kHostTick, [] { return int(kPal); }, [] {});
  EXPECT_NEAR(ticks, 499, 1);
}

TEST(GameClock, AHitchRunsEightTicksAndDropsTheRest) {
  float acc = 0.0f;
  int ticks = 0;
  EXPECT_EQ(run_game_ticks(acc, 1.0f, [] { return int(kPal); }, [&] { ++ticks; }), kMaxTicksPerUpdate);
  EXPECT_EQ(ticks, kMaxTicksPerUpdate);
  EXPECT_EQ(acc, 0.0f);
  // Just under eight periods runs seven and carries the rest.
  acc = 0.0f;
  const float period = float(1.0 / tick_rate(kPal));
  EXPECT_EQ(run_game_ticks(acc, period * 7.5f, [] { return int(kPal); }, [] {}), 7);
  EXPECT_NEAR(acc, period * 0.5f, 1e-5f);
}

TEST(GameClock, AStandardSwitchTakesEffectAtTheNextTick) {
  const float pal = float(1.0 / tick_rate(kPal));
  const float ntsc = float(1.0 / tick_rate(kNtsc));
  int standard = kPal;
  int ticks = 0;
  float acc = 0.0f;
  // Room for one PAL period and two NTSC periods, but not three PAL periods.
  const float dt = pal + 2.0f * ntsc + 0.0001f;
  const int ran = run_game_ticks(acc, dt, [&] { return standard; }, [&] {
    ++ticks;
    standard = kNtsc;
  });
  EXPECT_EQ(ran, 3);
  EXPECT_NEAR(acc, dt - pal - 2.0f * ntsc, 1e-5f);
}

}  // namespace
}  // namespace szorbix
