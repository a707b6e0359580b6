// The drum engine: five one-shot percussion recipes (kick, snare, hat, clap, tom) and a common chain of
// transient boost, saturation and tilt. Pitch comes from the drum fields, not from the parameter block.
#include "../dsp/vector_math.h"
#include "../sfx_engines.h"

namespace quarn::audio::sfx {

namespace {

enum DrumKind : uint8_t { kKick = 0, kSnare = 1, kHat = 2, kClap = 3, kTom = 4 };

float ramp(float t, float length) { return std::clamp(1.0f - t / length, 0.0f, 1.0f); }

float step(float& phase, float increment) {
  phase += increment;
  if (phase >= 1.0f) phase -= 1.0f;
  return phase;
}

float advance(float& phase, float f, float rate) { return step(phase, f / rate); }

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

float boost(const DrumBytes& d) { return std::clamp(120.0f / std::max(d.hz(kDefDrumFreqEnd), 20.0f), 1.0f, 3.0f); }

}  // namespace

EngineRaw drum_raw(SfxVoice& v, float* __restrict out, size_t n, float dt, float rate) {
  n = samples_to_repeat(v, std::min(n, kMaxEngineBlock), dt);
  DrumState& s = v.drum;
  const DrumBytes d{v.definition.bytes.data()};
  const uint8_t kind = v.definition.bytes[kDefDrumKind];
  // The note's clock; the note ends on the sample that reaches its length, which is silent.
  const float length = note_length(kind, d);
  // The noise generator moves in the same loop, so its recursion overlaps the clock's.
  std::array<float, kMaxEngineBlock> time, noise;
  const bool noisy = kind <= kClap;
  size_t m = 0;
  bool ends = false;
  while (m < n) {
    s.time += dt;
    if (s.time >= length) {
      ends = true;
      break;
    }
    time[m] = s.time;
    noise[m++] = noisy ? next_noise(s.noise_seed) : 0.0f;
  }

  std::array<float, kMaxEngineBlock> raw, a1, a2;
  const float fc = std::max(d(kDefDrumFilterCutoff) * rate * 0.4f, 100.0f);
  const float g = filter_coefficient(s.noise_g, fc, rate);
  const float k = std::max(0.05f, 1.0f - d(kDefDrumFilterResonance));
  const float f_start = d.hz(kDefDrumFreqStart), f_end = d.hz(kDefDrumFreqEnd);

  const float tone_boost = boost(d);
  const float transient = d(kDefDrumTransient);
  const float drive = d(kDefDrumDrive);
  // Tilt around 1200 Hz: one side of a one-pole split is lifted, the other lowered.
  const float b = 2.0f * d(kDefDrumTilt) - 1.0f;
  const bool tilted = std::fabs(b) > 0.01f;
  const float gt = tilted ? filter_coefficient(s.tilt_g, 1200.0f, rate) : 0.0f;
  const float pole = gt / (1.0f + gt);
  const float vg = volume_gain(v);
  // A few dozen samples at a time through every stage, so that the independent work of one stage (sines,
  // saturator) overlaps the recursions of the others (phases, filters, tilt). Chunks are whole groups of
  // four, so the four-at-a-time stages group the samples as they do over the whole block.
  constexpr size_t kChunk = 32;
  for (size_t c = 0; c < m; c += kChunk) {
    const size_t end = std::min(m, c + kChunk);
    switch (kind) {
      case kKick: {
        const float pitch_len = d.squared(kDefDrumPitchDecay) * 0.5f + 0.005f;
        // The increments first, apart from the phase's recursion, so their divisions go side by side.
        for (size_t i = c; i < end; ++i) {
          const float ep = ramp(time[i], pitch_len);
          a1[i] = ((f_start - f_end) * ep * ep * ep + f_end) / rate;
        }
        for (size_t i = c; i < end; ++i) a1[i] = kTwoPi * step(s.p1, a1[i]);
        sin_block(a1.data() + c, a1.data() + c, end - c);
        const float click_len = d.squared(kDefDrumClickDecay) * 0.1f + 0.001f;
        const float tone_len = d.squared(kDefDrumToneDecay) * 1.5f + 0.01f;
        for (size_t i = c; i < end; ++i) {
          const float en = ramp(time[i], click_len);
          const float ea = ramp(time[i], tone_len);
          raw[i] =
              ea * ea * a1[i] * d(kDefDrumToneLevel) * tone_boost + d(kDefDrumClickLevel) * noise[i] * en * en * en;
        }
        break;
      }
      case kSnare: {
        for (size_t i = c; i < end; ++i) a1[i] = kTwoPi * advance(s.p1, f_start, rate);
        sin_block(a1.data() + c, a1.data() + c, end - c);
        const float tone_len = d.squared(kDefDrumToneDecay) + 0.01f;
        const float noise_len = d.squared(kDefDrumNoiseDecay) * 1.5f + 0.01f;
        svf_block(s.i1, s.i2, noise.data() + c, a2.data() + c, end - c, g, k, SvfOutput::kHigh);
        for (size_t i = c; i < end; ++i) {
          const float et = ramp(time[i], tone_len);
          const float en = ramp(time[i], noise_len);
          raw[i] = d(kDefDrumNoiseLevel) * a2[i] * en * en * 1.5f + d(kDefDrumToneLevel) * a1[i] * et * et * 1.5f;
        }
        break;
      }
      case kHat: {
        const float len = d.squared(kDefDrumNoiseDecay) + 0.01f;
        const float mix = d(kDefDrumMetalMix);
        const float hp_scale = one_pole_scale(g);
        for (size_t i = c; i < end; ++i) {
          const float e = ramp(time[i], len);
          advance(s.p1, f_start, rate);
          advance(s.p2, f_end, rate);
          const float sq = (s.p1 < 0.5f ? 1.0f : -1.0f) * (s.p2 < 0.5f ? 1.0f : -1.0f);
          const float in = (1.0f - mix) * noise[i] + mix * sq;
          raw[i] = 2.0f * d(kDefDrumNoiseLevel) * one_pole_highpass(s.hp_in, s.hp_out, in, hp_scale) * e * e * e;
        }
        break;
      }
      case kClap: {
        const float len = d.squared(kDefDrumNoiseDecay) * 1.5f + 0.05f;
        svf_block(s.i1, s.i2, noise.data() + c, a2.data() + c, end - c, g, k, SvfOutput::kBand);
        for (size_t i = c; i < end; ++i) {
          const float t = time[i];
          float a;
          if (t < 0.01f) {
            a = t / 0.01f;
          } else if (t < 0.03f) {
            const float x = t / 0.01f;
            a = 1.0f - (x - std::floor(x));  // two saw-shaped bursts of 10 ms
          } else {
            const float r = ramp(t - 0.03f, len);
            a = r * r;
          }
          raw[i] = d(kDefDrumNoiseLevel) * a * a2[i] * 3.0f;
        }
        break;
      }
      case kTom: {
        const float pitch_len = d.squared(kDefDrumPitchDecay) * 0.5f + 0.01f;
        const float ratio = 1.0f + d(kDefDrumOsc2Ratio);
        for (size_t i = c; i < end; ++i) {
          const float ep = ramp(time[i], pitch_len);
          const float f = (f_start - f_end) * ep * ep + f_end;
          a1[i] = f / rate;
          a2[i] = f * ratio / rate;
        }
        for (size_t i = c; i < end; ++i) {
          a1[i] = kTwoPi * step(s.p1, a1[i]);
          a2[i] = kTwoPi * step(s.p2, a2[i]);
        }
        sin_block(a1.data() + c, a1.data() + c, end - c);
        sin_block(a2.data() + c, a2.data() + c, end - c);
        const float mix = d(kDefDrumOsc2Mix);
        const float len = 2.0f * d.squared(kDefDrumToneDecay) + 0.01f;
        for (size_t i = c; i < end; ++i) {
          const float ea = ramp(time[i], len);
          raw[i] = ea * ea * ((1.0f - mix) * a1[i] + mix * a2[i]) * d(kDefDrumToneLevel) * tone_boost;
        }
        break;
      }
      default: std::fill(raw.data() + c, raw.data() + end, 0.0f); break;
    }

    for (size_t i = c; i < end; ++i) {
      float r = raw[i];
      if (transient > 0.0f) {
        const float e = ramp(time[i], 0.04f);
        r *= 1.0f + transient * 4.0f * e * e;
      }
      raw[i] = drive > 0.0f ? (10.0f * drive + 1.0f) * r : r;
    }
    tanh_block(raw.data() + c, out + c, end - c);
    if (tilted) {
      for (size_t i = c; i < end; ++i) {
        const float x = out[i];
        s.tilt_low = s.tilt_low + (x - s.tilt_low) * pole;
        const float high = x - s.tilt_low;
        out[i] = b > 0.0f ? (2.0f * b + 1.0f) * high + (1.0f - b) * s.tilt_low
                          : (b + 1.0f) * high + (1.0f - 1.5f * b) * s.tilt_low;
      }
    }
    for (size_t i = c; i < end; ++i) out[i] = std::clamp(out[i], -1.2f, 1.2f) * vg;
  }
  return {m, ends};
}

size_t drum_block(SfxVoice& v, float* __restrict out, size_t n, float dt, float rate) {
  const EngineRaw raw = drum_raw(v, out, n, dt, rate);
  apply_voice_effects_block(v, out, raw.heard, dt, rate);
  return end_engine_block(v, out, raw);
}

}  // namespace quarn::audio::sfx
