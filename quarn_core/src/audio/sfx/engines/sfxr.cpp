// The sfxr engine: an oscillator at eight times the output rate with a three-stage envelope, slide,
// one-shot arpeggio, vibrato, duty sweep, resonant lowpass, highpass, phaser and repeat. Its constants are
// those of a 44100 Hz output, scaled by k = rate / 44100.
#include "../dsp/vector_math.h"
#include "../sfx_engines.h"
#include "../dsp/wide.h"

namespace quarn::audio::sfx {

namespace {

float rate_factor(float output_rate) { return output_rate / 44100.0f; }

float cube(float x) { return x * x * x; }

void fill_noise(SfxVoice& v) {
  for (float& n : v.sfxr.noise) n = next_noise(v.noise_seed);
}

// The lowpass and highpass over the eight sub-samples of one output sample, the lowpass weight moving by
// its factor every sub-sample and the highpass at `hp_weight`; the state stays in locals for the eight steps.
void subsample_filters(SfxrState& s, float hp_weight, const float* x, float* y) {
  const float damping = 1.0f - s.lp_damping;
  const float hp_keep = 1.0f - hp_weight;
  const float lp_weight_factor = s.lp_weight_factor;
  float lp_out = s.lp_out, lp_delta = s.lp_delta, hp_out = s.hp_out, lp_weight = s.lp_weight;
  // The weight and its factor are never negative, so only the upper bound of its clamp can act.
  for (int sub = 0; sub < 8; ++sub) {
    const float pp = lp_out;
    lp_weight = std::min(lp_weight * lp_weight_factor, 0.1f);
    if (s.filter_on) {
      // delta := (delta + (x - pp) w) (1 - damping) and out := pp + delta, each written as a sum of the
      // state's terms, so that a sub-sample waits on one product and two sums of the one before.
      const float a = lp_weight * damping;
      const float out = (pp * (1.0f - a) + lp_delta * damping) + x[sub] * a;
      lp_delta = (lp_delta * damping - pp * a) + x[sub] * a;
      lp_out = out;
    } else {
      lp_out = x[sub];
      lp_delta = 0.0f;
    }
    hp_out = (hp_out + lp_out - pp) * hp_keep;
    y[sub] = hp_out;
  }
  s.lp_out = lp_out;
  s.lp_delta = lp_delta;
  s.hp_out = hp_out;
  s.lp_weight = lp_weight;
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

#if defined(__SSE2__)

// The lowpass, highpass and their state (lp_out, lp_delta, hp_out) over the eight sub-samples of one output
// sample, while their weights hold still: a linear system, so its eight outputs and its state eight steps
// on are fixed combinations of the state and the eight inputs, computed four lanes at a time.
struct SubsampleFilter {
  float lp_weight = -1.0f, damping = 0.0f, hp_keep = 0.0f;
  bool filter_on = false;
  __m128 state_lo[3]{}, state_hi[3]{};  // output j = 0..3 and 4..7 from each state value
  __m128 input_lo[8]{}, input_hi[8]{};  // output j from input i
  __m128 next_state[3]{};             // the state eight steps on from each state value
  __m128 next_input[8]{};             // ... and from each input

  bool matches(const SfxrState& s, float keep) const {
    return lp_weight == s.lp_weight && damping == s.lp_damping && hp_keep == keep && filter_on == s.filter_on;
  }

  void build(const SfxrState& s, float keep) {
    lp_weight = s.lp_weight;
    damping = s.lp_damping;
    hp_keep = keep;
    filter_on = s.filter_on;
    using M = std::array<std::array<double, 3>, 3>;
    const double d = 1.0 - static_cast<double>(s.lp_damping), k = keep, wd = static_cast<double>(s.lp_weight) * d;
    M a;
    std::array<double, 3> b;
    if (filter_on) {
      a = M{{{1.0 - wd, d, 0.0}, {-wd, d, 0.0}, {-k * wd, k * d, k}}};
      b = {wd, wd, k * wd};
    } else {
      a = M{{{0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}, {-k, 0.0, k}}};
      b = {1.0, 0.0, k};
    }
    // powers[j] = a^j, and the response of each state value to an input j steps back: a^j b.
    std::array<M, 9> powers;
    powers[0] = M{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    for (size_t j = 1; j <= 8; ++j)
      for (size_t r = 0; r < 3; ++r)
        for (size_t c = 0; c < 3; ++c) {
          double sum = 0.0;
          for (size_t q = 0; q < 3; ++q) sum += a[r][q] * powers[j - 1][q][c];
          powers[j][r][c] = sum;
        }
    std::array<std::array<double, 3>, 8> response;
    for (size_t j = 0; j < 8; ++j)
      for (size_t r = 0; r < 3; ++r)
        response[j][r] = powers[j][r][0] * b[0] + powers[j][r][1] * b[1] + powers[j][r][2] * b[2];
    auto lanes = [](auto at) {
      return _mm_setr_ps(static_cast<float>(at(0)), static_cast<float>(at(1)), static_cast<float>(at(2)),
                         static_cast<float>(at(3)));
    };
    for (size_t c = 0; c < 3; ++c) {
      state_lo[c] = lanes([&](size_t j) { return powers[j + 1][2][c]; });
      state_hi[c] = lanes([&](size_t j) { return powers[j + 5][2][c]; });
      next_state[c] = lanes([&](size_t r) { return r < 3 ? powers[8][r][c] : 0.0; });
    }
    for (size_t i = 0; i < 8; ++i) {
      input_lo[i] = lanes([&](size_t j) { return j >= i ? response[j - i][2] : 0.0; });
      input_hi[i] = lanes([&](size_t j) { return j + 4 >= i ? response[j + 4 - i][2] : 0.0; });
      next_input[i] = lanes([&](size_t r) { return r < 3 ? response[7 - i][r] : 0.0; });
    }
  }

  // Filters x[0..7] into y[0..7] and moves the state on.
  void run(SfxrState& s, const float* x, float* y) const {
    const __m128 p = _mm_set1_ps(s.lp_out), d = _mm_set1_ps(s.lp_delta), h = _mm_set1_ps(s.hp_out);
    __m128 lo = _mm_add_ps(_mm_add_ps(_mm_mul_ps(state_lo[0], p), _mm_mul_ps(state_lo[1], d)), _mm_mul_ps(state_lo[2], h));
    __m128 hi = _mm_add_ps(_mm_add_ps(_mm_mul_ps(state_hi[0], p), _mm_mul_ps(state_hi[1], d)), _mm_mul_ps(state_hi[2], h));
    __m128 next =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(next_state[0], p), _mm_mul_ps(next_state[1], d)), _mm_mul_ps(next_state[2], h));
    for (size_t i = 0; i < 8; ++i) {
      const __m128 xi = _mm_set1_ps(x[i]);
      if (i < 4) lo = _mm_add_ps(lo, _mm_mul_ps(input_lo[i], xi));
      hi = _mm_add_ps(hi, _mm_mul_ps(input_hi[i], xi));
      next = _mm_add_ps(next, _mm_mul_ps(next_input[i], xi));
    }
    _mm_storeu_ps(y, lo);
    _mm_storeu_ps(y + 4, hi);
    alignas(16) float st[4];
    _mm_store_ps(st, next);
    s.lp_out = st[0];
    s.lp_delta = st[1];
    s.hp_out = st[2];
  }
};

// The lowpass alone (lp_out, lp_delta) over the eight sub-samples while its weight holds still, as fixed
// combinations of its state and the eight inputs like SubsampleFilter's; the highpass after it may sweep.
struct SubsampleLowpass {
  float lp_weight = -1.0f, damping = 0.0f;
  __m128 state_lo[2]{}, state_hi[2]{}, next_state[2]{};
  __m128 input_lo[8]{}, input_hi[8]{}, next_input[8]{};

  bool matches(const SfxrState& s) const { return lp_weight == s.lp_weight && damping == s.lp_damping; }

  void build(const SfxrState& s) {
    lp_weight = s.lp_weight;
    damping = s.lp_damping;
    using M = std::array<std::array<double, 2>, 2>;
    const double d = 1.0 - static_cast<double>(s.lp_damping), wd = static_cast<double>(s.lp_weight) * d;
    const M a{{{1.0 - wd, d}, {-wd, d}}};
    const std::array<double, 2> b{wd, wd};
    std::array<M, 9> powers;
    powers[0] = M{{{1, 0}, {0, 1}}};
    for (size_t j = 1; j <= 8; ++j)
      for (size_t r = 0; r < 2; ++r)
        for (size_t c = 0; c < 2; ++c) powers[j][r][c] = a[r][0] * powers[j - 1][0][c] + a[r][1] * powers[j - 1][1][c];
    auto response = [&](size_t j, size_t r) { return powers[j][r][0] * b[0] + powers[j][r][1] * b[1]; };
    auto lanes = [](auto at) {
      return _mm_setr_ps(static_cast<float>(at(0)), static_cast<float>(at(1)), static_cast<float>(at(2)),
                         static_cast<float>(at(3)));
    };
    for (size_t c = 0; c < 2; ++c) {
      state_lo[c] = lanes([&](size_t j) { return powers[j + 1][0][c]; });
      state_hi[c] = lanes([&](size_t j) { return powers[j + 5][0][c]; });
      next_state[c] = lanes([&](size_t r) { return r < 2 ? powers[8][r][c] : 0.0; });
    }
    for (size_t i = 0; i < 8; ++i) {
      input_lo[i] = lanes([&](size_t j) { return j >= i ? response(j - i, 0) : 0.0; });
      input_hi[i] = lanes([&](size_t j) { return j + 4 >= i ? response(j + 4 - i, 0) : 0.0; });
      next_input[i] = lanes([&](size_t r) { return r < 2 ? response(7 - i, r) : 0.0; });
    }
  }

  // The lowpass outputs for x[0..7] into lo and hi, and its state moved on.
  void run(SfxrState& s, const float* x, __m128& lo, __m128& hi) const {
    const __m128 p = _mm_set1_ps(s.lp_out), d = _mm_set1_ps(s.lp_delta);
    lo = _mm_add_ps(_mm_mul_ps(state_lo[0], p), _mm_mul_ps(state_lo[1], d));
    hi = _mm_add_ps(_mm_mul_ps(state_hi[0], p), _mm_mul_ps(state_hi[1], d));
    __m128 next = _mm_add_ps(_mm_mul_ps(next_state[0], p), _mm_mul_ps(next_state[1], d));
    for (size_t i = 0; i < 8; ++i) {
      const __m128 xi = _mm_set1_ps(x[i]);
      if (i < 4) lo = _mm_add_ps(lo, _mm_mul_ps(input_lo[i], xi));
      hi = _mm_add_ps(hi, _mm_mul_ps(input_hi[i], xi));
      next = _mm_add_ps(next, _mm_mul_ps(next_input[i], xi));
    }
    alignas(16) float st[4];
    _mm_store_ps(st, next);
    s.lp_out = st[0];
    s.lp_delta = st[1];
  }
};

// Lanes moved up by one, lane 0 taking `first`.
inline __m128 shift_in(__m128 v, __m128 first) {
  return _mm_move_ss(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)), first);
}

// The highpass (keeping `keep` of its output) over the eight sub-samples given the lowpass's outputs (lo, hi)
// and its output before them (`before`), with y[j] = keep (y[j - 1] + lp[j] - lp[j - 1]) unrolled four steps at a time: each group of
// four waits on the last output of the one before through one product and one sum.
void subsample_highpass(SfxrState& s, float keep, float before, __m128 lo, __m128 hi, float* y) {
  const __m128 k1 = _mm_set1_ps(keep), k2 = _mm_set1_ps(keep * keep);
  const __m128 powers = _mm_setr_ps(keep, keep * keep, keep * keep * keep, (keep * keep) * (keep * keep));
  const __m128 zero = _mm_setzero_ps();
  // Each group's inputs decayed into each of its lanes: t[j] = sum over i <= j of keep^(j-i+1) step[i].
  auto decayed = [&](__m128 step) {
    __m128 t = _mm_mul_ps(step, k1);
    t = _mm_add_ps(t, _mm_mul_ps(shift_in(t, zero), k1));
    return _mm_add_ps(t, _mm_mul_ps(_mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(t), 8)), k2));
  };
  const __m128 t_lo = decayed(_mm_sub_ps(lo, shift_in(lo, _mm_set_ss(before))));
  const __m128 t_hi = decayed(_mm_sub_ps(hi, shift_in(hi, _mm_shuffle_ps(lo, lo, 0xff))));
  const __m128 y_lo = _mm_add_ps(t_lo, _mm_mul_ps(powers, _mm_set1_ps(s.hp_out)));
  const __m128 y_hi = _mm_add_ps(t_hi, _mm_mul_ps(powers, _mm_shuffle_ps(y_lo, y_lo, 0xff)));
  _mm_storeu_ps(y, y_lo);
  _mm_storeu_ps(y + 4, y_hi);
  s.hp_out = y[7];
}

#endif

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
#if defined(__SSE2__)
  SubsampleFilter filter;
  SubsampleLowpass lowpass;
#endif
};

// The values the controls move every sample, held in locals through a chunk: kept in the voice, each
// sample's sums would wait on the stores of the one before, and its limits would be worked out again.
struct SfxrClocks {
  int32_t phase, repeat_counter, arp_limit, arp_counter, env_counter;
  float period, slide, slide_delta, max_period, duty, duty_slide, arp_factor, vib_phase, phaser_offset, hp_weight;
  uint8_t env_stage;
  bool limit_on;

  explicit SfxrClocks(const SfxrState& s) { load(s); }

  void load(const SfxrState& s) {
    phase = s.phase;
    repeat_counter = s.repeat_counter;
    arp_limit = s.arp_limit;
    arp_counter = s.arp_counter;
    env_counter = s.env_counter;
    period = s.period;
    slide = s.slide;
    slide_delta = s.slide_delta;
    max_period = s.max_period;
    duty = s.square_duty;
    duty_slide = s.duty_slide;
    arp_factor = s.arp_factor;
    vib_phase = s.vib_phase;
    phaser_offset = s.phaser_offset;
    hp_weight = s.hp_weight;
    env_stage = s.env_stage;
    limit_on = s.limit_on;
  }

  void store(SfxrState& s) const {
    s.phase = phase;
    s.repeat_counter = repeat_counter;
    s.arp_limit = arp_limit;
    s.arp_counter = arp_counter;
    s.env_counter = env_counter;
    s.period = period;
    s.slide = slide;
    s.slide_delta = slide_delta;
    s.max_period = max_period;
    s.square_duty = duty;
    s.duty_slide = duty_slide;
    s.arp_factor = arp_factor;
    s.vib_phase = vib_phase;
    s.phaser_offset = phaser_offset;
    s.hp_weight = hp_weight;
    s.env_stage = env_stage;
    s.limit_on = limit_on;
  }
};

// The note's controls (repeat, arpeggio, slide, vibrato, duty, envelope, phaser sweep, highpass sweep) and
// oscillator for up to `len` samples from sample r.m, into the chunk; stops at the sample the note ends on.
// One loop per waveform, chosen once per chunk.
template <uint8_t kModel>
void sfxr_controls(SfxrRun& r, size_t len, float k, float output_rate) {
  SfxVoice& v = *r.v;
  SfxrState& s = v.sfxr;
  SfxrClocks c(s);
  const int32_t repeat_limit = s.repeat_limit;
  const int32_t repeat_at = to_i32(static_cast<float>(repeat_limit) * k);
  int32_t arp_at = to_i32(static_cast<float>(c.arp_limit) * k);
  const std::array<int32_t, 3> env_length = s.env_length;
  const float vib_speed = s.vib_speed, vib_amplitude = s.vib_amplitude, punch = s.punch;
  const float phaser_delta = s.phaser_delta, hp_weight_factor = s.hp_weight_factor;
  size_t j = 0;
  for (; j < len; ++j) {
    if (repeat_limit != 0 && ++c.repeat_counter >= repeat_at) {
      c.store(s);
      reset_sfxr_params(v, output_rate);
      c.load(s);
      arp_at = to_i32(static_cast<float>(c.arp_limit) * k);
    }
    if (c.arp_limit != 0 && ++c.arp_counter >= arp_at) {
      c.arp_limit = 0;
      c.period *= c.arp_factor;
    }
    c.slide += c.slide_delta;
    c.period *= c.slide;
    if (c.period > c.max_period) {
      c.period = c.max_period;
      if (c.limit_on) {
        r.stopped = true;
        break;
      }
    }
    float rate = c.period;
    if (vib_amplitude > 0.0f) {
      c.vib_phase += vib_speed;
      rate = c.period * (1.0f + r.vibrato[r.m + j] * vib_amplitude);
    }
    const int32_t period = std::max(8, to_i32(rate));
    c.duty = std::clamp(c.duty + c.duty_slide, 0.0f, 0.5f);

    if (++c.env_counter > env_length[c.env_stage]) {
      c.env_counter = 0;
      if (++c.env_stage > 2) {
        r.stopped = true;
        break;
      }
    }
    const float t = static_cast<float>(c.env_counter) / static_cast<float>(std::max(env_length[c.env_stage], 1));
    float e;
    if (c.env_stage == 0) e = t;
    else if (c.env_stage == 1) e = 1.0f + (1.0f - t) * 2.0f * punch;
    else e = 1.0f - t;
    r.env[j] = e;

    c.phaser_offset += phaser_delta;
    r.lag[j] = static_cast<uint32_t>(std::min(1023, to_i32(std::fabs(c.phaser_offset))));
    const float hp_before = c.hp_weight;
    if (hp_weight_factor != 0.0f) c.hp_weight = std::clamp(c.hp_weight * hp_weight_factor, 0.00001f, 0.1f);
    r.hp_weight[j] = c.hp_weight;
    r.hp_moved[j] = c.hp_weight != hp_before;
    c.phase = subsample_inputs<kModel>(v, c.phase, c.duty, period, r.sub[j]);
  }
  c.store(s);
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

// The lowpass and highpass over sample j of the chunk, in place. `block` is false when the voice renders a
// single sample.
void sfxr_filters(SfxrRun& r, size_t j, bool block) {
  SfxrState& s = r.v->sfxr;
  float* x = r.sub[j];
#if defined(__SSE2__)
  // The filters' weights hold still once a sweep has come to rest (or when there is none). A single
  // sample takes the plain path, which sample-by-sample rendering thus keeps as the reference.
  const bool lp_still = block && std::clamp(s.lp_weight * s.lp_weight_factor, 0.0f, 0.1f) == s.lp_weight;
  const float keep = 1.0f - r.hp_weight[j];
  if (lp_still && !r.hp_moved[j]) {
    if (!r.filter.matches(s, keep)) r.filter.build(s, keep);
    r.filter.run(s, x, x);
    return;
  }
  if (lp_still) {
    // A highpass sweep changes its weight every sample: the lowpass as a block, the highpass after it.
    const float before = s.lp_out;
    __m128 lo, hi;
    if (s.filter_on) {
      if (!r.lowpass.matches(s)) r.lowpass.build(s);
      r.lowpass.run(s, x, lo, hi);
    } else {
      lo = _mm_loadu_ps(x);
      hi = _mm_loadu_ps(x + 4);
      s.lp_out = x[7];
      s.lp_delta = 0.0f;
    }
    subsample_highpass(s, keep, before, lo, hi, x);
    return;
  }
#endif
  subsample_filters(s, r.hp_weight[j], x, x);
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

[[gnu::always_inline]] inline void sfxr_blocks_body(SfxVoice* const* voices, float* const* outs, size_t* rendered, size_t count, size_t n, float output_rate) {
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
    // The filters' recursions wait on the sample before; the voices' take turns sample by sample, so that
    // one voice's waits overlap the others' work.
    for (size_t j = 0; j < most; ++j)
      for (size_t l = 0; l < count; ++l)
        if (j < runs[l].count) sfxr_filters(runs[l], j, n > 1);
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

#if QUARN_WIDE_BUILD
QUARN_WIDE_COPY void sfxr_blocks_wide(SfxVoice* const* voices, float* const* outs, size_t* rendered, size_t count, size_t n, float output_rate) { sfxr_blocks_body(voices, outs, rendered, count, n, output_rate); }
#endif

}  // namespace

void sfxr_blocks(SfxVoice* const* voices, float* const* outs, size_t* rendered, size_t count, size_t n, float output_rate) {
#if QUARN_WIDE_BUILD
  if (wide_instructions()) return sfxr_blocks_wide(voices, outs, rendered, count, n, output_rate);
#endif
  sfxr_blocks_body(voices, outs, rendered, count, n, output_rate);
}

size_t sfxr_block(SfxVoice& v, float* __restrict out, size_t n, float output_rate) {
  SfxVoice* voices[1] = {&v};
  float* outs[1] = {out};
  size_t rendered = 0;
  sfxr_blocks(voices, outs, &rendered, 1, n, output_rate);
  return rendered;
}

}  // namespace quarn::audio::sfx
