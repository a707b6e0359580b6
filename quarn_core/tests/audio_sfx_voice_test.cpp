// The sound-effect voice frame and the definition rules: note start and retrigger, the release fade, live
// updates and note-offs, transposition and curves; and the shared pitch modulators and effects chain.
#include <gtest/gtest.h>

#include <cmath>

#include "../src/audio/sfx/dsp/vector_math.h"
#include "../src/audio/sfx/sfx_engines.h"
#include "quarn/audio/log.h"
#include "audio_sfx_test_support.h"

using namespace quarn::audio;
using namespace sfx_test;
using audio_test::ConsoleMemory;

namespace {

// A wavetable note on table 1 (all bytes 0: a constant -1.0) held at full level after a 2 ms attack.
Def held_dc_note() {
  Def def(kWavetableEngine, 1, 440);
  def.b(kDefWavetableIndex) = 1;
  def.p(kParamSustain) = 255;
  return def;
}

struct Voice : ::testing::Test {
  ConsoleMemory mem;
  Voice() { put_wavetable(mem, 1, std::vector<uint8_t>(256, 0)); }
};

}  // namespace

TEST_F(Voice, ModelZeroOnANewTriggerIsSilentAndInactive) {
  Def def(kSfxrEngine, 0);
  SfxVoice v = started(def);
  EXPECT_FALSE(sfx_voice_active(v));
  EXPECT_EQ(render_sfx_voice(v, mem.base(), kDt, kRate), 0.0f);
}

TEST_F(Voice, ReleaseFadeFallsByDtOverTheReleaseTimeAndEndsAtZero) {
  SfxVoice v = started(held_dc_note());
  run(v, mem.base(), 200);
  ASSERT_EQ(render_sfx_voice(v, mem.base(), kDt, kRate), -1.0f);  // held at full level
  release_sfx_voice(v);                                           // release_ms 0: 5 ms
  ASSERT_EQ(v.release_time, 0.005f);
  float g = 1.0f;
  int samples = 0;
  while (sfx_voice_active(v) && samples < 1000) {
    const float expected = -1.0f * g;  // scaled by the gain before the step
    ASSERT_EQ(render_sfx_voice(v, mem.base(), kDt, kRate), expected) << samples;
    g -= kDt / 0.005f;
    ++samples;
  }
  EXPECT_NEAR(samples, 240, 1);  // 1/240 per sample at 48000 Hz
  EXPECT_EQ(v.stage, kStageFinished);
  EXPECT_EQ(v.release_gain, 1.0f);
  EXPECT_EQ(v.release_time, 0.005f);
}

// An engine may end its note in the middle of a release fade: that last sample is still heard through the
// fade, and the voice is left free with no release pending.
TEST_F(Voice, AnEngineEndingItsNoteDuringAFadeIsHeardThroughTheFade) {
  Def def = held_dc_note();
  def.b(kDefReleaseMs) = 255;         // a fade far longer than the note's own release
  def.p(kParamDecay) = 1;             // the wavetable release lasts 10 ms
  def.p(kParamPhaserOffset) = 64;     // a comb of 515 samples still rings when the envelope ends
  SfxVoice plain = started(def);
  SfxVoice faded = started(def);
  run(plain, mem.base(), 200);
  run(faded, mem.base(), 200);
  note_off_sfx_voice(plain);
  note_off_sfx_voice(faded);
  release_sfx_voice(faded);
  float g = 1.0f;
  float last = 0.0f;
  int samples = 0;
  while (sfx_voice_active(plain) && samples < 48000) {
    last = render_sfx_voice(plain, mem.base(), kDt, kRate);
    ASSERT_EQ(render_sfx_voice(faded, mem.base(), kDt, kRate), last * g) << samples;
    g -= kDt / 0.255f;
    ++samples;
  }
  EXPECT_NEAR(samples, 480, 1);
  EXPECT_NE(last, 0.0f);
  EXPECT_FALSE(sfx_voice_active(faded));
  EXPECT_EQ(faded.releasing, 0);
  EXPECT_EQ(faded.release_gain, 1.0f);
  EXPECT_EQ(faded.release_time, 0.005f);
}

TEST_F(Voice, ReleaseLengthComesFromTheDefinitionAndASecondReleaseIsIgnored) {
  Def def = held_dc_note();
  def.b(kDefReleaseMs) = 255;
  SfxVoice v = started(def);
  run(v, mem.base(), 10);
  SfxVoiceParams block = def.params();
  block[kParamModel] = 0;
  update_sfx_voice(v, block, kRate);
  EXPECT_EQ(v.release_time, 0.255f);
  run(v, mem.base(), 100);
  const float gain = v.release_gain;
  v.definition.bytes[kDefReleaseMs] = 1;
  update_sfx_voice(v, block, kRate);  // already releasing: nothing changes
  EXPECT_EQ(v.release_time, 0.255f);
  EXPECT_EQ(v.release_gain, gain);
}

// A retrigger starts the new attack from the level last heard: the envelope times the release fade's gain.
// Each row reaches a different point of a 1 s attack, the wavetable's own 0.1 s release and a 0.1 s release
// fade before the new note (trigger 2) starts; on the DC table the new note's first sample is minus its
// level, one attack step above the start.
TEST_F(Voice, RetriggerStartsFromTheLevelHeardAndAFinishedVoiceFromSilence) {
  struct Case {
    const char* name;
    size_t note_off_at;  // samples into the note (0: no note-off)
    size_t fade_at;      // samples into the note when the fade starts (0: no fade)
    size_t retrigger_at;
    float env, gain;     // envelope and fade gain at the retrigger
  };
  const Case cases[] = {
      {"half way up the attack", 0, 0, 24000, 0.5f, 1.0f},
      {"in the engine's release", 24000, 0, 26400, 0.25f, 1.0f},
      {"in a release fade", 0, 24000, 26400, 0.55f, 0.5f},
      {"in a fade over the engine's release", 24000, 25200, 27600, 0.125f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Def def = held_dc_note();
    def.p(kParamAttack) = 100;  // 1 s attack
    def.p(kParamDecay) = 10;    // 0.1 s release
    def.b(kDefReleaseMs) = 100;
    SfxVoice v = started(def);
    for (size_t i = 0; i < c.retrigger_at; ++i) {
      if (c.note_off_at != 0 && i == c.note_off_at) note_off_sfx_voice(v);
      if (c.fade_at != 0 && i == c.fade_at) release_sfx_voice(v);
      render_sfx_voice(v, mem.base(), kDt, kRate);
    }
    ASSERT_TRUE(sfx_voice_active(v));
    EXPECT_NEAR(v.env_level, c.env, 1e-3f);
    EXPECT_NEAR(v.release_gain, c.gain, 1e-3f);
    const float heard = v.env_level * v.release_gain;
    start_sfx_voice(v, def.params(2), def.d);
    EXPECT_EQ(v.env_start, heard);
    EXPECT_EQ(v.release_gain, 1.0f);
    EXPECT_FALSE(v.releasing);
    const float first = render_sfx_voice(v, mem.base(), kDt, kRate);
    EXPECT_NEAR(first, -(heard + (1.0f - heard) * kDt), 1e-5f);
  }

  SfxVoice fresh = started(held_dc_note());
  EXPECT_EQ(fresh.env_start, 0.0f);
}

TEST_F(Voice, NoteOffsEndNotesInTheirEnginesWay) {
  // Wavetable: a note-off in the attack releases from the level reached, and a second one does nothing.
  Def wt = held_dc_note();
  wt.p(kParamAttack) = 100;
  wt.p(kParamDecay) = 10;  // 0.1 s release
  SfxVoice v = started(wt);
  run(v, mem.base(), 4800);
  const float reached = v.env_level;
  SfxVoiceParams off = wt.params();
  off[kParamModel] = 255;
  update_sfx_voice(v, off, kRate);
  EXPECT_EQ(v.stage, kStageRelease);
  EXPECT_EQ(v.env_start, reached);
  EXPECT_NEAR(render_sfx_voice(v, mem.base(), kDt, kRate), -reached * (1.0f - kDt / 0.1f), 1e-6f);
  run(v, mem.base(), 100);
  const float t = v.note_time;
  update_sfx_voice(v, off, kRate);
  EXPECT_EQ(v.note_time, t);

  // FM: the voice enters stage 4 once; a later note-off leaves its note time alone.
  Def fm(kFmEngine, 1, 440);
  fm.p(kParamSustain) = 255;
  fm.op(0, kOpLevel) = 255;
  SfxVoice f = started(fm);
  run(f, mem.base(), 10);
  update_sfx_voice(f, off, kRate);
  EXPECT_EQ(f.stage, kStageReleased);
  run(f, mem.base(), 10);
  const float ft = f.note_time;
  update_sfx_voice(f, off, kRate);
  EXPECT_EQ(f.note_time, ft);

  // No engine: a note-off is a release.
  SfxVoice silent = started(Def(7, 1));
  update_sfx_voice(silent, off, kRate);
  EXPECT_TRUE(silent.releasing);
}

TEST_F(Voice, LiveUpdateTakesVolumePanAndFrequencyOnly) {
  Def def = held_dc_note();
  SfxVoice v = started(def);
  run(v, mem.base(), 10);
  SfxVoiceParams up = def.params();
  up[kParamModel] = 3;
  up[kParamVolume] = 64;
  up[kParamPan] = 10;
  put16(&up[kParamFreq], 0);
  put16(&up[kParamFreqLimit], 999);
  update_sfx_voice(v, up, kRate);
  EXPECT_EQ(v.params[kParamVolume], 64);
  EXPECT_EQ(v.params[kParamPan], 10);
  EXPECT_EQ(v.params[kParamModel], 1);
  EXPECT_EQ(quarn_load_u16le(&v.params[kParamFreq]), 440);  // frequency 0: no retune
  EXPECT_EQ(quarn_load_u16le(&v.params[kParamFreqLimit]), 0);

  put16(&up[kParamFreq], 880);
  update_sfx_voice(v, up, kRate);
  EXPECT_EQ(quarn_load_u16le(&v.params[kParamFreq]), 880);
  EXPECT_EQ(v.pitch_ratio, 2.0f);
}

TEST_F(Voice, SfxrRetuneRescalesThePeriodAndTheLimit) {
  Def def(kSfxrEngine, 1, 1000);
  put16(&def.p(kParamFreqLimit), 500);
  def.p(kParamSustain) = 255;
  SfxVoice v = started(def);
  run(v, mem.base(), 1);
  const float period = v.sfxr.period;
  retune_sfx_voice(v, 2000, kRate);
  const float k = kRate / 44100.0f;
  EXPECT_FLOAT_EQ(v.sfxr.period, period * sfx::sfxr_period(2000, k) / sfx::sfxr_period(1000, k));
  EXPECT_FLOAT_EQ(v.pitch_ratio, sfxr_frequency(2000) / sfxr_frequency(1000));
  EXPECT_FLOAT_EQ(v.sfxr.max_period, sfx::sfxr_period(500, k) / v.pitch_ratio);
}

TEST(SfxDefinitionRules, Transposition) {
  Def same(kWavetableEngine, 1, 440);
  SfxDefinition d = same.d;
  transpose_sfx_definition(d, 1.0000001f);
  EXPECT_EQ(d.bytes, same.d.bytes);

  Def drum(kDrumEngine);
  put16(&drum.b(kDefDrumFreqStart), 40000);
  put16(&drum.b(kDefDrumFreqEnd), 100);
  transpose_sfx_definition(drum.d, 2.0f);
  EXPECT_EQ(quarn_load_u16le(&drum.b(kDefDrumFreqStart)), 65535);
  EXPECT_EQ(quarn_load_u16le(&drum.b(kDefDrumFreqEnd)), 200);
  EXPECT_EQ(quarn_load_u16le(&drum.p(kParamFreq)), 440);  // a drum's block is not moved

  Def top(kSfxrEngine, 1, 2000);
  transpose_sfx_definition(top.d, 2.0f);
  EXPECT_EQ(quarn_load_u16le(&top.p(kParamFreq)), 2000);
  transpose_sfx_definition(top.d, 0.5f);
  EXPECT_EQ(quarn_load_u16le(&top.p(kParamFreq)), 1413);

  Def wt(kWavetableEngine, 1, 440);
  put16(&wt.p(kParamFreqLimit), 300);
  put16(&wt.p(kParamSlide), -20000);
  transpose_sfx_definition(wt.d, 2.0f);
  EXPECT_EQ(quarn_load_u16le(&wt.p(kParamFreq)), 880);
  EXPECT_EQ(quarn_load_u16le(&wt.p(kParamFreqLimit)), 600);
  EXPECT_EQ(static_cast<int16_t>(quarn_load_u16le(&wt.p(kParamSlide))), -32768);
}

TEST(SfxDefinitionRules, CurvesAndWavetableBytes) {
  std::vector<float> ramp(128);
  for (int i = 0; i < 128; ++i) ramp[i] = static_cast<float>(i * 255 / 127) / 255.0f;
  for (float x : {0.0f, 0.1f, 0.37f, 0.5f, 0.99f}) EXPECT_NEAR(sample_curve(ramp.data(), x), x, 0.01f) << x;
  EXPECT_EQ(sample_curve(ramp.data(), 1.0f), ramp[127]);

  ConsoleMemory mem;
  std::vector<uint8_t> bytes(256, 0x80);
  bytes[0] = 0;
  bytes[1] = 255;
  put_wavetable(mem, 3, bytes);
  SfxVoice v = fresh_sfx_voice(1);
  load_voice_wavetable(v, mem.base(), 3);
  EXPECT_EQ(v.wavetable.levels[0], -1.0f);
  EXPECT_EQ(v.wavetable.levels[1], 0.9921875f);
  EXPECT_EQ(v.wavetable.levels[2], 0.0f);
}

TEST(SfxDefinitionRules, LoadedCurvesFollowTheirNumbersAndKeepUnusedSlots) {
  ConsoleMemory mem;
  put_curve(mem, 9, std::vector<uint8_t>(128, 51));
  Def def(kFmEngine);
  def.b(kDefPitchCurve) = 9;
  def.op(3, kOpEnvCurve) = 9;
  SfxVoice v = started(def);
  v.curves[0][5] = 0.25f;
  load_voice_curves(v, mem.base());
  EXPECT_EQ(v.curve_numbers, (std::array<uint8_t, 6>{0, 9, 0, 0, 0, 9}));
  EXPECT_EQ(v.curves[1][127], 0.2f);
  EXPECT_EQ(v.curves[5][0], 0.2f);
  EXPECT_EQ(v.curves[0][5], 0.25f);  // slot 0 names no curve
}

// The pitch modulators and the effects chain, driven directly.
struct Modulation : ::testing::Test {
  SfxVoice v = fresh_sfx_voice(1);
  void start(Def def) {
    v = fresh_sfx_voice(1);
    start_sfx_voice(v, def.params(), def.d);
  }
  // The pitch of the voice's next sample.
  float pitch(float span = 1.0f) {
    float f = 0.0f;
    sfx::pitch_block(v, &f, 1, kDt, span);
    return f;
  }
};

TEST_F(Modulation, TrillAlternatesBetweenThePitchAndItsStep) {
  Def def(kWavetableEngine, 1, 440);
  def.p(kParamArpSpeed) = 10;
  def.p(kParamArpStep) = 12;
  start(def);
  const size_t tenth = 4800;
  std::vector<float> f;
  for (size_t i = 0; i < 4 * tenth; ++i) f.push_back(pitch());
  EXPECT_EQ(f[10], 440.0f);
  EXPECT_EQ(f[tenth - 10], 440.0f);
  EXPECT_EQ(f[tenth + 10], 880.0f);
  EXPECT_EQ(f[2 * tenth - 10], 880.0f);
  EXPECT_EQ(f[2 * tenth + 10], 440.0f);
  EXPECT_EQ(f[3 * tenth + 10], 880.0f);
}

TEST_F(Modulation, VibratoWaitsForItsDelay) {
  Def def(kWavetableEngine, 1, 440);
  def.p(kParamVibratoDepth) = 128;
  def.p(kParamVibratoSpeed) = 25;  // 5 Hz
  def.p(kParamVibratoDelay) = 50;
  start(def);
  float lo = 1e9f, hi = 0.0f;
  for (int i = 0; i < 48000; ++i) {
    const float f = pitch();
    if (i < 23990) {
      ASSERT_EQ(f, 440.0f) << i;
    }
    lo = std::min(lo, f);
    hi = std::max(hi, f);
  }
  EXPECT_NEAR(hi, 440.0f * (1.0f + 128.0f / 255.0f), 1.0f);
  EXPECT_NEAR(lo, 440.0f * (1.0f - 128.0f / 255.0f), 1.0f);
}

TEST_F(Modulation, TheLimitIsAFloorForFallingAndACeilingForRisingSlides) {
  Def falling(kWavetableEngine, 1, 400);
  put16(&falling.p(kParamFreqLimit), 200);
  put16(&falling.p(kParamSlide), -100);  // -1000 Hz per second
  start(falling);
  float f = 0.0f;
  for (int i = 0; i < 48000; ++i) f = pitch();
  EXPECT_EQ(f, 200.0f);

  Def rising(kWavetableEngine, 1, 400);
  put16(&rising.p(kParamFreqLimit), 200);
  put16(&rising.p(kParamSlide), 100);
  start(rising);
  EXPECT_EQ(pitch(), 200.0f);
}

TEST_F(Modulation, ACurvedSlideLaysTheWholeExcursionAlongTheCurveAndHolds) {
  Def def(kWavetableEngine, 1, 100);
  def.b(kDefPitchCurve) = 1;
  put16(&def.p(kParamSlide), 10);  // 100 Hz per second
  start(def);
  v.curve_numbers[1] = 1;
  v.curves[1].fill(1.0f);  // the whole excursion at once
  EXPECT_EQ(pitch(0.5f), 150.0f);
  for (int i = 0; i < 48000; ++i) pitch(0.5f);
  EXPECT_EQ(v.frequency, 150.0f);
}

TEST_F(Modulation, DelayCombLengthAndSign) {
  struct Case {
    int8_t offset;
    size_t lag;
    float sign;
  };
  for (const Case c : {Case{1, 8, 1.0f}, Case{64, 515, 1.0f}, Case{-127, 1023, -1.0f}}) {
    Def def(kWavetableEngine);
    def.p(kParamPhaserOffset) = static_cast<uint8_t>(c.offset);
    start(def);
    std::vector<float> out;
    for (size_t i = 0; i < 1100; ++i) out.push_back(sfx::apply_voice_effects(v, i == 0 ? 1.0f : 0.0f, kDt, kRate));
    EXPECT_EQ(out[0], 0.5f) << int(c.offset);
    for (size_t i = 1; i < out.size(); ++i) EXPECT_EQ(out[i], i == c.lag ? 0.5f * c.sign : 0.0f) << int(c.offset) << " " << i;
  }
}

TEST_F(Modulation, LowpassCutoffRange) {
  // A unit step through the lowpass: at 10 Hz (lowpass 1) it has barely moved after 10 ms, at full cutoff
  // it has long settled.
  auto step_after = [this](uint8_t lowpass, uint8_t resonance, int n) {
    Def def(kWavetableEngine);
    def.p(kParamLowpass) = lowpass;
    def.p(kParamResonance) = resonance;
    start(def);
    float y = 0.0f;
    for (int i = 0; i < n; ++i) y = sfx::apply_voice_effects(v, 1.0f, kDt, kRate);
    return y;
  };
  // Reference: the same trapezoidal filter in double precision at 10 Hz, k = 1.
  const double g = std::tan(3.141592653589793 * 10.0 / 48000.0);
  double i1 = 0.0, i2 = 0.0, low = 0.0;
  for (int i = 0; i < 480; ++i) {
    const double band = ((1.0 - i2) * g + i1) / ((1.0 + g) * g + 1.0);
    low = g * band + i2;
    i1 = 2.0 * band - i1;
    i2 = 2.0 * low - i2;
  }
  EXPECT_NEAR(step_after(1, 0, 480), low, 1e-4);  // lowpass 1 sits at the 10 Hz floor
  EXPECT_NEAR(step_after(255, 0, 2000), 1.0f, 1e-3f);
  // Full resonance overshoots the step.
  Def res(kWavetableEngine);
  res.p(kParamLowpass) = 255;
  res.p(kParamResonance) = 255;
  start(res);
  float peak = 0.0f;
  for (int i = 0; i < 200; ++i) peak = std::max(peak, sfx::apply_voice_effects(v, 1.0f, kDt, kRate));
  EXPECT_GT(peak, 1.5f);
}

TEST_F(Modulation, HighpassRemovesDcAndNonFiniteInputClearsTheFilters) {
  Def def(kWavetableEngine);
  def.p(kParamHighpass) = 40;
  def.p(kParamLowpass) = 200;
  start(def);
  float y = 1.0f;
  for (int i = 0; i < 48000; ++i) y = sfx::apply_voice_effects(v, 1.0f, kDt, kRate);
  EXPECT_NEAR(y, 0.0f, 1e-3f);
  EXPECT_TRUE(std::isfinite(sfx::apply_voice_effects(v, NAN, kDt, kRate)));  // the lowpass catches it
  EXPECT_EQ(v.lp_i1, 0.0f);
  EXPECT_EQ(v.lp_i2, 0.0f);
  EXPECT_TRUE(std::isfinite(sfx::apply_voice_effects(v, 0.5f, kDt, kRate)));

  Def hp_only(kWavetableEngine);
  hp_only.p(kParamHighpass) = 40;
  start(hp_only);
  sfx::apply_voice_effects(v, 1.0f, kDt, kRate);
  EXPECT_EQ(sfx::apply_voice_effects(v, INFINITY, kDt, kRate), 0.0f);
  EXPECT_EQ(v.hp_in, 0.0f);
  EXPECT_EQ(v.hp_out, 0.0f);
}

// The highpass cutoff position moves by highpass_sweep / 127 per second, clamped to 0.01..1, and the
// filter follows it sample by sample. Each row sweeps a tone with a DC offset through 0.2 s, rendered in
// blocks of varying length as the engines render; the model is the chain's formula in double precision.
TEST_F(Modulation, HighpassSweepMovesTheCutoffEverySample) {
  struct Case {
    const char* name;
    uint8_t highpass;
    int8_t sweep;
    double end;  // cutoff position after 0.2 s
  };
  const Case cases[] = {
      {"rising", 20, 60, 20 / 255.0 + 0.2 * 60 / 127.0},
      {"falling to the floor", 30, -127, 0.01},
      {"rising to the top", 230, 127, 1.0},
      {"still", 60, 0, 60 / 255.0},
  };
  const size_t kBlocks[] = {1, 5, 64, 256, 3, 200};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Def def(kWavetableEngine);
    def.p(kParamHighpass) = c.highpass;
    def.p(kParamHighpassSweep) = static_cast<uint8_t>(c.sweep);
    start(def);
    const size_t n = 9600;
    std::vector<float> x(n);
    for (size_t i = 0; i < n; ++i) x[i] = 0.3f + 0.5f * static_cast<float>(std::sin(0.06 * static_cast<double>(i)));
    std::vector<float> y = x;
    for (size_t at = 0, b = 0; at < n; ++b) {
      const size_t m = std::min(kBlocks[b % std::size(kBlocks)], n - at);
      sfx::apply_voice_effects_block(v, y.data() + at, m, kDt, kRate);
      at += m;
    }
    double pos = c.highpass / 255.0, in = 0.0, out = 0.0;
    for (size_t i = 0; i < n; ++i) {
      pos = std::clamp(pos + c.sweep / 127.0 / kRate, 0.01, 1.0);
      const double fmax = 0.49 * kRate;
      const double g = std::tan(3.141592653589793 * std::clamp(pos * pos * fmax, 10.0, fmax) / kRate);
      out = (out + x[i] - in) / (1.0 + g);
      in = x[i];
      ASSERT_NEAR(y[i], out, 2e-4) << "sample " << i;
    }
    EXPECT_NEAR(v.highpass_cutoff, c.end, 1e-4);
  }
}

// A sweeping cutoff's position is a sum carried from sample to sample, so rendering in blocks must land on
// the very same floats as a sample at a time: through octaves of the position (where the rounding of a step
// changes), up to the top and down to the floor, and for steps far below the position's spacing.
TEST_F(Modulation, SweepPositionsInBlocksMatchSampleBySampleExactly) {
  struct Case {
    const char* name;
    uint8_t lowpass, highpass;
    int8_t lowpass_sweep, highpass_sweep;
  };
  const Case cases[] = {
      {"rising through octaves to the top", 3, 60, 127, 50},
      {"falling to the floor", 250, 200, -127, -90},
      {"slow steps", 200, 20, 1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Def def(kWavetableEngine);
    def.p(kParamLowpass) = c.lowpass;
    def.p(kParamHighpass) = c.highpass;
    def.p(kParamLowpassSweep) = static_cast<uint8_t>(c.lowpass_sweep);
    def.p(kParamHighpassSweep) = static_cast<uint8_t>(c.highpass_sweep);
    start(def);
    SfxVoice one = v;
    const size_t kBlock = 64;
    std::vector<float> x(kBlock, 0.25f);
    for (size_t block = 0; block < 48000 / kBlock; ++block) {
      sfx::apply_voice_effects_block(v, x.data(), kBlock, kDt, kRate);
      for (size_t i = 0; i < kBlock; ++i) sfx::apply_voice_effects(one, 0.25f, kDt, kRate);
      ASSERT_EQ(v.lowpass_cutoff, one.lowpass_cutoff) << "block " << block;
      ASSERT_EQ(v.highpass_cutoff, one.highpass_cutoff) << "block " << block;
    }
  }
}

TEST_F(Modulation, RepeatRestartsTheNoteFromTheLevelReached) {
  ConsoleMemory mem;
  Def def = held_dc_note();
  def.p(kParamAttack) = 100;
  def.p(kParamRepeatSpeed) = 25;
  put_wavetable(mem, 1, std::vector<uint8_t>(256, 0));
  start(def);
  int n = 0;
  float before = 0.0f;
  while (n < 20000) {
    before = v.note_time;
    render_sfx_voice(v, mem.base(), kDt, kRate);
    ++n;
    if (v.note_time < before) break;
  }
  EXPECT_NEAR(n, 12000, 1);  // 0.25 s
  EXPECT_EQ(v.note_time, 0.0f);
  EXPECT_NEAR(v.env_start, 0.25f, 1e-3f);  // from the level reached, a quarter of the 1 s attack
  EXPECT_EQ(v.env_start, v.env_level);
  EXPECT_EQ(v.stage, kStageAttack);
}

// A voice rendered a block at a time sounds as it does sample by sample, whatever the block sizes: across
// envelope stages, the note's own end, a repeat, a note-off and a release fade between blocks. Each row is
// one engine set-up; the per-sample render is the reference (the filters' plain paths), and the block
// paths' rounding differences stay 80 dB below the note's peak.
TEST_F(Voice, BlockRenderingMatchesSampleBySample) {
  struct Case {
    const char* name;
    Def def;
  };
  std::vector<Case> cases;
  auto add = [&cases](const char* name, Def def) { cases.push_back({name, def}); };
  {
    Def d(kSfxrEngine, 1, 900);
    d.p(kParamSustain) = 120;
    d.p(kParamDecay) = 90;
    d.p(kParamLowpass) = 170;
    d.p(kParamResonance) = 120;
    d.p(kParamVibratoDepth) = 60;
    d.p(kParamVibratoSpeed) = 90;
    d.p(kParamPhaserOffset) = 30;
    add("sfxr square, lowpass, vibrato, phaser", d);
    d.p(kParamModel) = 3;
    d.p(kParamLowpassSweep) = 0x90;
    d.p(kParamHighpass) = 40;
    d.p(kParamHighpassSweep) = 20;
    d.p(kParamDutySweep) = 30;
    add("sfxr sine, sweeps", d);
    d.p(kParamModel) = 4;
    d.p(kParamRepeatSpeed) = 200;
    add("sfxr noise, repeat", d);
  }
  {
    // A highpass sweeping behind a lowpass that comes to rest at its top within a few samples, and behind
    // none.
    Def d(kSfxrEngine, 2, 700);
    d.p(kParamSustain) = 120;
    d.p(kParamDecay) = 90;
    d.p(kParamLowpass) = 250;
    d.p(kParamLowpassSweep) = 60;
    d.p(kParamResonance) = 90;
    d.p(kParamHighpass) = 50;
    d.p(kParamHighpassSweep) = 40;
    d.p(kParamPhaserOffset) = 20;
    add("sfxr saw, highpass sweep behind a lowpass at rest", d);
    d.p(kParamModel) = 1;
    d.p(kParamLowpass) = 255;
    d.p(kParamHighpassSweep) = 0xD0;
    add("sfxr square, highpass sweeping down, no lowpass", d);
  }
  {
    Def d(kWavetableEngine, 1, 330);
    d.b(kDefWavetableIndex) = 2;
    d.p(kParamAttack) = 3;
    d.p(kParamSustain) = 4;
    d.p(kParamDecay) = 5;
    d.p(kParamPunch) = 100;
    d.p(kParamLowpass) = 150;
    d.p(kParamResonance) = 200;
    d.p(kParamVibratoDepth) = 40;
    d.p(kParamVibratoSpeed) = 50;
    d.p(kParamVibratoDelay) = 2;
    put16(&d.p(kParamSlide), 300);
    add("wavetable, envelope to its end, lowpass, vibrato, slide", d);
    d.p(kParamSustain) = 255;
    d.p(kParamHighpass) = 60;
    d.p(kParamLowpassSweep) = 0xF0;
    d.p(kParamPhaserOffset) = 0xC0;
    d.p(kParamPhaserSweep) = 5;
    d.p(kParamRepeatSpeed) = 3;
    d.p(kParamArpSpeed) = 2;
    d.p(kParamArpStep) = 7;
    add("wavetable, held, sweeps, comb, repeat, trill", d);
  }
  for (uint8_t algorithm : {0, 3, 5, 7}) {
    Def d(kFmEngine, 1, 220);
    d.b(kDefFmAlgorithm) = algorithm;
    d.b(kDefFmFeedback) = algorithm == 3 ? 40 : 0;
    d.p(kParamAttack) = 2;
    d.p(kParamSustain) = 6;
    d.p(kParamLowpass) = 200;
    d.p(kParamResonance) = 150;
    d.p(kParamVibratoDepth) = 30;
    d.p(kParamVibratoSpeed) = 60;
    for (size_t k = 0; k < 4; ++k) {
      d.op(k, kOpLevel) = static_cast<uint8_t>(120 + 30 * k);
      d.op(k, kOpRatio) = static_cast<uint8_t>(16 * (k + 1) + 3);
      d.op(k, kOpAttack) = static_cast<uint8_t>(1 + k);
      d.op(k, kOpDecay) = static_cast<uint8_t>(2 + k);
      d.op(k, kOpSustain) = 150;
      d.op(k, kOpRelease) = static_cast<uint8_t>(3 + 2 * k);
      d.op(k, kOpDetune) = static_cast<uint8_t>(k * 3);
      d.op(k, kOpWaveform) = static_cast<uint8_t>((algorithm + k) % 6);
      d.op(k, kOpFeedback) = k == 0 ? 30 : 0;
    }
    add("fm", d);
  }
  for (uint8_t kind = 0; kind < 5; ++kind) {
    Def d(kDrumEngine, 7, 440);
    d.b(kDefDrumKind) = kind;
    d.b(kDefDrumToneLevel) = 200;
    d.b(kDefDrumToneDecay) = 60;
    d.b(kDefDrumNoiseLevel) = 180;
    d.b(kDefDrumNoiseDecay) = 70;
    d.b(kDefDrumClickLevel) = 100;
    d.b(kDefDrumClickDecay) = 50;
    d.b(kDefDrumPitchDecay) = 80;
    put16(&d.b(kDefDrumFreqStart), 300);
    put16(&d.b(kDefDrumFreqEnd), 60);
    d.b(kDefDrumFilterCutoff) = 150;
    d.b(kDefDrumFilterResonance) = 100;
    d.b(kDefDrumDrive) = kind % 2 ? 80 : 0;
    d.b(kDefDrumTransient) = 100;
    d.b(kDefDrumTilt) = static_cast<uint8_t>(40 + 40 * kind);
    d.b(kDefDrumOsc2Mix) = 100;
    d.b(kDefDrumOsc2Ratio) = 80;
    d.b(kDefDrumMetalMix) = 120;
    d.p(kParamLowpass) = kind == 2 ? 0 : 220;
    d.p(kParamResonance) = 60;
    d.p(kParamHighpass) = kind == 3 ? 30 : 0;
    add("drum", d);
  }
  put_wavetable(mem, 2, [] {
    std::vector<uint8_t> t(256);
    for (size_t i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(128 + 100 * std::sin(0.0245 * i) + 20 * ((i / 8) % 2));
    return t;
  }());
  const size_t kBlocks[] = {1, 7, 64, 480, 1024, 3, 256};
  for (size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(testing::Message() << cases[c].name << " (row " << c << ")");
    Def& def = cases[c].def;
    def.b(kDefReleaseMs) = 30;
    for (int ending = 0; ending < 3; ++ending) {  // played out, a note-off, a release fade
      SfxVoice one = started(def, 777), block = started(def, 777);
      std::vector<float> expected, heard;
      float peak = 0.0f;
      size_t b = 0;
      for (int step = 0; step < 40 && (sfx_voice_active(one) || sfx_voice_active(block)); ++step) {
        if (step == 20 && ending == 1) {
          note_off_sfx_voice(one);
          note_off_sfx_voice(block);
        }
        if (step == 20 && ending == 2) {
          release_sfx_voice(one);
          release_sfx_voice(block);
        }
        const size_t n = kBlocks[b++ % std::size(kBlocks)];
        std::vector<float> part(n);
        render_sfx_voice_block(block, mem.base(), kDt, kRate, part.data(), n);
        heard.insert(heard.end(), part.begin(), part.end());
        for (size_t i = 0; i < n; ++i) {
          expected.push_back(render_sfx_voice(one, mem.base(), kDt, kRate));
          peak = std::max(peak, std::fabs(expected.back()));
        }
        ASSERT_EQ(sfx_voice_active(one), sfx_voice_active(block)) << "step " << step;
      }
      ASSERT_GT(peak, 0.01f);
      for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR(heard[i], expected[i], 1e-4f * std::max(peak, 1.0f)) << "sample " << i << ", ending " << ending;
    }
  }
}

namespace {

// An engine that renders three samples of 1.0, then nothing: one off-by-one from a working engine.
size_t stalling_engine(SfxVoice& v, float* out, size_t n, float, float) {
  if (v.tracker_level > 0.0f) return 0;
  v.tracker_level = 1.0f;  // a field no engine reads marks the first call
  const size_t m = std::min<size_t>(n, 3);
  std::fill(out, out + m, 1.0f);
  return m;
}

// An engine that claims more samples than it was asked for.
size_t overrunning_engine(SfxVoice&, float* out, size_t n, float, float) {
  std::fill(out, out + n, 1.0f);
  return n + 1;
}

int g_logged_errors = 0;
void count_errors(LogLevel level, std::string_view, std::string_view) {
  if (level == LogLevel::Error) ++g_logged_errors;
}

}  // namespace

// An engine that stops making progress ends its voice with one logged fault instead of spinning, also
// during a release fade; what it rendered before stays, the rest of the block is silent.
TEST_F(Voice, AnEngineThatRendersNothingEndsItsVoiceWithOneLoggedFault) {
  struct Case {
    const char* name;
    sfx::EngineBlock engine;
    bool fading;
    size_t heard;
  };
  const Case cases[] = {{"stalls", stalling_engine, false, 3},
                        {"stalls while fading", stalling_engine, true, 3},
                        {"overruns", overrunning_engine, false, 0}};
  set_audio_log_receiver(count_errors);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_logged_errors = 0;
    SfxVoice v = started(held_dc_note());
    if (c.fading) release_sfx_voice(v);
    std::vector<float> out(64, -5.0f);
    sfx::render_voice_block_with(c.engine, v, mem.base(), kDt, kRate, out.data(), out.size());
    EXPECT_FALSE(sfx_voice_active(v));
    EXPECT_EQ(g_logged_errors, 1);
    for (size_t i = 0; i < out.size(); ++i) {
      const float expected = i >= c.heard ? 0.0f : c.fading ? 1.0f - static_cast<float>(i) * kDt / 0.005f : 1.0f;
      ASSERT_NEAR(out[i], expected, 1e-6f) << i;
    }
    sfx::render_voice_block_with(c.engine, v, mem.base(), kDt, kRate, out.data(), out.size());
    EXPECT_EQ(g_logged_errors, 1);  // the voice is free: nothing runs, nothing is logged
  }
  set_audio_log_receiver(nullptr);
}

// The array sine, tan, tanh and log2 the engines use agree with the C library over the ranges the engines feed
// them, whatever the array's length (four at a time and the rest one by one); a sine beyond the reduced
// range, NaN and infinities come out as the C library gives them.
TEST(VectorMath, AgreesWithTheCLibrary) {
  struct Case {
    const char* name;
    void (*block)(const float*, float*, size_t);
    double (*reference)(double);
    double from, to;
    double tolerance;  // absolute, or relative for log2
  };
  const Case cases[] = {
      {"sin", sfx::sin_block, [](double x) { return std::sin(x); }, -200.0, 200.0, 3e-7},
      {"tanh", sfx::tanh_block, [](double x) { return std::tanh(x); }, -12.0, 12.0, 4e-7},
      {"tan", sfx::tan_block, [](double x) { return std::tan(x); }, 0.0, 0.49 * 3.141592653589793, 1.5e-5},
      {"log2", sfx::log2_block, [](double x) { return std::log2(x); }, 1.0, 70000.0, 1.5e-6},
  };
  for (const Case& c : cases) {
    for (size_t n : {1u, 3u, 4u, 7u, 4099u}) {
      std::vector<float> x(n), y(n);
      for (size_t i = 0; i < n; ++i)
        x[i] = static_cast<float>(c.from + (c.to - c.from) * (n == 1 ? 0.37 : static_cast<double>(i) / (n - 1)));
      c.block(x.data(), y.data(), n);
      for (size_t i = 0; i < n; ++i)
        ASSERT_NEAR(y[i], c.reference(x[i]), c.tolerance) << c.name << " of " << x[i] << ", length " << n;
    }
  }
  const float odd[] = {1e6f, -3e7f, NAN, INFINITY, 0.0f};
  float out[5];
  sfx::sin_block(odd, out, 5);
  for (size_t i = 0; i < 4; ++i) {
    if (std::isnan(std::sin(odd[i]))) EXPECT_TRUE(std::isnan(out[i])) << odd[i];
    else EXPECT_EQ(out[i], std::sin(odd[i])) << odd[i];
  }
  EXPECT_EQ(out[4], 0.0f);
  sfx::tanh_block(odd, out, 5);
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], -1.0f);
  EXPECT_TRUE(std::isnan(out[2]));
  EXPECT_EQ(out[3], 1.0f);
  EXPECT_EQ(out[4], 0.0f);
  EXPECT_EQ(sfx::log2_1(1.0f), 0.0f);
  EXPECT_EQ(sfx::log2_1(64.0f), 6.0f);
}
