// The drum engine: five one-shot percussion recipes (kick, snare, hat, clap, tom) and a common chain of
// transient boost, saturation and tilt. Pitch comes from the drum fields, not from the parameter block.
#include "../dsp/lanes.h"
#include "../dsp/vector_math.h"
#include "../dsp/wide.h"
#include "../sfx_engines.h"

namespace quarn::audio::sfx {

namespace {

enum DrumKind : uint8_t { kKick = 0, kSnare = 1, kHat = 2, kClap = 3, kTom = 4 };

float ramp(float t, float length) { return std::clamp(1.0f - t / length, 0.0f, 1.0f); }

// A phase moved on by a step below one cycle.
float step(float& phase, float increment) { return phase = advance_cycle(phase, increment); }

// The step of a pitch: the drum's pitches come from its fields unbounded (up to 65,535 Hz), so a pitch's step
// may pass a whole cycle.
float increment(float f, float rate) { return cycle_fraction(f / rate); }

float advance(float& phase, float f, float rate) { return step(phase, increment(f, rate)); }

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

// The output stage after the saturator: the tilt's one-pole split, then the clamp and the voice's volume.
struct DrumFinish {
  bool tilted = false;
  float pole = 0.0f, high = 0.0f, low = 0.0f;  // the split's coefficient and the gains of its two sides
  float gain = 0.0f;
};

// One sample through the tilt, for one voice (float) or four side by side (Lanes4).
template <typename T>
T tilt_step(T& low, T x, T pole, T high_gain, T low_gain) {
  low = low + (x - low) * pole;
  const T high = x - low;
  return high_gain * high + low_gain * low;
}

void tilt_block(float& low, float* out, size_t from, size_t end, const DrumFinish& f) {
  for (size_t i = from; i < end; ++i) out[i] = tilt_step(low, out[i], f.pole, f.high, f.low);
}

void clamp_block(float* out, size_t from, size_t end, float gain) {
  for (size_t i = from; i < end; ++i) out[i] = std::clamp(out[i], -1.2f, 1.2f) * gain;
}

// Everything up to the tilt, a chunk at a time; `chunk_done(c, end)` runs on each chunk after its saturator.
template <typename ChunkDone>
EngineRaw drum_shape(SfxVoice& v, float* __restrict out, size_t n, float dt, float rate, DrumFinish& fin,
                     ChunkDone chunk_done) {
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
  fin.tilted = std::fabs(b) > 0.01f;
  const float gt = fin.tilted ? filter_coefficient(s.tilt_g, 1200.0f, rate) : 0.0f;
  fin.pole = gt / (1.0f + gt);
  fin.high = b > 0.0f ? 2.0f * b + 1.0f : b + 1.0f;
  fin.low = b > 0.0f ? 1.0f - b : 1.0f - 1.5f * b;
  fin.gain = volume_gain(v);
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
          a1[i] = increment((f_start - f_end) * ep * ep * ep + f_end, rate);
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
          a1[i] = increment(f, rate);
          a2[i] = increment(f * ratio, rate);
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
    chunk_done(c, end);
  }
  return {m, ends};
}

#if defined(__SSE2__)
// The tilts of up to four voices side by side over the samples all of them have, four samples at a time
// through a transpose; each voice's rest alone.
void tilt_lanes(SfxVoice* const* voices, float* const* outs, const EngineRaw* raws, const DrumFinish* fins,
                size_t count) {
  std::array<size_t, 4> on{};
  size_t k = 0;
  for (size_t l = 0; l < count; ++l)
    if (fins[l].tilted) on[k++] = l;
  size_t common = 0;
  if (k > 1) {
    common = kMaxEngineBlock;
    for (size_t j = 0; j < k; ++j) common = std::min(common, raws[on[j]].heard);
    common &= ~size_t{3};
  }
  if (common != 0) {
    // Lanes past the tilted voices repeat the first one and are not stored.
    float low[4], pole[4], high[4], lowg[4];
    std::array<float*, 4> rows{};
    for (size_t j = 0; j < 4; ++j) {
      const size_t l = on[j < k ? j : 0];
      rows[j] = outs[l];
      low[j] = voices[l]->drum.tilt_low;
      pole[j] = fins[l].pole;
      high[j] = fins[l].high;
      lowg[j] = fins[l].low;
    }
    Lanes4 lo = lanes_of(low);
    const Lanes4 p = lanes_of(pole), hg = lanes_of(high), lg = lanes_of(lowg);
    for (size_t i = 0; i < common; i += 4) {
      __m128 x0 = _mm_loadu_ps(rows[0] + i), x1 = _mm_loadu_ps(rows[1] + i);
      __m128 x2 = _mm_loadu_ps(rows[2] + i), x3 = _mm_loadu_ps(rows[3] + i);
      _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
      x0 = tilt_step(lo, Lanes4(x0), p, hg, lg).v;
      x1 = tilt_step(lo, Lanes4(x1), p, hg, lg).v;
      x2 = tilt_step(lo, Lanes4(x2), p, hg, lg).v;
      x3 = tilt_step(lo, Lanes4(x3), p, hg, lg).v;
      _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
      const __m128 ys[4] = {x0, x1, x2, x3};
      for (size_t j = 0; j < k; ++j) _mm_storeu_ps(rows[j] + i, ys[j]);
    }
    lo.store(low);
    for (size_t j = 0; j < k; ++j) voices[on[j]]->drum.tilt_low = low[j];
  }
  for (size_t j = 0; j < k; ++j) {
    const size_t l = on[j];
    tilt_block(voices[l]->drum.tilt_low, outs[l], common, raws[l].heard, fins[l]);
  }
}
#endif

}  // namespace

EngineRaw drum_raw(SfxVoice& v, float* __restrict out, size_t n, float dt, float rate) {
  DrumFinish fin;
  return drum_shape(v, out, n, dt, rate, fin, [&](size_t c, size_t end) {
    if (fin.tilted) tilt_block(v.drum.tilt_low, out, c, end, fin);
    clamp_block(out, c, end, fin.gain);
  });
}

namespace {

[[gnu::always_inline]] inline void drum_raw_blocks_body(SfxVoice* const* voices, float* const* outs, EngineRaw* raws,
                                                        size_t count, size_t n, float dt, float rate) {
#if defined(__SSE2__)
  std::array<DrumFinish, 4> fins;
  for (size_t at = 0; at < count; at += 4) {
    const size_t c = std::min<size_t>(count - at, 4);
    for (size_t l = 0; l < c; ++l)
      raws[at + l] = drum_shape(*voices[at + l], outs[at + l], n, dt, rate, fins[l], [](size_t, size_t) {});
    tilt_lanes(voices + at, outs + at, raws + at, fins.data(), c);
    for (size_t l = 0; l < c; ++l) clamp_block(outs[at + l], 0, raws[at + l].heard, fins[l].gain);
  }
#else
  for (size_t l = 0; l < count; ++l) raws[l] = drum_raw(*voices[l], outs[l], n, dt, rate);
#endif
}

}  // namespace

QUARN_WIDE_ENTRY(void, drum_raw_blocks,
                 (SfxVoice* const* voices, float* const* outs, EngineRaw* raws, size_t count, size_t n, float dt,
                  float rate),
                 (voices, outs, raws, count, n, dt, rate))

size_t drum_block(SfxVoice& v, float* __restrict out, size_t n, float dt, float rate) {
  const EngineRaw raw = drum_raw(v, out, n, dt, rate);
  apply_voice_effects_block(v, out, raw.heard, dt, rate);
  return end_engine_block(v, out, raw);
}

}  // namespace quarn::audio::sfx
