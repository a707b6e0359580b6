/*
 * Exercises the Paula channel model frame by frame. new_paula_channel builds the clock and filter
 * state for a mix mode, and playing() sets up a ChannelState whose fixed-point step matches that
 * clock. Each paula_frame call advances the shared PaulaChannel clock and writes one stereo frame.
 * The tests cover the BLEP kernel table, the cycles per frame, step settling, the LED filter
 * switch and the end of an unlooped sample.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "trevmor/paula.h"
#include "trevmor/player_state.h"
#include "trevmor/song.h"

namespace trevmor {
namespace {

// A sample holding one value and looped over all of its frames, so its level cannot change after
// the first fetch.
Sample constant_sample(int8_t value, uint32_t frames = 64) {
  Sample s;
  s.data8.assign(frames, value);
  s.length = frames;
  s.loop_start = 0;
  s.loop_length = frames;
  s.loop_kind = 1;
  return s;
}

// Step is sample frames per output frame in 32.32 fixed point: clock_ratio cycles per frame over
// the period, e.g. 73.8936 / 428 ≈ 0.1726, times 2^32. A period of 0 is divided as 1. The gains
// send everything to the left output.
ChannelState playing(const Sample& s, uint32_t period, double clock_ratio) {
  ChannelState ch;
  ch.instrument = 1;
  ch.sample_end = s.length;
  ch.amiga_period = ch.output_period = period;
  ch.output_volume = 1.0f;
  ch.gain_left = 1.0f;
  ch.gain_right = 0.0f;
  ch.step = static_cast<int64_t>(clock_ratio / std::max<uint32_t>(period, 1) * 4294967296.0);
  return ch;
}

TEST(BlepTable, IntegratedKernelFallsFromOneToZero) {
  const BlepTable& t = blep_table();
  EXPECT_NEAR(t[0], 1.0f, 1e-3f);
  // Index 1023 of the 2048 entries is the kernel's middle, where half of the step remains.
  EXPECT_NEAR(t[1023], 0.5f, 0.01f);
  EXPECT_EQ(t[2047], 0.0f);
  EXPECT_EQ(&blep_table(), &t);  // built once
}

TEST(PaulaChannel, FiltersAndClockFollowTheMixMode) {
  const PaulaChannel p0 = new_paula_channel(48000, 0);
  EXPECT_EQ(p0.rc_coefficient, 1.0f);
  EXPECT_FALSE(p0.led_allowed);
  EXPECT_NEAR(p0.clock_ratio, 73.8936, 1e-4);
  const PaulaChannel p1 = new_paula_channel(48000, 1);
  EXPECT_NEAR(p1.rc_coefficient, 1.0 - std::exp(-2.0 * M_PI * 4900.0 / 48000.0), 1e-6);
  EXPECT_TRUE(p1.led_allowed);
  // The LED filter passes DC unchanged.
  EXPECT_NEAR((p1.b0 + p1.b1 + p1.b2) / (1.0f + p1.a1 + p1.a2), 1.0f, 1e-4f);

  // About one frame in nine (the missing 0.1064 cycle) advances 73 cycles, the others 74.
  PaulaChannel p = new_paula_channel(48000, 0);
  const Sample s = constant_sample(0);
  ChannelState ch = playing(s, 428, p.clock_ratio);
  int short_frames = 0;
  float out[2] = {};
  for (int f = 0; f < 9000; ++f) {
    const uint64_t before = p.clock;
    paula_frame(ch, p, s, false, out);
    const uint64_t n = p.clock - before;
    ASSERT_TRUE(n == 73 || n == 74) << n;
    short_frames += n == 73;
  }
  // 9000 frames × 0.1064 ≈ 957.6 frames of 73 cycles, with the rest at 74, so the mean stays at
  // clock_ratio.
  EXPECT_NEAR(short_frames, 958, 2);
}

TEST(PaulaChannel, ConstantLevelAddsNoStepsAndAStepSettlesAfterTheKernel) {
  PaulaChannel p = new_paula_channel(48000, 0);
  const Sample s = constant_sample(64);
  ChannelState ch = playing(s, 200, p.clock_ratio);
  std::vector<float> heard;
  for (int f = 0; f < 200; ++f) {
    float out[2] = {};
    paula_frame(ch, p, s, false, out);
    heard.push_back(out[0]);
  }
  // The first fetch is the only level change; it settles 2,047 cycles (28 frames) later.
  EXPECT_GT(std::fabs(heard[5] - 0.5f), 0.01f);
  // 2,047 cycles at about 73.9 a frame is 27.7 frames, so by frame 30 the kernel has passed and
  // the level holds exactly at 0.5.
  for (int f = 30; f < 200; ++f) EXPECT_FLOAT_EQ(heard[f], 0.5f) << f;
  EXPECT_EQ(p.step_count, 0u);
}

TEST(PaulaChannel, LedFilterEngagesOnlyWhereAllowedAndStartsWithoutAJump) {
  // A square at a high pitch: the LED filter takes most of it away.
  Sample s;
  for (int i = 0; i < 64; ++i) s.data8.push_back(i % 2 ? 100 : -100);
  s.length = s.loop_length = 64;
  s.loop_kind = 1;
  auto energy = [&](uint8_t mix_mode, bool led, float* first = nullptr) {
    PaulaChannel p = new_paula_channel(48000, mix_mode);
    ChannelState ch = playing(s, 254, p.clock_ratio);
    double e = 0.0;
    float previous = 0.0f;
    for (int f = 0; f < 4800; ++f) {
      float out[2] = {};
      // The LED flag turns on halfway, at frame 2400. Energy is summed only over the second half,
      // and jump is the change across that switch.
      paula_frame(ch, p, s, f >= 2400 && led, out);
      if (f == 2399) previous = out[0];
      if (f == 2400 && first) *first = out[0] - previous;
      if (f >= 2400) e += out[0] * out[0];
    }
    return e;
  };
  float jump = 0.0f;
  const double off = energy(1, false), on = energy(1, true, &jump);
  EXPECT_LT(on, off * 0.5);
  EXPECT_LT(std::fabs(jump), 0.5f);  // continues from its history, no step from zero
  EXPECT_EQ(energy(0, true), energy(0, false));  // mix mode 0: never
}

TEST(PaulaChannel, PeriodZeroPlaysAsOneAndAnUnloopedSampleEnds) {
  PaulaChannel p = new_paula_channel(48000, 0);
  Sample s = constant_sample(10, 8);
  s.loop_kind = 0;
  s.loop_length = 0;
  ChannelState ch = playing(s, 0, p.clock_ratio);
  // One sample frame per output frame, so the unlooped 8-frame sample lasts 8 calls before
  // paula_frame returns false.
  ch.step = int64_t{1} << 32;
  float out[2] = {};
  int frames = 0;
  while (frames < 100 && paula_frame(ch, p, s, false, out)) ++frames;
  EXPECT_EQ(frames, 8);  // one pass of the sample, then silence
  EXPECT_LT(ch.sample_end, 3u);
}

}  // namespace
}  // namespace trevmor
