// The sfxr engine: an oscillator at eight times the output rate with a three-stage envelope, slide,
// one-shot arpeggio, vibrato, duty sweep, resonant lowpass, highpass, phaser and repeat. Its constants are
// those of a 44100 Hz output, scaled by k = rate / 44100.
#include "../dsp/lanes.h"
#include "../dsp/vector_math.h"
#include "../dsp/wide.h"
#include "../sfx_engines.h"

namespace quarn::audio::sfx {

namespace {

float rate_factor(float output_rate) { return output_rate / 44100.0f; }

float cube(float x) { return x * x * x; }

void fill_noise(SfxVoice& v) {
  for (float& n : v.sfxr.noise) n = next_noise(v.noise_seed);
}

// The lowpass and highpass filters' state through the sub-samples, for one voice (float) or for voices side
// by side (Lanes4).
template <typename T>
struct SubsampleFilters {
  T lp_out, lp_delta, hp_out, lp_weight;
};

// The lowpass and highpass over the eight sub-samples of one output sample, the lowpass weight moving by
// its factor every sub-sample and the highpass keeping `hp_keep` of its output; `filter_on` where the
// lowpass is on (elsewhere it passes its input). One formula for a voice and for voices side by side.
template <typename T, typename Mask>
[[gnu::always_inline]] inline void subsample_steps(SubsampleFilters<T>& f, T lp_weight_factor, T damping, T hp_keep,
                                                   Mask filter_on, const T* x, T* y) {
  T lp_out = f.lp_out, lp_delta = f.lp_delta, hp_out = f.hp_out, lp_weight = f.lp_weight;
  // The weight and its factor are never negative, so only the upper bound of its clamp can act.
  for (int sub = 0; sub < 8; ++sub) {
    const T pp = lp_out;
    const T weight = lp_weight * lp_weight_factor;
    lp_weight = select(T(0.1f) < weight, T(0.1f), weight);
    // delta := (delta + (x - pp) w) (1 - damping) and out := pp + delta, each written as a sum of the
    // state's terms, so that a sub-sample waits on one product and two sums of the one before.
    const T a = lp_weight * damping;
    const T out = (pp * (T(1.0f) - a) + lp_delta * damping) + x[sub] * a;
    lp_delta = select(filter_on, (lp_delta * damping - pp * a) + x[sub] * a, T(0.0f));
    lp_out = select(filter_on, out, x[sub]);
    hp_out = (hp_out + lp_out - pp) * hp_keep;
    y[sub] = hp_out;
  }
  f = {lp_out, lp_delta, hp_out, lp_weight};
}

// subsample_steps for one voice, from and back into its state.
void subsample_filters(SfxrState& s, float hp_weight, const float* x, float* y) {
  SubsampleFilters<float> f{s.lp_out, s.lp_delta, s.hp_out, s.lp_weight};
  subsample_steps(f, s.lp_weight_factor, 1.0f - s.lp_damping, 1.0f - hp_weight, s.filter_on, x, y);
  s.lp_out = f.lp_out;
  s.lp_delta = f.lp_delta;
  s.hp_out = f.hp_out;
  s.lp_weight = f.lp_weight;
}

}  // namespace

float sfxr_period(uint16_t value, float k) {
  float q = std::min(static_cast<float>(value) / 2000.0f, 1.0f);
  return 100.0f / (q * q + 0.001f) * k;
}

void reset_sfxr_params(SfxVoice& v, float output_rate) {
  const SfxVoiceParams& p = v.params;
  SfxrState& s = v.sfxr;
  const float k = rate_factor(output_rate);
  s.period = sfxr_period(word(p, kParamFreq), k);
  const uint16_t limit = word(p, kParamFreqLimit);
  s.max_period = sfxr_period(limit, k);
  if (limit != 0) s.max_period /= v.pitch_ratio;
  s.limit_on = limit != 0;
  const float slide = std::clamp(static_cast<float>(signed_word(p, kParamSlide)) / 127.0f, -1.0f, 1.0f);
  const float accel = std::clamp(static_cast<float>(signed_word(p, kParamSlideAccel)) / 127.0f, -1.0f, 1.0f);
  s.slide = 1.0f - 0.01f * cube(slide) / k;
  s.slide_delta = -0.000001f * cube(accel) / (k * k);
  s.square_duty = 0.5f - 0.5f * unit(p, kParamDuty);
  s.duty_slide = -0.00005f * signed_unit(p, kParamDutySweep) / k;
  const float step = signed_unit(p, kParamArpStep);
  s.arp_factor = 1.0f + step * step * (signed_byte(p, kParamArpStep) < 0 ? 10.0f : -0.9f);
  const float speed = unit(p, kParamArpSpeed);
  s.arp_limit = speed == 1.0f ? 0 : to_i32((1.0f - speed) * (1.0f - speed) * 20000.0f + 32.0f);
  s.arp_counter = 0;
  s.repeat_counter = 0;
}

void sfxr_note_start(SfxVoice& v, float output_rate) {
  const SfxVoiceParams& p = v.params;
  SfxrState& s = v.sfxr;
  const float k = rate_factor(output_rate);
  s.phase = 0;
  s.env_stage = 0;
  s.playing = true;
  s.env_counter = 0;
  s.vib_phase = 0.0f;
  s.lp_out = s.lp_delta = s.hp_out = 0.0f;
  s.phaser_index = 0;
  s.phaser.fill(0.0f);
  fill_noise(v);
  const size_t env_bytes[3] = {kParamAttack, kParamSustain, kParamDecay};
  for (size_t i = 0; i < 3; ++i) {
    const float u = unit(p, env_bytes[i]);
    s.env_length[i] = to_i32(k * (u * u) * 100000.0f);
  }
  const float offset = signed_unit(p, kParamPhaserOffset);
  s.phaser_offset = offset * offset * 1020.0f;
  if (signed_byte(p, kParamPhaserOffset) < 0) s.phaser_offset = -s.phaser_offset;
  const float sweep = signed_unit(p, kParamPhaserSweep);
  s.phaser_delta = sweep * sweep;
  if (signed_byte(p, kParamPhaserSweep) < 0) s.phaser_delta = -s.phaser_delta;
  s.lp_weight_factor = 1.0f + signed_unit(p, kParamLowpassSweep) * 0.0001f / k;
  s.hp_weight_factor = 1.0f + signed_unit(p, kParamHighpassSweep) * 0.0003f / k;
  s.punch = unit(p, kParamPunch);
  s.filter_on = p[kParamLowpass] != 255;
  const float lp = unit(p, kParamLowpass);
  s.lp_weight = lp * lp * lp * 0.1f;
  const float res = unit(p, kParamResonance);
  s.lp_damping = std::min(0.8f, 5.0f / (1.0f + res * res * 20.0f) * (0.01f + s.lp_weight));
  const float hp = unit(p, kParamHighpass);
  s.hp_weight = hp * hp * 0.1f;
  const float vib_speed = unit(p, kParamVibratoSpeed);
  s.vib_speed = vib_speed * vib_speed * 0.01f / k;
  s.vib_amplitude = 0.5f * unit(p, kParamVibratoDepth);
  const float repeat = unit(p, kParamRepeatSpeed);
  s.repeat_limit = p[kParamRepeatSpeed] == 0 ? 0 : to_i32((1.0f - repeat) * (1.0f - repeat) * 20000.0f + 32.0f);
  s.gain = 0.8f * std::sqrt(unit(p, kParamVolume));
  reset_sfxr_params(v, output_rate);
}

namespace {

// The sub-sample oscillator's eight values for one output sample at a period of n and the square's duty;
// returns its phase moved on by eight.
template <uint8_t kModel>
int32_t subsample_inputs(SfxVoice& v, int32_t phase, float duty, int32_t n, float* x) {
  SfxrState& s = v.sfxr;
  const float rise = std::max(duty, 0.0001f), fall = std::max(1.0f - duty, 0.0001f);
  // The phase counter first (noise reads its buffer as it stands at each sub-sample, which a wrap
  // refills), then the other waveforms from all eight positions at once.
  if constexpr (kModel == 4) {
    // The noise slot is phase * 32 / n, carried as a quotient and remainder that a step of the phase moves
    // by 32 / n; a wrap or a period under 32 (where a step may cross more than one slot) divides afresh.
    // The phase is never negative and below n, so phase * 32 fits 32 bits unsigned below 2^27.
    const bool carry = n >= 32 && n < (1 << 27);
    const uint32_t un = static_cast<uint32_t>(n);
    uint32_t slot = 0, rest = 0;
    auto divide = [&] {
      if (n < (1 << 27)) {
        slot = static_cast<uint32_t>(phase) * 32 / un;
        rest = static_cast<uint32_t>(phase) * 32 % un;
      } else {
        slot = static_cast<uint32_t>((static_cast<int64_t>(phase) * 32) / n);
      }
    };
    if (carry) divide();
    for (int sub = 0; sub < 8; ++sub) {
      if (++phase >= n) {
        phase %= n;
        fill_noise(v);
        if (carry) divide();
      } else if (carry) {
        rest += 32;
        const bool over = rest >= un;
        slot += over ? 1u : 0u;
        rest -= over ? un : 0u;
      }
      if (!carry) divide();
      x[sub] = s.noise[slot];
    }
    return phase;
  }
  int32_t phases[8];
  if (phase >= 0 && phase < n - 8) {
    // No wrap among the eight: the counts one to eight on.
    for (int sub = 0; sub < 8; ++sub) phases[sub] = phase + 1 + sub;
    phase += 8;
  } else {
    for (int sub = 0; sub < 8; ++sub) {
      if (++phase >= n) phase %= n;
      phases[sub] = phase;
    }
  }
  float fp[8];
  for (int sub = 0; sub < 8; ++sub) fp[sub] = static_cast<float>(phases[sub]) / static_cast<float>(n);
  for (int sub = 0; sub < 8; ++sub) {
    if constexpr (kModel == 1) {
      x[sub] = fp[sub] < duty ? 0.5f : -0.5f;
    } else if constexpr (kModel == 2) {
      // Both slopes for every position, then the one that applies: a choice the compiler may make lane by
      // lane, where dividing only on one side would be a branch.
      const float up = 2.0f * fp[sub] / rise - 1.0f;
      const float down = 1.0f - 2.0f * (fp[sub] - duty) / fall;
      x[sub] = fp[sub] < duty ? up : down;
    } else if constexpr (kModel == 3) {
      // The sine's argument: the caller takes the sines of a whole chunk at once.
      x[sub] = kTwoPi * fp[sub];
    } else {
      x[sub] = 0.0f;
    }
  }
  return phase;
}

// A voice's block goes through its passes in chunks of this many samples, so that what one pass hands the
// next stays in the first-level cache.
constexpr size_t kChunk = 64;

// One voice's rendering through a block: the samples of its current chunk between the passes, and what
// lasts from chunk to chunk.
struct SfxrRun {
  SfxVoice* v = nullptr;
  float* out = nullptr;
  size_t m = 0;          // samples rendered so far
  size_t count = 0;      // samples of the current chunk
  bool stopped = false;  // the note ended after sample m
  bool rendering = false;
  bool silent = false;   // the note had ended before the block
  std::array<float, kMaxEngineBlock> vibrato;
  // Each sample's eight sub-samples: the oscillator's, then the filters' outputs in their place.
  alignas(16) float sub[kChunk][8];
  float env[kChunk];
  uint32_t lag[kChunk];     // the phaser's lag in sub-samples
  float hp_weight[kChunk];  // the highpass weight the sample filters with
  bool hp_moved[kChunk];    // whether that weight changed on this sample
};

// The note's controls (repeat, arpeggio, slide, vibrato, duty, envelope, phaser sweep, highpass sweep) and
// oscillator for up to `len` samples from sample r.m, into the chunk; stops at the sample the note ends on.
// One loop per waveform, chosen once per chunk.
template <uint8_t kModel>
void sfxr_controls(SfxrRun& r, size_t len, float k, float output_rate) {
  SfxVoice& v = *r.v;
  SfxrState& s = v.sfxr;
  const int32_t repeat_limit = s.repeat_limit;
  const int32_t repeat_at = to_i32(static_cast<float>(repeat_limit) * k);
  int32_t arp_at = to_i32(static_cast<float>(s.arp_limit) * k);
  const std::array<int32_t, 3> env_length = s.env_length;
  const float vib_speed = s.vib_speed, vib_amplitude = s.vib_amplitude, punch = s.punch;
  const float phaser_delta = s.phaser_delta, hp_weight_factor = s.hp_weight_factor;
  size_t j = 0;
  for (; j < len; ++j) {
    if (repeat_limit != 0 && ++s.repeat_counter >= repeat_at) {
      reset_sfxr_params(v, output_rate);
      arp_at = to_i32(static_cast<float>(s.arp_limit) * k);
    }
    if (s.arp_limit != 0 && ++s.arp_counter >= arp_at) {
      s.arp_limit = 0;
      s.period *= s.arp_factor;
    }
    s.slide += s.slide_delta;
    s.period *= s.slide;
    if (s.period > s.max_period) {
      s.period = s.max_period;
      if (s.limit_on) {
        r.stopped = true;
        break;
      }
    }
    float rate = s.period;
    if (vib_amplitude > 0.0f) {
      s.vib_phase += vib_speed;
      rate = s.period * (1.0f + r.vibrato[r.m + j] * vib_amplitude);
    }
    const int32_t period = std::max(8, to_i32(rate));
    s.square_duty = std::clamp(s.square_duty + s.duty_slide, 0.0f, 0.5f);

    if (++s.env_counter > env_length[s.env_stage]) {
      s.env_counter = 0;
      if (++s.env_stage > 2) {
        r.stopped = true;
        break;
      }
    }
    const float t = static_cast<float>(s.env_counter) / static_cast<float>(std::max(env_length[s.env_stage], 1));
    float e;
    if (s.env_stage == 0) e = t;
    else if (s.env_stage == 1) e = 1.0f + (1.0f - t) * 2.0f * punch;
    else e = 1.0f - t;
    r.env[j] = e;

    s.phaser_offset += phaser_delta;
    r.lag[j] = static_cast<uint32_t>(std::min(1023, to_i32(std::fabs(s.phaser_offset))));
    const float hp_before = s.hp_weight;
    if (hp_weight_factor != 0.0f) s.hp_weight = std::clamp(s.hp_weight * hp_weight_factor, 0.00001f, 0.1f);
    r.hp_weight[j] = s.hp_weight;
    r.hp_moved[j] = s.hp_weight != hp_before;
    s.phase = subsample_inputs<kModel>(v, s.phase, s.square_duty, period, r.sub[j]);
  }
  r.count = j;
  if constexpr (kModel == 3) sin_block(r.sub[0], r.sub[0], 8 * j);
}

void sfxr_controls(SfxrRun& r, size_t len, float k, float output_rate) {
  switch (r.v->params[kParamModel]) {
    case 1: return sfxr_controls<1>(r, len, k, output_rate);
    case 2: return sfxr_controls<2>(r, len, k, output_rate);
    case 3: return sfxr_controls<3>(r, len, k, output_rate);
    case 4: return sfxr_controls<4>(r, len, k, output_rate);
    default: return sfxr_controls<0>(r, len, k, output_rate);
  }
}

// The lowpass and highpass over the chunk's samples, in place: the voices' filters side by side, a lane
// each, with the arithmetic each has alone, so that a sample's recursions of all four voices overlap.
void sfxr_filters(std::array<SfxrRun, 4>& runs, size_t count, size_t most) {
#if defined(__SSE2__)
  if (count > 1) {
    float lp_out[4] = {}, lp_delta[4] = {}, hp_out[4] = {}, weight[4] = {}, factor[4] = {}, damping[4] = {}, on[4] = {};
    for (size_t l = 0; l < count; ++l) {
      const SfxrState& s = runs[l].v->sfxr;
      lp_out[l] = s.lp_out;
      lp_delta[l] = s.lp_delta;
      hp_out[l] = s.hp_out;
      weight[l] = s.lp_weight;
      factor[l] = s.lp_weight_factor;
      damping[l] = 1.0f - s.lp_damping;
      on[l] = s.filter_on ? 1.0f : 0.0f;
    }
    SubsampleFilters<Lanes4> f{lanes_of(lp_out), lanes_of(lp_delta), lanes_of(hp_out), lanes_of(weight)};
    const Lanes4 lp_weight_factor = lanes_of(factor), keep_damping = lanes_of(damping);
    const Mask4 filter_on = lanes_of(on) != 0.0f;
    alignas(16) static constexpr float kNone[8] = {};
    for (size_t j = 0; j < most; ++j) {
      // The lanes of the voices whose chunk reaches sample j; the others run on zeros and keep their state.
      float live[4] = {}, keep[4] = {};
      const float* rows[4];
      for (size_t l = 0; l < 4; ++l) {
        const bool here = l < count && j < runs[l].count;
        rows[l] = here ? runs[l].sub[j] : kNone;
        live[l] = here ? 1.0f : 0.0f;
        keep[l] = here ? 1.0f - runs[l].hp_weight[j] : 1.0f;
      }
      Lanes4 x[8], y[8];
      for (size_t half = 0; half < 8; half += 4) {
        __m128 r0 = _mm_loadu_ps(rows[0] + half), r1 = _mm_loadu_ps(rows[1] + half), r2 = _mm_loadu_ps(rows[2] + half),
               r3 = _mm_loadu_ps(rows[3] + half);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        x[half] = r0;
        x[half + 1] = r1;
        x[half + 2] = r2;
        x[half + 3] = r3;
      }
      const SubsampleFilters<Lanes4> before = f;
      subsample_steps(f, lp_weight_factor, keep_damping, lanes_of(keep), filter_on, x, y);
      const Mask4 moves = lanes_of(live) != 0.0f;
      if (moves.bits() != 0xf) {
        f.lp_out = select(moves, f.lp_out, before.lp_out);
        f.lp_delta = select(moves, f.lp_delta, before.lp_delta);
        f.hp_out = select(moves, f.hp_out, before.hp_out);
        f.lp_weight = select(moves, f.lp_weight, before.lp_weight);
      }
      for (size_t half = 0; half < 8; half += 4) {
        __m128 r0 = y[half].v, r1 = y[half + 1].v, r2 = y[half + 2].v, r3 = y[half + 3].v;
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        const __m128 out[4] = {r0, r1, r2, r3};
        for (size_t l = 0; l < count; ++l)
          if (j < runs[l].count) _mm_storeu_ps(runs[l].sub[j] + half, out[l]);
      }
    }
    alignas(16) float lane[4];
    auto back = [&](Lanes4 from, float SfxrState::*field) {
      from.store(lane);
      for (size_t l = 0; l < count; ++l) runs[l].v->sfxr.*field = lane[l];
    };
    back(f.lp_out, &SfxrState::lp_out);
    back(f.lp_delta, &SfxrState::lp_delta);
    back(f.hp_out, &SfxrState::hp_out);
    back(f.lp_weight, &SfxrState::lp_weight);
    return;
  }
#endif
  for (size_t l = 0; l < count; ++l)
    for (size_t j = 0; j < runs[l].count; ++j)
      subsample_filters(runs[l].v->sfxr, runs[l].hp_weight[j], runs[l].sub[j], runs[l].sub[j]);
}

// The phaser and the output level over the chunk's filtered samples, into r.out from r.m.
void sfxr_phaser(SfxrRun& r) {
  SfxrState& s = r.v->sfxr;
  for (size_t j = 0; j < r.count; ++j) {
    const float* y = r.sub[j];
    const float e = r.env[j];
    const uint32_t ip = r.lag[j];
    float acc = 0.0f;
    uint32_t index = s.phaser_index;
    const uint32_t read = (index - ip + 1024) % 1024;
#if defined(__SSE2__)
    if (index + 8 <= 1024 && read + 8 <= 1024) {
      // Neither run wraps. A lag below eight reads slots this sample writes first: write the eight, then
      // read the eight. A longer one reads only slots written before this sample, or ones this sample
      // overwrites after reading them: read first. Four at a time either way.
      float* ring = s.phaser.data();
      const __m128 y_lo = _mm_loadu_ps(y), y_hi = _mm_loadu_ps(y + 4);
      const bool write_first = ip < 8;
      if (write_first) {
        _mm_storeu_ps(ring + index, y_lo);
        _mm_storeu_ps(ring + index + 4, y_hi);
      }
      const __m128 r_lo = _mm_loadu_ps(ring + read), r_hi = _mm_loadu_ps(ring + read + 4);
      if (!write_first) {
        _mm_storeu_ps(ring + index, y_lo);
        _mm_storeu_ps(ring + index + 4, y_hi);
      }
      const __m128 ev = _mm_set1_ps(e);
      float terms[8];
      _mm_storeu_ps(terms, _mm_mul_ps(_mm_add_ps(y_lo, r_lo), ev));
      _mm_storeu_ps(terms + 4, _mm_mul_ps(_mm_add_ps(y_hi, r_hi), ev));
      for (float t : terms) acc += t;
      index = (index + 8) % 1024;
    } else
#endif
    {
      for (int sub = 0; sub < 8; ++sub) {
        s.phaser[index] = y[sub];
        acc += (y[sub] + s.phaser[(index - ip + 1024) % 1024]) * e;
        index = (index + 1) % 1024;
      }
    }
    s.phaser_index = index;
    r.out[r.m + j] = acc * 0.125f * s.gain;
  }
}

}  // namespace

namespace {

[[gnu::always_inline]] inline void sfxr_blocks_body(SfxVoice* const* voices, float* const* outs, size_t* rendered,
                                                    size_t count, size_t n, float output_rate) {
  n = std::min(n, kMaxEngineBlock);
  const float k = rate_factor(output_rate);
  std::array<SfxrRun, 4> runs;
  for (size_t l = 0; l < count; ++l) {
    SfxrRun& r = runs[l];
    r.v = voices[l];
    r.out = outs[l];
    SfxrState& s = r.v->sfxr;
    r.rendering = s.playing;
    r.silent = !s.playing;
    if (r.silent) continue;
    // The vibrato's phases run on by the same step every sample: their sines go first, four at a time.
    if (s.vib_amplitude > 0.0f) {
      float phase = s.vib_phase;
      for (size_t i = 0; i < n; ++i) r.vibrato[i] = phase += s.vib_speed;
      sin_block(r.vibrato.data(), r.vibrato.data(), n);
    }
  }
  for (size_t from = 0; from < n; from += kChunk) {
    const size_t len = std::min(kChunk, n - from);
    size_t most = 0;
    for (size_t l = 0; l < count; ++l) {
      SfxrRun& r = runs[l];
      r.count = 0;
      if (!r.rendering) continue;
      sfxr_controls(r, len, k, output_rate);
      most = std::max(most, r.count);
    }
    sfxr_filters(runs, count, most);
    for (size_t l = 0; l < count; ++l) {
      SfxrRun& r = runs[l];
      if (!r.rendering) continue;
      sfxr_phaser(r);
      r.m += r.count;
      r.rendering = !r.stopped;
    }
  }
  for (size_t l = 0; l < count; ++l) {
    SfxrRun& r = runs[l];
    SfxVoice& v = *r.v;
    if (r.silent) {
      stop_sfx_voice(v);
      r.out[0] = 0.0f;
      rendered[l] = 1;
      continue;
    }
    tanh_block(r.out, r.out, r.m);
    rendered[l] = r.m;
    if (!r.stopped) continue;
    stop_sfx_voice(v);
    r.out[r.m] = 0.0f;
    rendered[l] = r.m + 1;
  }
}

}  // namespace

QUARN_WIDE_ENTRY(void, sfxr_blocks,
                 (SfxVoice* const* voices, float* const* outs, size_t* rendered, size_t count, size_t n,
                  float output_rate),
                 (voices, outs, rendered, count, n, output_rate))

size_t sfxr_block(SfxVoice& v, float* __restrict out, size_t n, float output_rate) {
  SfxVoice* voices[1] = {&v};
  float* outs[1] = {out};
  size_t rendered = 0;
  sfxr_blocks(voices, outs, &rendered, 1, n, output_rate);
  return rendered;
}

}  // namespace quarn::audio::sfx
