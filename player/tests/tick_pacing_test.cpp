#include "tick_pacing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace quarn {
namespace {

std::vector<uint32_t> ticks_per_frame(double dt, int frames, TickState& state) {
  std::vector<uint32_t> runs;
  for (int i = 0; i < frames; ++i) runs.push_back(advance_ticks(state, dt).run);
  return runs;
}

TEST(TickPacing, ExactOneTwentiethKeepsTheCarryInPlace) {
  TickState state;
  for (int i = 0; i < 1000; ++i) {
    TickAdvance a = advance_ticks(state, 1.0 / 120.0);
    ASSERT_EQ(a.run, 1u);
    ASSERT_EQ(a.total, 1u);
  }
  EXPECT_EQ(state.carry, 0u);
  EXPECT_EQ(state.pending, 0u);
}

TEST(TickPacing, SixtyHertzRunsTwoTicksAFrame) {
  TickState state;
  auto runs = ticks_per_frame(1.0 / 60.0, 600, state);
  uint32_t sum = 0;
  for (uint32_t r : runs) {
    EXPECT_LE(r, 3u);
    sum += r;
  }
  // Exactly 120 ticks per second over ten seconds: nothing lost or gained.
  EXPECT_EQ(sum, 1200u);
}

TEST(TickPacing, AStallIsCappedAtTenTicksAndPaidOffSixThenFour) {
  TickState state;
  TickAdvance first = advance_ticks(state, 2.0);
  EXPECT_EQ(first.total, 10u);
  EXPECT_EQ(first.run, 6u);
  EXPECT_EQ(state.pending, 4u);
  EXPECT_EQ(state.carry, 0u);  // the clamp drops the fraction too
  TickAdvance second = advance_ticks(state, 0.0);
  EXPECT_EQ(second.run, 4u);
  EXPECT_EQ(state.pending, 0u);
  EXPECT_EQ(advance_ticks(state, 1.0 / 120.0).run, 1u);
}

TEST(TickPacing, PendingTicksShrinkTheCapForNewTime) {
  TickState state{0, 4};
  TickAdvance a = advance_ticks(state, 1.0);  // cap = 10 - 4 ticks of new time
  EXPECT_EQ(a.total, 10u);
  EXPECT_EQ(a.run, 6u);
  EXPECT_EQ(state.pending, 4u);
}

TEST(TickPacing, SleepsOnlyWhenNoTicksArePendingAndLessThanATickPassed) {
  struct Case {
    TickState state;
    double elapsed;
    uint64_t sleep_ns;
  };
  const Case cases[] = {
      {{0, 0}, 0.0, 8'333'334},                   // a whole tick, rounded up to a nanosecond
      {{0, 0}, 1.0 / 144.0, 1'388'889},           // a 144 Hz frame waits for the rest of the tick
      {{500'000'000, 0}, 0.0, 4'166'667},         // half a tick carried
      {{0, 0}, 1.0 / 120.0, 0},                   // a whole tick already passed
      {{0, 2}, 0.0, 0},                           // owed ticks: no sleep
      {{0, 0}, -5.0, 8'333'334},                  // a clock step backwards counts as no time
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pacing_sleep_ns(c.state, c.elapsed), c.sleep_ns) << c.elapsed;
  }
}

TEST(TickPacing, ElapsedUnitsSaturate) {
  EXPECT_EQ(elapsed_units(1.0, 0), 120'000'000'000u);
  EXPECT_EQ(elapsed_units(1e300, 5), UINT64_MAX);
  EXPECT_EQ(elapsed_units(1.0, UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(elapsed_units(std::nan(""), 7), 7u);
}

TEST(PageChoice, DoubleBufferingAlternatesFromPageOne) {
  uint32_t ready = 0, locked = 0, last = 0;
  std::vector<uint32_t> drawn;
  for (int i = 0; i < 4; ++i) {
    uint32_t page = choose_draw_page(2, ready, locked, last);
    last = ready = page;
    locked = locked_page(2, ready);
    drawn.push_back(page);
  }
  EXPECT_EQ(drawn, (std::vector<uint32_t>{1, 0, 1, 0}));
}

TEST(PageChoice, TripleBufferingNeverDrawsThePresentedPage) {
  uint32_t ready = 0, locked = 0, last = 0;
  for (int i = 0; i < 12; ++i) {
    uint32_t page = choose_draw_page(3, ready, locked, last);
    EXPECT_NE(page, locked);
    EXPECT_LT(page, 3u);
    last = ready = page;
    if (i % 3 != 2) locked = locked_page(3, ready);  // some frames present without a new draw
  }
  // Every page is taken by something: the next after the last one.
  EXPECT_EQ(choose_draw_page(3, 1, 0, 1), 2u);
  EXPECT_EQ(choose_draw_page(3, 2, 2, 2), 0u);
}

TEST(FrameStats, RatesAreComputedOncePerTenthOfASecond) {
  FrameStatsWindow window;
  FrameRates rates;
  FrameRecord frame{2, 1, 0.001, 0.002, 0.03125};
  for (int i = 0; i < 3; ++i) record_frame(window, rates, frame, 0.004);
  EXPECT_EQ(rates.fps, 0u);  // 3 x 1/32 s is not yet a tenth of a second
  record_frame(window, rates, frame, 0.004);
  EXPECT_EQ(rates.fps, 32u);
  // Per tick 0.0005 s, per draw 0.002 s, other work 0.001 s a frame: 0.0035 s, about 286 frames a second.
  EXPECT_EQ(rates.fps_uncapped, 286u);
  EXPECT_EQ(window.frames, 0u);
}

TEST(FrameStats, SlowFramesReportTheirRateAsUncapped) {
  FrameStatsWindow window;
  FrameRates rates;
  FrameRecord frame{6, 1, 0.01, 0.01, 0.05};
  record_frame(window, rates, frame, 0.05);
  record_frame(window, rates, frame, 0.05);
  EXPECT_EQ(rates.fps, 20u);
  EXPECT_EQ(rates.fps_uncapped, 20u);
}

}  // namespace
}  // namespace quarn
