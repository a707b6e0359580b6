// Engine output against small independent models: the FM engine's eight routings, waveforms, ratios and
// detune; the wavetable's level and a retrigger while it releases; sfxr's duty sweep; the master
// equaliser's bandwidth; the drum's tilt and hi-hat filter. Each table row is one case, so a wrong gain, sign or route shows as its row.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "audio_sfx_test_support.h"
#include "quarn/audio/eq.h"

using namespace quarn::audio;
using namespace sfx_test;
using audio_test::ConsoleMemory;

namespace {

constexpr float kTwoPi = 6.28318530717958647692f;

// The eight FM routings: which operators each operator hears and how strongly, which are heard and the
// gain of their sum.
struct Routing {
  uint8_t sources[4];
  float input_gain[4];
  uint8_t heard;
  float output_gain;
};
constexpr Routing kRoutings[8] = {
    {{0, 0b0001, 0b0010, 0b0100}, {0, 8, 8, 8}, 0b1000, 0.8f},
    {{0, 0, 0b0011, 0b0100}, {0, 0, 8, 8}, 0b1000, 0.8f},
    {{0, 0b0001, 0, 0b0100}, {0, 8, 0, 8}, 0b1010, 0.4f},
    {{0, 0, 0, 0b0111}, {0, 0, 0, 8.0f / 3.0f}, 0b1000, 0.8f},
    {{0, 0b0001, 0, 0}, {0, 8, 0, 0}, 0b1110, 0.8f / 3.0f},
    {{0, 0b0001, 0b0001, 0b0001}, {0, 8, 8, 8}, 0b1110, 0.8f / 3.0f},
    {{0, 0, 0b0001, 0b0010}, {0, 0, 8, 8}, 0b1100, 0.4f},
    {{0, 0, 0, 0}, {0, 0, 0, 0}, 0b1111, 0.2f},
};

// One operator's waveform at phase x (radians), u = x / 2 pi in 0..1; the band-limited square and saw
// are left out of the model.
float model_wave(uint8_t kind, float x, float u) {
  switch (kind) {
    case 1: return std::fabs(std::sin(x)) - 2.0f / 3.14159265f;
    case 2: return u < 0.5f ? std::sin(kTwoPi * u) - 1.0f / 3.14159265f : -1.0f / 3.14159265f;
    case 5: return 2.0f * std::fabs(2.0f * u - 1.0f) - 1.0f;  // +1 at the cycle's start, -1 at its middle
    default: return std::sin(x);
  }
}

struct FmOperatorCase {
  uint8_t level = 0, ratio = 16, waveform = 0;
  int8_t detune = 0;
};

// Expected output of an FM note with up to four operators, all sustained at full envelope, no feedback.
std::vector<float> fm_model(uint8_t algorithm, const FmOperatorCase (&ops)[4], float freq, size_t n) {
  const Routing& r = kRoutings[algorithm];
  float phase[4] = {};
  std::vector<float> out(n);
  for (size_t i = 0; i < n; ++i) {
    float o[4] = {};
    for (int k = 0; k < 4; ++k) {
      if (ops[k].level == 0) continue;
      const float ratio = ops[k].ratio == 0 ? 1.0f : ops[k].ratio / 16.0f;
      const float fo = std::clamp(ratio * freq + ops[k].detune, 10.0f, 22000.0f);
      phase[k] += fo / kRate * kTwoPi;
      if (phase[k] >= kTwoPi) phase[k] -= kTwoPi;
      float input = 0.0f;
      for (int j = 0; j < 4; ++j)
        if (r.sources[k] & (1 << j)) input += o[j];
      const float x = input * r.input_gain[k] + phase[k];
      float u = std::fmod(x, kTwoPi);
      if (u < 0.0f) u += kTwoPi;
      o[k] = ops[k].level / 255.0f * model_wave(ops[k].waveform, x, u / kTwoPi);
    }
    float sum = 0.0f;
    for (int k = 0; k < 4; ++k)
      if (r.heard & (1 << k)) sum += o[k];
    out[i] = r.output_gain * sum;
  }
  return out;
}

std::vector<float> fm_engine(uint8_t algorithm, const FmOperatorCase (&ops)[4], int freq, size_t n) {
  ConsoleMemory mem;
  Def def(kFmEngine, 1, freq);
  def.p(kParamSustain) = 255;
  def.b(kDefFmAlgorithm) = algorithm;
  for (size_t k = 0; k < 4; ++k) {
    def.op(k, kOpLevel) = ops[k].level;
    def.op(k, kOpSustain) = 255;
    def.op(k, kOpRatio) = ops[k].ratio;
    def.op(k, kOpWaveform) = ops[k].waveform;
    def.op(k, kOpDetune) = static_cast<uint8_t>(ops[k].detune);
  }
  SfxVoice v = started(def);
  return run(v, mem.base(), n);
}

// Compares after the 4 ms attack and decay, when every envelope is at its sustain level of 1.
void expect_matches_model(uint8_t algorithm, const FmOperatorCase (&ops)[4], int freq) {
  constexpr size_t kSamples = 3000, kSettled = 400;
  const std::vector<float> expected = fm_model(algorithm, ops, static_cast<float>(freq), kSamples);
  const std::vector<float> actual = fm_engine(algorithm, ops, freq, kSamples);
  float worst = 0.0f, loudest = 0.0f;
  for (size_t i = kSettled; i < kSamples; ++i) {
    worst = std::max(worst, std::fabs(actual[i] - expected[i]));
    loudest = std::max(loudest, std::fabs(actual[i]));
  }
  EXPECT_LT(worst, 2e-3f) << "largest difference from the model; engine peak " << loudest;
}

}  // namespace

// Every routing, with every pair of operators: the lower one alone, and as the modulator of the higher.
// A wrong route, modulation gain or output gain changes some pair's output.
TEST(EngineOutput, FmRoutingsMatchTheirModelForEveryPairOfOperators) {
  for (uint8_t algorithm = 0; algorithm < 8; ++algorithm) {
    for (int j = 0; j < 4; ++j) {
      for (int k = j; k < 4; ++k) {
        SCOPED_TRACE(::testing::Message() << "algorithm " << int(algorithm) << " operators " << j << " and " << k);
        FmOperatorCase ops[4];
        ops[j] = {.level = 60, .ratio = 32};
        ops[k].level = 255;
        expect_matches_model(algorithm, ops, 330);
      }
    }
  }
}

TEST(EngineOutput, FmWaveformsRatiosAndDetune) {
  const FmOperatorCase cases[] = {
      {.level = 255, .ratio = 16, .waveform = 0},
      {.level = 255, .ratio = 16, .waveform = 1},
      {.level = 255, .ratio = 16, .waveform = 2},
      {.level = 255, .ratio = 16, .waveform = 5},
      {.level = 200, .ratio = 0, .waveform = 0},   // ratio 0 plays as 1
      {.level = 255, .ratio = 40, .waveform = 5},  // 2.5 times the note
      {.level = 255, .ratio = 16, .waveform = 0, .detune = 37},
      {.level = 255, .ratio = 24, .waveform = 5, .detune = -90},
  };
  for (const FmOperatorCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "waveform " << int(c.waveform) << " ratio " << int(c.ratio) << " detune "
                                      << int(c.detune));
    FmOperatorCase ops[4] = {c};
    expect_matches_model(7, ops, 440);
  }
}

// The wavetable's level follows sqrt(volume / 255) and the envelope's punch; a note retriggered while it
// releases starts from the level heard, not from silence.
TEST(EngineOutput, WavetableLevelsAndARetriggerDuringTheRelease) {
  ConsoleMemory mem;
  std::vector<uint8_t> sine(256);
  for (int i = 0; i < 256; ++i) sine[i] = static_cast<uint8_t>(std::lround(128 + 100 * std::sin(kTwoPi * i / 256)));
  put_wavetable(mem, 3, sine);
  struct Case {
    uint8_t volume, punch;
    float peak;  // of the held note, after the attack
  };
  for (const Case& c : {Case{255, 0, 100 / 128.0f}, Case{64, 0, 100 / 128.0f * std::sqrt(64 / 255.0f)},
                        Case{16, 0, 100 / 128.0f * std::sqrt(16 / 255.0f)}}) {
    SCOPED_TRACE(::testing::Message() << "volume " << int(c.volume));
    Def def(kWavetableEngine, 1, 100);
    def.b(kDefWavetableIndex) = 3;
    def.p(kParamVolume) = c.volume;
    def.p(kParamPunch) = c.punch;
    def.p(kParamSustain) = 255;
    SfxVoice v = started(def);
    std::vector<float> out = run(v, mem.base(), 4800);
    float peak = 0.0f;
    for (size_t i = 960; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    EXPECT_NEAR(peak, c.peak, 0.01f);
  }
  // Retrigger while releasing: the first samples of the new note stay near the level just heard.
  Def def(kWavetableEngine, 1, 100);
  def.b(kDefWavetableIndex) = 3;
  def.p(kParamSustain) = 255;
  def.p(kParamDecay) = 50;    // a 0.5 s release
  def.p(kParamAttack) = 20;   // a 0.2 s attack for the new note
  SfxVoice v = started(def);
  run(v, mem.base(), 2400);
  note_off_sfx_voice(v);
  run(v, mem.base(), 2400);  // inside the release
  const float heard = v.env_level;
  ASSERT_GT(heard, 0.05f);
  ASSERT_LT(heard, 0.95f);
  start_sfx_voice(v, def.params(2), def.d);
  render_sfx_voice(v, mem.base(), kDt, kRate);
  EXPECT_NEAR(v.env_level, heard, 0.02f);
}

// The duty sweep: a positive sweep narrows the square's duty, a negative one widens it up to one half,
// by 0.00005 x sweep / 127 x 44100 / rate per sample.
TEST(EngineOutput, SfxrDutySweepDirectionAndRate) {
  ConsoleMemory mem;
  struct Case {
    uint8_t duty;
    int8_t sweep;
    float after_1000;  // duty after 1,000 samples
  };
  const float per_sample = 0.00005f / (kRate / 44100.0f);
  const Case cases[] = {
      {0, 127, 0.5f - 1000 * per_sample},
      {0, -127, 0.5f},                               // already at its widest
      {128, -127, 0.5f - 0.5f * 128 / 255.0f + 1000 * per_sample},
      {128, 64, 0.5f - 0.5f * 128 / 255.0f - 1000 * per_sample * 64 / 127.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "duty " << int(c.duty) << " sweep " << int(c.sweep));
    Def def(kSfxrEngine, 1, 800);
    def.p(kParamSustain) = 255;
    def.p(kParamDuty) = c.duty;
    def.p(kParamDutySweep) = static_cast<uint8_t>(c.sweep);
    SfxVoice v = started(def);
    run(v, mem.base(), 1000);
    EXPECT_NEAR(v.sfxr.square_duty, c.after_1000, 2e-4f);
  }
}

// The equaliser's bandwidth: a +12 dB band lifts its centre by 12 dB and an octave either side by what a
// peaking filter of Q 1.1 gives there.
TEST(EngineOutput, EqBandShapeFollowsItsQ) {
  ConsoleMemory mem;
  const float rate = 48000.0f;
  const float centres[10] = {31, 63, 125, 250, 500, 1000, 2000, 4000, 8000, 16000};
  auto peaking_db = [&](double f0, double gain_db, double f) {
    const double a = std::pow(10.0, gain_db / 40.0), w0 = 2 * M_PI * f0 / rate, alpha = std::sin(w0) / (2 * 1.1);
    const double b0 = 1 + alpha * a, b1 = -2 * std::cos(w0), b2 = 1 - alpha * a;
    const double a0 = 1 + alpha / a, a1 = -2 * std::cos(w0), a2 = 1 - alpha / a;
    const double w = 2 * M_PI * f / rate;
    auto mag = [w](double c0, double c1, double c2) {
      const double re = c0 + c1 * std::cos(w) + c2 * std::cos(2 * w), im = -c1 * std::sin(w) - c2 * std::sin(2 * w);
      return std::hypot(re, im);
    };
    return 20 * std::log10(mag(b0, b1, b2) / mag(a0, a1, a2));
  };
  for (size_t band : {4u, 6u}) {
    for (double factor : {1.0, 0.5, 2.0, 0.7071}) {
      SCOPED_TRACE(::testing::Message() << "band " << band << " at " << factor << " times its centre");
      MixSettings mix;
      mix.master_eq_enabled = 1;
      mix.master_eq_bands_db[band] = 12.0f;
      EqState eq = new_eq_state(rate);
      ASSERT_TRUE(begin_eq_block(eq, rate, mem.base(), mix));
      const double f = centres[band] * factor;
      float peak = 0.0f;
      for (int n = 0; n < static_cast<int>(rate); ++n) {
        float l = std::sin(static_cast<float>(2 * M_PI * f * n / rate)), r = l;
        eq_filter_frame(eq, l, r);
        if (n > rate / 2) peak = std::max(peak, std::fabs(l));
      }
      EXPECT_NEAR(20 * std::log10(peak), peaking_db(centres[band], 12.0, f), 0.1);
    }
  }
}

namespace {

// Peak of |x| over samples [from, to) of a drum note.
float drum_peak(const Def& def, size_t from, size_t to) {
  ConsoleMemory mem;
  SfxVoice v = started(def);
  std::vector<float> out = run(v, mem.base(), to);
  float peak = 0.0f;
  for (size_t i = from; i < to; ++i) peak = std::max(peak, std::fabs(out[i]));
  return peak;
}

// A quiet kick of one steady pitch, no click: a sine through the drum's common chain.
Def steady_kick(int hz, uint8_t tilt) {
  Def def(kDrumEngine, 7, 440);
  def.b(kDefDrumKind) = 0;
  def.b(kDefDrumToneLevel) = 10;
  def.b(kDefDrumToneDecay) = 255;
  put16(&def.b(kDefDrumFreqStart), hz);
  put16(&def.b(kDefDrumFreqEnd), hz);
  def.b(kDefDrumTilt) = tilt;
  return def;
}

}  // namespace

// Tilt splits the signal at 1200 Hz with a one-pole filter and weighs the two sides: at full tilt up the
// lows vanish and the highs triple, at full tilt down the highs vanish and the lows grow 2.5 times.
TEST(EngineOutput, DrumTiltWeighsHighsAndLowsAroundTwelveHundredHertz) {
  auto expected_gain = [](double hz, double b) {
    const double gt = std::tan(M_PI * 1200.0 / kRate), a = gt / (1 + gt), w = 2 * M_PI * hz / kRate;
    // Low part: a / (1 - (1 - a) z^-1); high part: 1 - low.
    const std::complex<double> z1 = std::polar(1.0, -w);
    const std::complex<double> low = a / (1.0 - (1.0 - a) * z1), high = 1.0 - low;
    const std::complex<double> out = b > 0 ? (2 * b + 1) * high + (1 - b) * low : (b + 1) * high + (1 - 1.5 * b) * low;
    return std::abs(out);
  };
  struct Case {
    int hz;
    uint8_t tilt;
  };
  for (const Case& c : {Case{100, 255}, Case{100, 0}, Case{6000, 255}, Case{6000, 0}, Case{1200, 200}, Case{300, 60}}) {
    SCOPED_TRACE(::testing::Message() << c.hz << " Hz, tilt " << int(c.tilt));
    const float flat = drum_peak(steady_kick(c.hz, 128), 2400, 4800);  // 128: b = 0.004, no tilt
    const float tilted = drum_peak(steady_kick(c.hz, c.tilt), 2400, 4800);
    const double b = 2.0 * (c.tilt / 255.0) - 1.0;
    EXPECT_NEAR(tilted / flat, expected_gain(c.hz, b), 0.03 * expected_gain(c.hz, b) + 0.01);
  }
}

// The hi-hat's noise passes a one-pole high-pass at its cutoff: the higher the cutoff, the less is left
// and the more its samples alternate (measured by the mean square of the differences over the mean square).
TEST(EngineOutput, HiHatNoiseIsHighPassedAtItsCutoff) {
  auto measure = [](uint8_t cutoff) {
    Def def(kDrumEngine, 7, 440);
    def.b(kDefDrumKind) = 2;
    def.b(kDefDrumNoiseLevel) = 20;
    def.b(kDefDrumNoiseDecay) = 255;
    def.b(kDefDrumFilterCutoff) = cutoff;
    def.b(kDefDrumTilt) = 128;
    ConsoleMemory mem;
    SfxVoice v = started(def);
    std::vector<float> out = run(v, mem.base(), 4800);
    double power = 0, diff = 0;
    for (size_t i = 100; i < out.size(); ++i) {
      power += double{out[i]} * out[i];
      diff += (double{out[i]} - out[i - 1]) * (double{out[i]} - out[i - 1]);
    }
    return std::pair{power, diff / power};
  };
  // The filter y = (y' + x - x') / (1 + g), g = tan(pi fc / rate), fc = max(cutoff / 255 x 0.4 x rate, 100):
  // H(w) = (1 - e^-jw) / (1 + g - e^-jw). For white noise the ratio is the mean of |1 - e^-jw|^2 |H|^2
  // over the mean of |H|^2.
  auto model_ratio = [](uint8_t cutoff) {
    const double fc = std::max(cutoff / 255.0 * kRate * 0.4, 100.0), g = std::tan(M_PI * fc / kRate);
    double num = 0, den = 0;
    for (int i = 1; i < 20000; ++i) {
      const double w = M_PI * i / 20000;
      const std::complex<double> z1 = std::polar(1.0, -w);
      const double h = std::norm((1.0 - z1) / (1.0 + g - z1));
      num += std::norm(1.0 - z1) * h;
      den += h;
    }
    return num / den;
  };
  double last_power = 1e9;
  for (uint8_t cutoff : {3, 60, 100, 200}) {
    SCOPED_TRACE(::testing::Message() << "cutoff " << int(cutoff));
    const auto [power, ratio] = measure(cutoff);
    EXPECT_NEAR(ratio, model_ratio(cutoff), 0.08);
    EXPECT_LT(power, last_power);
    last_power = power;
  }
}

// The sfxr lowpass: weight u(lowpass)^3 x 0.1 and damping min(0.8, 5 / (1 + 20 u(resonance)^2) x (0.01 +
// weight)), so more resonance means less damping; and the filter's step response rings more with it.
TEST(EngineOutput, SfxrLowpassResonance) {
  ConsoleMemory mem;
  struct Case {
    uint8_t lowpass, resonance;
  };
  float last_overshoot = -1.0f;
  for (const Case& c : {Case{128, 0}, Case{128, 128}, Case{128, 255}}) {
    SCOPED_TRACE(::testing::Message() << "lowpass " << int(c.lowpass) << " resonance " << int(c.resonance));
    Def def(kSfxrEngine, 1, 100);  // a slow square: long flat stretches to ring on
    def.p(kParamSustain) = 255;
    def.p(kParamLowpass) = c.lowpass;
    def.p(kParamResonance) = c.resonance;
    SfxVoice v = started(def);
    std::vector<float> out = run(v, mem.base(), 1);  // the note starts with its first sample
    const float u_lp = c.lowpass / 255.0f, u_res = c.resonance / 255.0f;
    const float weight = u_lp * u_lp * u_lp * 0.1f;
    EXPECT_NEAR(v.sfxr.lp_weight, weight, 1e-6f);
    EXPECT_NEAR(v.sfxr.lp_damping, std::min(0.8f, 5.0f / (1.0f + u_res * u_res * 20.0f) * (0.01f + weight)), 1e-6f);
    // The filter's output overshoots the square's level more as the damping falls.
    const std::vector<float> more = run(v, mem.base(), 4799);
    out.insert(out.end(), more.begin(), more.end());
    float peak = 0.0f, settled = 0.0f;
    for (size_t i = 0; i < out.size(); ++i) peak = std::max(peak, std::fabs(out[i]));
    for (size_t i = 200; i < 230; ++i) settled = std::max(settled, std::fabs(out[i]));
    const float overshoot = peak / std::max(settled, 1e-6f);
    EXPECT_GT(overshoot, last_overshoot);
    last_overshoot = overshoot;
  }
}
