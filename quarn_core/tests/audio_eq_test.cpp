// The master equaliser: band selection (project or override), flat bands, rate changes and a real lift.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "audio_test_support.h"
#include "quarn/audio/eq.h"

using namespace quarn::audio;
using namespace audio_test;

namespace {

void write_override(ConsoleMemory& m, uint32_t mode, std::array<float, 10> bands = {}) {
  m.put<uint32_t>(QUARN_EQ_OVERRIDE_OFFSET + QUARN_EQ_OVERRIDE_MODE, mode);
  for (size_t i = 0; i < 10; ++i) m.put<float>(QUARN_EQ_OVERRIDE_OFFSET + QUARN_EQ_OVERRIDE_BANDS + 4 * i, bands[i]);
}

// Peak level of a sine after the filter settles.
float sine_peak(EqState& eq, float freq, float rate) {
  float peak = 0.0f;
  for (int n = 0; n < static_cast<int>(rate); ++n) {
    float x = std::sin(2.0f * std::numbers::pi_v<float> * freq * n / rate);
    float l = x, r = x;
    eq_filter_frame(eq, l, r);
    if (n > rate / 2) peak = std::max(peak, std::fabs(l));
  }
  return peak;
}

}  // namespace

TEST(Eq, SelectionByOverrideAndProject) {
  ConsoleMemory mem;
  const float inf = std::numeric_limits<float>::infinity();
  MixSettings project;
  project.master_eq_bands_db[0] = 3.0f;
  struct Case {
    const char* name;
    uint32_t mode;
    std::array<float, 10> bands;
    uint32_t project_enabled;
    bool on;
    std::array<float, 10> used;
  };
  const Case cases[] = {
      {"override bands, clamped, non-finite as 0", 1, {20, -30, inf, std::nanf(""), 1}, 0, true, {12, -12, 0, 0, 1}},
      {"override off beats the project", 2, {}, 1, false, {}},
      {"mode 0 leaves the project's choice", 0, {}, 1, true, {3}},
      {"mode 3 too", 3, {}, 0, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EqState eq = new_eq_state(48000.0f);
    write_override(mem, c.mode, c.bands);
    project.master_eq_enabled = c.project_enabled;
    EXPECT_EQ(begin_eq_block(eq, 48000.0f, mem.base(), project), c.on);
    if (c.on) {
      EXPECT_EQ(eq.bands_db, c.used);
    }
  }
}

TEST(Eq, FlatBandsPassTheSignalAndLetTheirStateDie) {
  EqState eq = new_eq_state(48000.0f);
  eq.left[4].z1 = 0.5f;
  eq.right[4].z2 = 1e-6f;
  eq.bands_db[7] = 0.0005f;  // below the flat threshold: treated as flat
  float l = 0.3f, r = -0.7f;
  eq_filter_frame(eq, l, r);
  EXPECT_EQ(l, 0.3f);
  EXPECT_EQ(r, -0.7f);
  EXPECT_EQ(eq.left[4].z1, 0.5f * 0.99f);
  EXPECT_EQ(eq.right[4].z2, 0.0f);
}

TEST(Eq, RateChangesRecomputeOnlyBeyondATenthOfAHertz) {
  EqState eq = new_eq_state(44100.0f);
  EXPECT_EQ(eq.left[5].b0, 1.0f);  // at 44.1 kHz the construction leaves the pass-through filters
  MixSettings mix;
  mix.master_eq_bands_db[5] = 6.0f;
  ConsoleMemory mem;
  begin_eq_block(eq, 44100.0f, mem.base(), mix);
  const Biquad at_44100 = eq.left[5];
  begin_eq_block(eq, 44100.05f, mem.base(), mix);
  EXPECT_EQ(eq.left[5].b0, at_44100.b0);
  EXPECT_EQ(eq.rate, 44100.0f);
  begin_eq_block(eq, 48000.0f, mem.base(), mix);
  EXPECT_NE(eq.left[5].b0, at_44100.b0);
}

TEST(Eq, SixDecibelsAtOneKilohertz) {
  ConsoleMemory mem;
  MixSettings mix;
  mix.master_eq_bands_db[5] = 6.0f;
  EqState eq = new_eq_state(48000.0f);
  ASSERT_TRUE(begin_eq_block(eq, 48000.0f, mem.base(), mix));
  EXPECT_NEAR(20.0f * std::log10(sine_peak(eq, 1000.0f, 48000.0f)), 6.0f, 0.1f);
  EqState low = new_eq_state(48000.0f);
  begin_eq_block(low, 48000.0f, mem.base(), mix);
  EXPECT_NEAR(20.0f * std::log10(sine_peak(low, 31.0f, 48000.0f)), 0.0f, 0.2f);
}

// At low output rates the top bands' centres lie at or above half the rate, where a peaking filter has no
// stable form: they are left out, so the output stays the input instead of turning to NaN and silence.
TEST(Eq, BandsAboveHalfTheRateAreLeftOut) {
  ConsoleMemory mem;
  struct Case {
    float rate;
    size_t first_out;  // the first band centred at or above half the rate
  };
  for (const Case& c : {Case{32000.0f, 9}, Case{22050.0f, 9}, Case{16000.0f, 8}, Case{8000.0f, 7}}) {
    SCOPED_TRACE(::testing::Message() << "rate " << c.rate);
    MixSettings mix;
    mix.master_eq_enabled = 1;
    for (size_t i = c.first_out; i < 10; ++i) mix.master_eq_bands_db[i] = 12.0f;
    EqState eq = new_eq_state(c.rate);
    ASSERT_TRUE(begin_eq_block(eq, c.rate, mem.base(), mix));
    for (int n = 0; n < static_cast<int>(c.rate); ++n) {
      const float x = 0.5f * std::sin(0.3f * n);
      float l = x, r = -x;
      eq_filter_frame(eq, l, r);
      ASSERT_EQ(l, x) << "frame " << n;
      ASSERT_EQ(r, -x) << "frame " << n;
    }
    // A band below half the rate still lifts its centre.
    mix.master_eq_bands_db[c.first_out - 1] = 6.0f;
    ASSERT_TRUE(begin_eq_block(eq, c.rate, mem.base(), mix));
    const float centres[10] = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
    EXPECT_NEAR(20.0f * std::log10(sine_peak(eq, centres[c.first_out - 1], c.rate)), 6.0f, 0.3f);
  }
}
