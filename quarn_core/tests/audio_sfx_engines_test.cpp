// The four synthesis engines at fixed parameters: first samples, periods and envelopes against values
// worked out by hand or by a small reference computation here.
#include <gtest/gtest.h>

#include <cmath>

#include "audio_sfx_test_support.h"

using namespace quarn::audio;
using namespace sfx_test;
using audio_test::ConsoleMemory;

namespace {

// Renders until the voice ends; returns how many samples it sounded (the ending sample included).
size_t lifetime(SfxVoice& v, const uint8_t* mem, size_t limit) {
  size_t n = 0;
  while (sfx_voice_active(v) && n < limit) {
    render_sfx_voice(v, mem, kDt, kRate);
    ++n;
  }
  return n;
}

int sign(float x) { return x > 0.0f ? 1 : (x < 0.0f ? -1 : 0); }

struct Engines : ::testing::Test {
  ConsoleMemory mem;
};

}  // namespace

// ---- sfxr ----

TEST_F(Engines, SfxrWithZeroEnvelopeLengthsEndsOnTheThirdSample) {
  Def def(kSfxrEngine, 1, 0);
  for (size_t i = 2; i < kSfxParamsSize; ++i) def.p(i) = 0;
  SfxVoice v = started(def);
  render_sfx_voice(v, mem.base(), kDt, kRate);
  EXPECT_EQ(v.sfxr.env_stage, 1);  // first sample: stage 1 at 1 + 2 x punch
  render_sfx_voice(v, mem.base(), kDt, kRate);
  EXPECT_EQ(v.sfxr.env_stage, 2);
  EXPECT_TRUE(sfx_voice_active(v));
  EXPECT_EQ(render_sfx_voice(v, mem.base(), kDt, kRate), 0.0f);
  EXPECT_FALSE(sfx_voice_active(v));
  EXPECT_FALSE(v.sfxr.playing);
}

TEST_F(Engines, SfxrEnvelopeLengthsAndFirstSample) {
  Def def(kSfxrEngine, 3, 1000);
  def.p(kParamAttack) = 0;
  def.p(kParamSustain) = 51;
  def.p(kParamDecay) = 102;
  def.p(kParamPunch) = 255;
  def.p(kParamLowpass) = 255;
  SfxVoice v = started(def);
  const float out = render_sfx_voice(v, mem.base(), kDt, kRate);
  const float k = kRate / 44100.0f;
  EXPECT_EQ(v.sfxr.env_length[1], static_cast<int32_t>(k * (0.2f * 0.2f) * 100000.0f));
  EXPECT_EQ(v.sfxr.env_length[2], static_cast<int32_t>(k * (0.4f * 0.4f) * 100000.0f));
  // First sample: stage 1 at t = 0, level 1 + 2 x punch = 3, eight sub-samples of a sine through an open
  // lowpass, the slowest highpass and a phaser of offset 0 (which doubles the signal).
  const float n = static_cast<float>(static_cast<int32_t>(100.0f / (0.25f + 0.001f) * k));
  float acc = 0.0f, hp = 0.0f, prev = 0.0f;
  for (int sub = 1; sub <= 8; ++sub) {
    const float x = std::sin(6.28318530717958647692f * static_cast<float>(sub) / n);
    hp = (hp + x - prev) * (1.0f - 0.00001f);
    prev = x;
    acc += 2.0f * hp * 3.0f;
  }
  EXPECT_NEAR(out, std::tanh(acc * 0.125f * 0.8f), 1e-6f);
}

TEST_F(Engines, SfxrSquarePeriodFollowsTheFrequencyWord) {
  // Frequency word 2000 at 48000 Hz: a period of int(100 / 1.001 x k) = 108 sub-samples, so the square
  // repeats every 27 output samples (two cycles).
  Def def(kSfxrEngine, 1, 2000);
  def.p(kParamSustain) = 255;
  def.p(kParamLowpass) = 255;
  SfxVoice v = started(def);
  std::vector<float> out = run(v, mem.base(), 400);
  for (size_t i = 50; i + 27 < out.size(); ++i) ASSERT_EQ(sign(out[i]), sign(out[i + 27])) << i;
  int flips = 0;
  for (size_t i = 51; i < 51 + 27; ++i) flips += sign(out[i]) != sign(out[i - 1]);
  EXPECT_GE(flips, 3);
  EXPECT_LE(flips, 4);
}

TEST_F(Engines, SfxrLimitEndsAFallingNoteAndWithoutALimitThePeriodIsCapped) {
  Def falling(kSfxrEngine, 1, 1000);
  put16(&falling.p(kParamSlide), -127);  // the period grows 1% a sample
  falling.p(kParamSustain) = 255;
  put16(&falling.p(kParamFreqLimit), 900);
  SfxVoice v = started(falling);
  const size_t n = lifetime(v, mem.base(), 10000);
  EXPECT_LT(n, 100u);
  EXPECT_FALSE(sfx_voice_active(v));

  put16(&falling.p(kParamFreqLimit), 0);
  SfxVoice free = started(falling);
  run(free, mem.base(), 3000);
  EXPECT_TRUE(sfx_voice_active(free));
  EXPECT_FLOAT_EQ(free.sfxr.period, 100000.0f * kRate / 44100.0f);  // P(0): about 3.5 Hz
}

TEST_F(Engines, SfxrRepeatRestartsTheFrequencyEveryRepeatLimit) {
  Def def(kSfxrEngine, 2, 1500);
  put16(&def.p(kParamSlide), 60);
  def.p(kParamSustain) = 255;
  def.p(kParamRepeatSpeed) = 255;  // repeat limit 32
  SfxVoice v = fresh_sfx_voice(5);
  start_sfx_voice(v, def.params(), def.d);
  std::vector<float> period;
  for (int i = 0; i < 100; ++i) {
    render_sfx_voice(v, mem.base(), 1.0f / 44100.0f, 44100.0f);  // k = 1
    period.push_back(v.sfxr.period);
  }
  EXPECT_EQ(v.sfxr.repeat_limit, 32);
  EXPECT_EQ(period[31], period[63]);  // the 32nd sample restarts, then one slide step
  EXPECT_EQ(period[31], period[95]);
  EXPECT_NE(period[30], period[31]);
  EXPECT_LT(period[30], period[31]);  // rising slide: the period shrank until the restart
}

TEST_F(Engines, SfxrNoiseDrawsFromTheVoiceSeed) {
  Def def(kSfxrEngine, 4, 1000);
  def.p(kParamSustain) = 255;
  SfxVoice v = started(def, 777);
  render_sfx_voice(v, mem.base(), kDt, kRate);
  uint32_t s = 777;
  for (int i = 0; i < 32; ++i) {
    s = s * 1103515245u + 12345u;
    ASSERT_EQ(v.sfxr.noise[i], static_cast<float>(s >> 16) / 32768.0f * 2.0f - 1.0f) << i;
  }
  EXPECT_EQ(v.noise_seed, s);
}

TEST_F(Engines, SfxrArpeggioStepsOnceAndSpeed255NeverSteps) {
  Def def(kSfxrEngine, 1, 1000);
  def.p(kParamSustain) = 255;
  def.p(kParamArpStep) = 127;   // factor 1 - 0.9
  def.p(kParamArpSpeed) = 200;  // limit int((55/255)^2 x 20000 + 32)
  SfxVoice v = started(def);
  const int32_t limit = static_cast<int32_t>((1.0f - 200.0f / 255.0f) * (1.0f - 200.0f / 255.0f) * 20000.0f + 32.0f);
  const int32_t at = static_cast<int32_t>(static_cast<float>(limit) * (kRate / 44100.0f));
  run(v, mem.base(), static_cast<size_t>(at) - 1);
  const float before = v.sfxr.period;
  render_sfx_voice(v, mem.base(), kDt, kRate);
  EXPECT_NEAR(v.sfxr.period / before, 0.1f, 1e-4f);
  EXPECT_EQ(v.sfxr.arp_limit, 0);

  def.p(kParamArpSpeed) = 255;
  SfxVoice none = started(def);
  render_sfx_voice(none, mem.base(), kDt, kRate);
  EXPECT_EQ(none.sfxr.arp_limit, 0);
}

// ---- wavetable ----

TEST_F(Engines, WavetableOfZeroBytesIsAShapedDcStepAndOf0x80Silence) {
  put_wavetable(mem, 2, std::vector<uint8_t>(256, 0));
  put_wavetable(mem, 3, std::vector<uint8_t>(256, 0x80));
  Def def(kWavetableEngine, 1, 440);
  def.b(kDefWavetableIndex) = 2;
  def.p(kParamSustain) = 255;
  def.p(kParamPunch) = 51;  // P = 0.2
  SfxVoice v = started(def);
  std::vector<float> out = run(v, mem.base(), 500);
  // attack 0: 2 ms, from 0 up to 1 + P; then held at exactly 1.0
  EXPECT_FLOAT_EQ(out[0], -(1.2f * (kDt / 0.002f)));
  EXPECT_FLOAT_EQ(out[47], -(1.2f * (48.0f * kDt / 0.002f)));
  EXPECT_EQ(out[499], -1.0f);

  def.b(kDefWavetableIndex) = 3;
  SfxVoice quiet = started(def);
  for (float x : run(quiet, mem.base(), 500)) ASSERT_EQ(x, 0.0f);
}

TEST_F(Engines, WavetableReadsLevelZeroAtOneStepPerSampleAndLevelOneAnOctaveUp) {
  std::vector<uint8_t> bytes(256);
  for (int i = 0; i < 256; ++i) bytes[i] = static_cast<uint8_t>((i * 37 + (i * i) % 11) & 0xFF);
  put_wavetable(mem, 4, bytes);
  std::vector<float> y0(256), y1(128);
  for (int i = 0; i < 256; ++i) y0[i] = (static_cast<float>(bytes[i]) - 128.0f) / 128.0f;
  auto at = [&](int i) { return y0[(i + 256) % 256]; };
  for (int j = 0; j < 128; ++j)
    y1[j] = 0.5f * at(2 * j) + 0.28125f * (at(2 * j - 1) + at(2 * j + 1)) - 0.03125f * (at(2 * j - 3) + at(2 * j + 3));

  Def def(kWavetableEngine, 1, 0);
  def.b(kDefWavetableIndex) = 4;
  def.p(kParamSustain) = 255;
  // At an output rate of 187 x 256 Hz a 187 Hz note advances exactly one table step per sample (as
  // 187.5 Hz does at 48000 Hz): the samples are the table itself.
  put16(&def.p(kParamFreq), 187);
  SfxVoice v = started(def);
  std::vector<float> out(400);
  const float rate = 187.0f * 256.0f;  // one step per sample at 187 Hz
  for (float& x : out) x = render_sfx_voice(v, mem.base(), 1.0f / rate, rate);
  for (int k = 200; k < 400; ++k) ASSERT_EQ(out[k], y0[(k + 1) % 256]) << k;

  put16(&def.p(kParamFreq), 374);  // two steps per sample: level 1, exactly
  SfxVoice up = started(def);
  for (int k = 0; k < 400; ++k) {
    const float x = render_sfx_voice(up, mem.base(), 1.0f / rate, rate);
    if (k >= 200) {
      ASSERT_EQ(x, y1[(k + 1) % 128]) << k;
    }
  }
}

TEST_F(Engines, WavetableEnvelopeWithoutHoldReleasesAfterAttackAndDecay) {
  put_wavetable(mem, 2, std::vector<uint8_t>(256, 0));
  Def def(kWavetableEngine, 1, 440);
  def.b(kDefWavetableIndex) = 2;
  def.p(kParamAttack) = 1;   // 10 ms
  def.p(kParamSustain) = 0;  // no punch decay
  def.p(kParamDecay) = 2;    // 20 ms release
  def.p(kParamPunch) = 255;
  SfxVoice v = started(def);
  const size_t n = lifetime(v, mem.base(), 100000);
  EXPECT_NEAR(static_cast<double>(n), 0.03 * kRate, 2.0);
  EXPECT_EQ(v.params[kParamModel], 0);
}

TEST_F(Engines, WavetableReloadsWhenTheTableBytesChange) {
  put_wavetable(mem, 6, std::vector<uint8_t>(256, 0));
  Def def(kWavetableEngine, 1, 440);
  def.b(kDefWavetableIndex) = 6;
  def.p(kParamSustain) = 255;
  SfxVoice v = started(def);
  run(v, mem.base(), 200);
  put_wavetable(mem, 6, std::vector<uint8_t>(256, 192));
  EXPECT_EQ(render_sfx_voice(v, mem.base(), kDt, kRate), -1.0f);  // the cache holds until the next block
  load_voice_wavetable(v, mem.base(), 6);
  EXPECT_EQ(render_sfx_voice(v, mem.base(), kDt, kRate), 0.5f);
}

// The amplitude curve shapes every stage of the wavetable envelope: the attack rises along it, the punch
// decay falls along it and the release falls along it, each stage reading the curve at its own time over
// its length. Each row is one curve; on the DC table a sample is minus the level. The model reads the curve
// from its bytes (linear between its 128 points) and follows the stages by the sample count.
TEST_F(Engines, WavetableAmplitudeCurveShapesAttackDecayAndRelease) {
  put_wavetable(mem, 2, std::vector<uint8_t>(256, 0));
  struct Case {
    const char* name;
    uint8_t number;  // 0: straight lines
    double (*shape)(double);
  };
  const Case cases[] = {
      {"straight", 0, [](double x) { return x; }},
      {"square", 7, [](double x) { return x * x; }},
      {"square root", 9, [](double x) { return std::sqrt(x); }},
      {"steep ramp from 0.2 to 0.3", 11, [](double x) { return std::clamp((x - 0.2) * 10.0, 0.0, 1.0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(128);
    for (size_t i = 0; i < 128; ++i) bytes[i] = static_cast<uint8_t>(std::lround(255.0 * c.shape(i / 127.0)));
    if (c.number != 0) put_curve(mem, c.number, bytes);
    auto curve = [&](double x) {
      if (c.number == 0) return x;
      const double p = std::clamp(x, 0.0, 1.0) * 127.0;
      const size_t i = std::min<size_t>(static_cast<size_t>(p), 126);
      return (bytes[i] + (bytes[i + 1] - bytes[i]) * (p - i)) / 255.0;
    };
    Def def(kWavetableEngine, 1, 440);
    def.b(kDefWavetableIndex) = 2;
    def.b(kDefAmpCurve) = c.number;
    def.p(kParamAttack) = 2;    // 20 ms up to 1 + punch
    def.p(kParamSustain) = 3;   // 30 ms down to 1
    def.p(kParamDecay) = 4;     // 40 ms release
    def.p(kParamPunch) = 102;   // 0.4
    SfxVoice v = started(def);
    const std::vector<float> out = run(v, mem.base(), 4320);  // 90 ms: every stage to its end
    const double punch = 102.0 / 255.0, a = 960, d = 1440, r = 1920;
    for (size_t i = 0; i + 1 < out.size(); ++i) {
      const double t = static_cast<double>(i + 1);  // the note's clock counts this sample
      double level;
      if (t < a) level = (1.0 + punch) * curve(t / a);
      else if (t - a < d) level = 1.0 + punch * (1.0 - curve((t - a) / d));
      else level = 1.0 - curve((t - a - d) / r);  // released from the decay's end, level 1
      // Samples next to a stage's end may fall either side of it in float time.
      const bool edge = std::fabs(t - a) < 2 || std::fabs(t - a - d) < 2;
      if (!edge) {
        ASSERT_NEAR(-out[i], level, 2e-3) << "sample " << i;
      }
    }
    EXPECT_FALSE(sfx_voice_active(v));
  }
}

// ---- FM ----

TEST_F(Engines, FmAlgorithmSevenWithOneOperatorIsAPureSine) {
  Def def(kFmEngine, 1, 1000);
  def.b(kDefFmAlgorithm) = 7;
  def.p(kParamSustain) = 255;
  def.p(kParamVolume) = 64;
  def.op(0, kOpLevel) = 255;
  def.op(0, kOpSustain) = 204;  // 0.8
  SfxVoice v = started(def);
  std::vector<float> out = run(v, mem.base(), 2000);
  // Reference: the operator's phase advanced in float as the engine does, after its 4 ms attack and decay.
  float phase = 0.0f;
  const float two_pi = 6.28318530717958647692f;
  for (int i = 0; i < 2000; ++i) {
    phase += 1000.0f / kRate * two_pi;
    if (phase >= two_pi) phase -= two_pi;
    if (i >= 400) {
      ASSERT_NEAR(out[i], 0.2f * (0.8f * std::sin(phase)) * std::sqrt(64.0f / 255.0f), 1e-6f) << i;
    }
  }
}

TEST_F(Engines, FmAlgorithmUsesTheLowThreeBits) {
  Def def(kFmEngine, 1, 300);
  def.p(kParamSustain) = 255;
  for (size_t k = 0; k < 4; ++k) {
    def.op(k, kOpLevel) = static_cast<uint8_t>(100 + 40 * k);
    def.op(k, kOpSustain) = 200;
    def.op(k, kOpRatio) = static_cast<uint8_t>(16 + 8 * k);
  }
  def.b(kDefFmAlgorithm) = 13;
  SfxVoice a = started(def);
  def.b(kDefFmAlgorithm) = 5;
  SfxVoice b = started(def);
  EXPECT_EQ(run(a, mem.base(), 500), run(b, mem.base(), 500));
  def.b(kDefFmAlgorithm) = 0;
  SfxVoice c = started(def);
  EXPECT_NE(run(c, mem.base(), 500), run(b, mem.base(), 500));
}

TEST_F(Engines, FmNoteLengthAndReleaseEnds) {
  Def def(kFmEngine, 1, 440);
  def.op(0, kOpLevel) = 255;
  def.op(0, kOpSustain) = 255;
  // params.sustain 0 and attack 0: the note releases on its first sample; release 0 lasts 2 ms.
  SfxVoice v = started(def);
  render_sfx_voice(v, mem.base(), kDt, kRate);
  EXPECT_EQ(v.stage, kStageReleased);
  const size_t n = 1 + lifetime(v, mem.base(), 1000);
  EXPECT_NEAR(static_cast<double>(n), 0.002 * kRate, 2.0);

  def.p(kParamSustain) = 10;
  def.p(kParamAttack) = 5;  // 0.15 s note
  SfxVoice timed = started(def);
  run(timed, mem.base(), 7150);
  EXPECT_EQ(timed.stage, kStageAttack);
  run(timed, mem.base(), 100);
  EXPECT_EQ(timed.stage, kStageReleased);
}

TEST_F(Engines, FmFeedbackAndSilentOperatorsStillCountForTheEnd) {
  Def def(kFmEngine, 1, 440);
  def.p(kParamSustain) = 255;
  def.b(kDefFmAlgorithm) = 7;
  def.b(kDefFmFeedback) = 255;
  def.op(0, kOpLevel) = 255;
  def.op(0, kOpSustain) = 255;
  def.op(0, kOpFeedback) = 255;
  def.op(1, kOpRelease) = 50;  // level 0, yet its 0.5 s release keeps the voice alive
  SfxVoice v = started(def);
  run(v, mem.base(), 100);
  const FmOperatorState before = v.operators[0];
  render_sfx_voice(v, mem.base(), kDt, kRate);
  const FmOperatorState& op = v.operators[0];
  const float x = (before.last + before.previous) * 0.5f * 2.0f * 6.0f + op.phase;  // 12 x the mean
  EXPECT_FLOAT_EQ(op.last, 1.0f * op.env_level * std::sin(x));
  EXPECT_EQ(v.operators[1].last, 0.0f);

  note_off_sfx_voice(v);
  const size_t n = lifetime(v, mem.base(), 100000);
  EXPECT_NEAR(static_cast<double>(n), 0.5 * kRate, 2.0);
}

TEST_F(Engines, FmWaveformsStayBoundedAndSquareEdgesAreSmoothed) {
  for (uint8_t w : {1, 2, 3, 4, 5, 9}) {
    Def def(kFmEngine, 1, 11025);
    def.p(kParamSustain) = 255;
    def.b(kDefFmAlgorithm) = 7;
    def.op(0, kOpLevel) = 255;
    def.op(0, kOpSustain) = 255;
    def.op(0, kOpWaveform) = w;
    SfxVoice v = started(def);
    std::vector<float> out = run(v, mem.base(), 2000);
    float lo = 0.0f, hi = 0.0f;
    for (size_t i = 400; i < out.size(); ++i) {
      lo = std::min(lo, out[i]);
      hi = std::max(hi, out[i]);
    }
    EXPECT_LE(hi, 0.2f * 1.01f) << int(w);
    EXPECT_GE(lo, -0.2f * 1.01f) << int(w);
    if (w == 3) {
      // At dt_o of about 0.23 both edges of every cycle are smoothed: most samples lie between the
      // levels of a bare square.
      size_t between = 0;
      for (size_t i = 400; i < out.size(); ++i) between += std::fabs(out[i]) < 0.2f * 0.95f;
      EXPECT_GT(between, (out.size() - 400) / 2);
    }
  }
}

// ---- drum ----

TEST_F(Engines, DrumLengthsByKind) {
  struct Case {
    uint8_t kind;
    uint8_t noise_decay;
    double seconds;
  };
  for (const Case c : {Case{0, 0, 0.05}, Case{3, 0, 0.1}, Case{7, 0, 0.1}, Case{2, 255, 1.05}, Case{1, 0, 0.05}}) {
    Def def(kDrumEngine, 7);
    def.b(kDefDrumKind) = c.kind;
    def.b(kDefDrumNoiseDecay) = c.noise_decay;
    SfxVoice v = started(def);
    const size_t n = lifetime(v, mem.base(), 200000);
    // t accumulates in 32-bit floats, which drifts a little over a long note
    EXPECT_NEAR(static_cast<double>(n), c.seconds * kRate, std::max(2.0, c.seconds * kRate * 1e-3)) << int(c.kind);
  }
}

TEST_F(Engines, DrumSilentKindsAndTheDriveFactor) {
  Def silent(kDrumEngine, 7);  // kind 0, all bytes 0: a silent tone, boost 3
  SfxVoice v = started(silent);
  for (float x : run(v, mem.base(), 2000)) ASSERT_EQ(x, 0.0f);
  silent.b(kDefDrumKind) = 7;
  SfxVoice other = started(silent);
  for (float x : run(other, mem.base(), 4000)) ASSERT_EQ(x, 0.0f);

  // Kind 4 tone, drive 255: tanh(11 x raw) for the first sample.
  Def tom(kDrumEngine, 7);
  tom.b(kDefDrumKind) = 4;
  tom.b(kDefDrumToneLevel) = 255;
  tom.b(kDefDrumToneDecay) = 255;
  tom.b(kDefDrumDrive) = 255;
  tom.b(kDefDrumTilt) = 128;
  put16(&tom.b(kDefDrumFreqStart), 100);
  put16(&tom.b(kDefDrumFreqEnd), 100);
  SfxVoice t = started(tom);
  const float out = render_sfx_voice(t, mem.base(), kDt, kRate);
  const float ea = 1.0f - kDt / (2.0f + 0.01f);
  const float raw = ea * ea * std::sin(6.28318530717958647692f * (100.0f / kRate)) * 1.0f * 1.2f;
  EXPECT_NEAR(out, std::tanh(11.0f * raw), 1e-6f);
}

TEST_F(Engines, KickPitchFallsToItsEndWithinFiveMilliseconds) {
  Def kick(kDrumEngine, 7);
  kick.b(kDefDrumToneLevel) = 255;
  kick.b(kDefDrumToneDecay) = 128;
  put16(&kick.b(kDefDrumFreqStart), 200);
  put16(&kick.b(kDefDrumFreqEnd), 50);
  SfxVoice v = started(kick);
  std::vector<float> step;
  float p = 0.0f;
  for (int i = 0; i < 480; ++i) {
    render_sfx_voice(v, mem.base(), kDt, kRate);
    float d = v.drum.p1 - p;
    if (d < 0.0f) d += 1.0f;
    step.push_back(d * kRate);
    p = v.drum.p1;
  }
  EXPECT_NEAR(step[0], 200.0f * std::pow(1.0f - kDt / 0.005f, 3.0f) + 50.0f * (1.0f - std::pow(1.0f - kDt / 0.005f, 3.0f)), 0.05f);
  EXPECT_GT(step[100], 50.5f);
  for (int i = 241; i < 480; ++i) ASSERT_NEAR(step[i], 50.0f, 0.01f) << i;
}

TEST_F(Engines, ClapBurstsAndDrumNoiseSeedFromTrigger) {
  Def clap(kDrumEngine, 7);
  clap.b(kDefDrumKind) = 3;
  clap.b(kDefDrumNoiseLevel) = 255;
  clap.b(kDefDrumFilterCutoff) = 255;
  clap.b(kDefDrumTilt) = 128;
  SfxVoice v = started(clap, 1000);
  render_sfx_voice(v, mem.base(), kDt, kRate);
  uint32_t s = 1u + 1000u;  // trigger + the voice's seed
  s = s * 1103515245u + 12345u;
  EXPECT_EQ(v.drum.noise_seed, s);
  // Energy of each 10 ms window: the rise, then two bursts that start at full level.
  std::vector<float> out = run(v, mem.base(), 4700);
  auto energy = [&](int from, int to) {
    double e = 0.0;
    for (int i = from; i < to; ++i) e += out[i] * out[i];
    return e;
  };
  EXPECT_GT(energy(480, 600), energy(360, 479));  // the second burst starts loud after the first's end
  EXPECT_GT(energy(960, 1080), energy(840, 959));
  EXPECT_GT(energy(1440, 1920), 0.0);
}
