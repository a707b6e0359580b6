// The drum engine: five one-shot percussion recipes (kick, snare, hat, clap, tom) and a common chain of
// transient boost, saturation and tilt. Pitch comes from the drum fields, not from the parameter block.
#include "../sfx_engines.h"

namespace quarn::audio::sfx {

namespace {

enum DrumKind : uint8_t { kKick = 0, kSnare = 1, kHat = 2, kClap = 3, kTom = 4 };

float ramp(float t, float length) { return std::clamp(1.0f - t / length, 0.0f, 1.0f); }

float advance(float& phase, float f, float rate) {
  phase += f / rate;
  if (phase >= 1.0f) phase -= 1.0f;
  return phase;
}

float osc(float& phase, float f, float rate) { return std::sin(kTwoPi * advance(phase, f, rate)); }

struct DrumBytes {
  const uint8_t* b;
  float operator()(size_t off) const { return kOver255[b[off]]; }
  float squared(size_t off) const { return (*this)(off) * (*this)(off); }
  float hz(size_t off) const { return static_cast<float>(quarn_load_u16le(b + off)); }
};

float note_length(uint8_t kind, const DrumBytes& d) {
  switch (kind) {
    case kKick:
      return std::max(d.squared(kDefDrumToneDecay) * 1.5f + 0.05f, d.squared(kDefDrumClickDecay) * 0.2f + 0.05f);
    case kSnare: return std::max(d.squared(kDefDrumToneDecay) + 0.05f, d.squared(kDefDrumNoiseDecay) * 1.5f + 0.05f);
    case kHat: return d.squared(kDefDrumNoiseDecay) + 0.05f;
    case kClap: return d.squared(kDefDrumNoiseDecay) * 1.5f + 0.1f;
    case kTom: return 2.0f * d.squared(kDefDrumToneDecay) + 0.05f;
    default: return 0.1f;
  }
}

struct SvfOut {
  float band, high;
};

// Trapezoidal state-variable filter over the noise.
SvfOut svf(DrumState& s, float in, float g, float k) {
  const float band = ((in - s.i2) * g + s.i1) / ((k + g) * g + 1.0f);
  const float low = g * band + s.i2;
  const float high = in - k * band - low;
  s.i1 = 2.0f * band - s.i1;
  s.i2 = 2.0f * low - s.i2;
  return {band, high};
}

float boost(const DrumBytes& d) { return std::clamp(120.0f / std::max(d.hz(kDefDrumFreqEnd), 20.0f), 1.0f, 3.0f); }

}  // namespace

namespace {

float drum_sample(SfxVoice& v, float dt, float rate) {
  DrumState& s = v.drum;
  const DrumBytes d{v.definition.bytes.data()};
  const uint8_t kind = v.definition.bytes[kDefDrumKind];
  s.time += dt;
  const float t = s.time;
  if (t >= note_length(kind, d)) {
    end_sfx_voice(v);
    return 0.0f;
  }
  const float n = kind <= kClap ? next_noise(s.noise_seed) : 0.0f;
  const float fc = std::max(d(kDefDrumFilterCutoff) * rate * 0.4f, 100.0f);
  const float g = filter_coefficient(s.noise_g, fc, rate);
  const float k = std::max(0.05f, 1.0f - d(kDefDrumFilterResonance));
  const float f_start = d.hz(kDefDrumFreqStart), f_end = d.hz(kDefDrumFreqEnd);

  float raw = 0.0f;
  switch (kind) {
    case kKick: {
      const float ep = ramp(t, d.squared(kDefDrumPitchDecay) * 0.5f + 0.005f);
      const float f = (f_start - f_end) * ep * ep * ep + f_end;
      const float tone = osc(s.p1, f, rate);
      const float en = ramp(t, d.squared(kDefDrumClickDecay) * 0.1f + 0.001f);
      const float ea = ramp(t, d.squared(kDefDrumToneDecay) * 1.5f + 0.01f);
      raw = ea * ea * tone * d(kDefDrumToneLevel) * boost(d) + d(kDefDrumClickLevel) * n * en * en * en;
      break;
    }
    case kSnare: {
      const float tone = osc(s.p1, f_start, rate);
      const float h = svf(s, n, g, k).high;
      const float et = ramp(t, d.squared(kDefDrumToneDecay) + 0.01f);
      const float en = ramp(t, d.squared(kDefDrumNoiseDecay) * 1.5f + 0.01f);
      raw = d(kDefDrumNoiseLevel) * h * en * en * 1.5f + d(kDefDrumToneLevel) * tone * et * et * 1.5f;
      break;
    }
    case kHat: {
      const float e = ramp(t, d.squared(kDefDrumNoiseDecay) + 0.01f);
      advance(s.p1, f_start, rate);
      advance(s.p2, f_end, rate);
      const float sq = (s.p1 < 0.5f ? 1.0f : -1.0f) * (s.p2 < 0.5f ? 1.0f : -1.0f);
      const float m = d(kDefDrumMetalMix);
      const float in = (1.0f - m) * n + m * sq;
      const float y = (s.hp_out + in - s.hp_in) / (1.0f + g);
      s.hp_in = in;
      s.hp_out = y;
      raw = 2.0f * d(kDefDrumNoiseLevel) * y * e * e * e;
      break;
    }
    case kClap: {
      float a;
      if (t < 0.01f) {
        a = t / 0.01f;
      } else if (t < 0.03f) {
        const float x = t / 0.01f;
        a = 1.0f - (x - std::floor(x));  // two saw-shaped bursts of 10 ms
      } else {
        const float r = ramp(t - 0.03f, d.squared(kDefDrumNoiseDecay) * 1.5f + 0.05f);
        a = r * r;
      }
      raw = d(kDefDrumNoiseLevel) * a * svf(s, n, g, k).band * 3.0f;
      break;
    }
    case kTom: {
      const float ep = ramp(t, d.squared(kDefDrumPitchDecay) * 0.5f + 0.01f);
      const float f = (f_start - f_end) * ep * ep + f_end;
      const float s1 = osc(s.p1, f, rate);
      const float s2 = osc(s.p2, f * (1.0f + d(kDefDrumOsc2Ratio)), rate);
      const float m = d(kDefDrumOsc2Mix);
      const float ea = ramp(t, 2.0f * d.squared(kDefDrumToneDecay) + 0.01f);
      raw = ea * ea * ((1.0f - m) * s1 + m * s2) * d(kDefDrumToneLevel) * boost(d);
      break;
    }
    default: break;
  }

  const float transient = d(kDefDrumTransient);
  if (transient > 0.0f) {
    const float r = ramp(t, 0.04f);
    raw *= 1.0f + transient * 4.0f * r * r;
  }
  const float drive = d(kDefDrumDrive);
  float x = drive > 0.0f ? std::tanh((10.0f * drive + 1.0f) * raw) : std::tanh(raw);
  const float b = 2.0f * d(kDefDrumTilt) - 1.0f;
  if (std::fabs(b) > 0.01f) {
    // Tilt around 1200 Hz: one side of a one-pole split is lifted, the other lowered.
    const float gt = filter_coefficient(s.tilt_g, 1200.0f, rate);
    s.tilt_low = s.tilt_low + (x - s.tilt_low) * gt / (1.0f + gt);
    const float high = x - s.tilt_low;
    x = b > 0.0f ? (2.0f * b + 1.0f) * high + (1.0f - b) * s.tilt_low
                 : (b + 1.0f) * high + (1.0f - 1.5f * b) * s.tilt_low;
  }
  x = std::clamp(x, -1.2f, 1.2f) * volume_gain(v);
  return apply_voice_effects(v, x, dt, rate);
}

}  // namespace

size_t drum_block(SfxVoice& v, float* out, size_t n, float dt, float rate) {
  for (size_t i = 0; i < n; ++i) {
    out[i] = drum_sample(v, dt, rate);
    if (!sfx_voice_active(v)) return i + 1;
  }
  return n;
}

}  // namespace quarn::audio::sfx
