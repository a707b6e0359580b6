// Pitch slide, pitch modulators and the effects chain shared by the wavetable, FM and drum engines.
#include "../sfx_engines.h"
#include "lanes.h"
#include "svf_block.h"
#include "vector_math.h"
#include "wide.h"

namespace quarn::audio::sfx {

#if defined(__SSE2__)

SvfBlock::SvfBlock(float g, float k, SvfOutput output) {
  // s' = a s + b x and y = c s + d x, in double; then the four-step forms.
  const SvfStep<double> m = svf_step_of<double>(g, k, output);
  const auto& a = m.a;
  const auto& b = m.b;
  const double c[3] = {m.c[0], m.c[1], m.d};
  double power[5][2][2] = {{{1, 0}, {0, 1}}};  // a^j
  for (size_t j = 1; j <= 4; ++j)
    for (size_t r = 0; r < 2; ++r)
      for (size_t q = 0; q < 2; ++q) power[j][r][q] = a[r][0] * power[j - 1][0][q] + a[r][1] * power[j - 1][1][q];
  double response[4][2];  // a^j b
  for (size_t j = 0; j < 4; ++j)
    for (size_t r = 0; r < 2; ++r) response[j][r] = power[j][r][0] * b[0] + power[j][r][1] * b[1];
  auto lanes = [](auto at) {
    return _mm_setr_ps(static_cast<float>(at(0)), static_cast<float>(at(1)), static_cast<float>(at(2)),
                       static_cast<float>(at(3)));
  };
  for (size_t q = 0; q < 2; ++q) {
    out_state_[q] = lanes([&](size_t j) { return c[0] * power[j][0][q] + c[1] * power[j][1][q]; });
    next_state_[q] = lanes([&](size_t r) { return r < 2 ? power[4][r][q] : 0.0; });
  }
  for (size_t i = 0; i < 4; ++i) {
    out_input_[i] = lanes([&](size_t j) {
      if (j < i) return 0.0;
      if (j == i) return c[2];
      return c[0] * response[j - 1 - i][0] + c[1] * response[j - 1 - i][1];
    });
    next_input_[i] = lanes([&](size_t r) { return r < 2 ? response[3 - i][r] : 0.0; });
  }
}

#endif

void svf_block(float& i1, float& i2, const float* x, float* y, size_t n, float g, float k, SvfOutput output) {
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 4) {
    const SvfBlock block(g, k, output);
    for (; i + 4 <= n; i += 4) block.run4(i1, i2, x + i, y + i);
  }
#endif
  const SvfStep<float> step = svf_step_of(g, k, output);
  for (; i < n; ++i) y[i] = svf_step(i1, i2, x[i], step);
}

namespace {

// The running sum p = clamp(p + step, lo, hi) over n samples into out, returning where it ends. Each sum is
// rounded from the one before, so the chain is serial; but where every step adds the same rounded amount d
// (the usual case inside a block), the sums are p + (i + 1) d, which are worked out four at a time and each
// checked, bit for bit, against the clamped sum from its predecessor. A block that fails the check runs the
// plain chain.
float clamped_steps(float p, float step, float lo, float hi, float* __restrict out, size_t n) {
#if defined(__SSE2__)
  if (n >= 8 && n % 4 == 0 && std::isfinite(p) && std::isfinite(step)) {
    const float d = std::clamp(p + step, lo, hi) - p;
    const __m128 vd = _mm_set1_ps(d), vp = _mm_set1_ps(p), vstep = _mm_set1_ps(step);
    const __m128 vlo = _mm_set1_ps(lo), vhi = _mm_set1_ps(hi);
    __m128 index = _mm_setr_ps(1.0f, 2.0f, 3.0f, 4.0f);
    for (size_t i = 0; i < n; i += 4) {
      _mm_storeu_ps(out + i, _mm_add_ps(vp, _mm_mul_ps(index, vd)));
      index = _mm_add_ps(index, _mm_set1_ps(4.0f));
    }
    // Each sum from the one before it, the first from p.
    __m128i same = _mm_set1_epi32(-1);
    __m128 before = _mm_setr_ps(p, out[0], out[1], out[2]);
    for (size_t i = 0;;) {
      const __m128 next = _mm_min_ps(_mm_max_ps(_mm_add_ps(before, vstep), vlo), vhi);
      same = _mm_and_si128(same, _mm_cmpeq_epi32(_mm_castps_si128(next), _mm_castps_si128(_mm_loadu_ps(out + i))));
      if ((i += 4) == n) break;
      before = _mm_loadu_ps(out + i - 1);
    }
    if (_mm_movemask_epi8(same) == 0xffff) return out[n - 1];
  }
#endif
  for (size_t i = 0; i < n; ++i) out[i] = p = std::clamp(p + step, lo, hi);
  return p;
}

}  // namespace

float slide_rate(const SfxVoice& v) {
  return static_cast<float>(signed_word(v.params, kParamSlide)) * 10.0f * v.pitch_ratio;
}
float slide_accel_rate(const SfxVoice& v) {
  return static_cast<float>(signed_word(v.params, kParamSlideAccel)) * 10.0f * v.pitch_ratio;
}

namespace {

[[gnu::always_inline]] inline void pitch_block_body(SfxVoice& v, float* __restrict f, size_t n, float dt, float span) {
  const SfxVoiceParams& p = v.params;
  const float slide = slide_rate(v), accel = slide_accel_rate(v);
  const float base = static_cast<float>(word(p, kParamFreq));
  const float trill_period = static_cast<float>(p[kParamArpSpeed]) * 0.01f;
  for (size_t i = 0; i < n; ++i) {
    v.slide_time += dt;
    const float t = v.slide_time;
    float offset;
    if (v.curve_numbers[1] == 0) {
      offset = slide * t + accel * t * t * 0.5f;
    } else {
      float u = shape(v, 1, t / span);
      offset = (slide * span + accel * span * span * 0.5f) * u;
    }
    v.frequency = base + offset;
    f[i] = v.frequency;
    if (trill_period > 0.0f) {
      v.trill_timer += dt;
      if (v.trill_timer >= trill_period) {
        v.trill_timer -= trill_period;
        v.trill_toggle ^= 1;
      }
      if (v.trill_toggle) f[i] *= v.trill_ratio;
    }
  }
  const float depth = unit(p, kParamVibratoDepth);
  if (depth > 0.0f) {
    // The vibrato's phases first, then their sines all at once.
    std::array<float, kMaxEngineBlock> phase, sine;
    std::array<uint8_t, kMaxEngineBlock> on;
    const float delay = static_cast<float>(p[kParamVibratoDelay]) * 0.01f;
    const float step = dt * static_cast<float>(p[kParamVibratoSpeed]) * 0.2f * kTwoPi;
    for (size_t i = 0; i < n; ++i) {
      v.vibrato_timer += dt;
      on[i] = v.vibrato_timer > delay;
      if (on[i]) {
        v.vibrato_phase += step;
        if (v.vibrato_phase > kTwoPi) v.vibrato_phase -= kTwoPi;
      }
      phase[i] = v.vibrato_phase;
    }
    sin_block(phase.data(), sine.data(), n);
    for (size_t i = 0; i < n; ++i)
      if (on[i]) f[i] *= 1.0f + depth * sine[i];
  }
  const float limit = static_cast<float>(word(p, kParamFreqLimit)) * v.pitch_ratio;
  const float direction = slide != 0.0f ? slide : accel;
  for (size_t i = 0; i < n; ++i) {
    float x = f[i];
    if (!std::isfinite(x)) x = 10.0f;
    if (limit > 0.0f) {
      if (direction > 0.0f) x = std::min(x, limit);
      else if (direction < 0.0f) x = std::max(x, limit);
    }
    // The range comes last, so that it bounds every phase step whatever the limit says: a floor above it
    // (up to 65,535 Hz, times the pitch ratio) would step an oscillator by more than a cycle a sample.
    // Within the range a limit gives what it gives after the range.
    f[i] = std::clamp(x, 10.0f, 22000.0f);
  }
}

}  // namespace

QUARN_WIDE_ENTRY(void, pitch_block,
                 (SfxVoice& v, float* __restrict f, size_t n, float dt, float span),
                 (v, f, n, dt, span))

size_t samples_to_repeat(const SfxVoice& v, size_t n, float dt) {
  const float repeat = static_cast<float>(v.params[kParamRepeatSpeed]) * 0.01f;
  if (repeat <= 0.0f) return n;
  float timer = v.repeat_timer;
  for (size_t i = 0; i < n; ++i) {
    timer += dt;
    if (timer >= repeat) return i + 1;
  }
  return n;
}

namespace {

constexpr float kLowpassTop = 0.24f, kHighpassTop = 0.49f;  // of the output rate

// Each of the next n samples' filter coefficient g = tan(pi fc / rate) as the cutoff position (0.01..1)
// moves by its sweep, fc being the position squared times the top cutoff, 10 Hz at least. Returns true when
// the position holds still over the block: then only g[0] is set, from the coefficient kept for the cutoff.
bool sweep_coefficients(float& position, FilterCoefficient& kept, float sweep, float dt, float top, float rate,
                        float* g, size_t n) {
  const float fmax = top * rate;
  if (std::clamp(position + sweep * dt, 0.01f, 1.0f) == position) {
    g[0] = filter_coefficient(kept, std::clamp(position * position * fmax, 10.0f, fmax), rate);
    return true;
  }
  // The position moves by one step a sample, a sum carried from sample to sample (its rounding is part of
  // the sweep).
  float* at = g;
  position = clamped_steps(position, sweep * dt, 0.01f, 1.0f, at, n);
  for (size_t i = 0; i < n; ++i) g[i] = kPi * std::clamp(at[i] * at[i] * fmax, 10.0f, fmax) / rate;
  tan_block(g, g, n);
  kept = FilterCoefficient{};  // the cutoff moved on
  return false;
}

// One lowpass sample; a result that is not finite clears the filter and gives 0.
template <typename T>
T lowpass_step(T& i1, T& i2, T x, const SvfStep<T>& step) {
  const T low = svf_step(i1, i2, x, step);
  const auto finite = is_finite(low);
  i1 = select(finite, i1, T(0.0f));
  i2 = select(finite, i2, T(0.0f));
  return select(finite, low, T(0.0f));
}

// One highpass sample; a result that is not finite clears the filter and gives 0.
template <typename T>
T highpass_step(T& in, T& out, T x, T scale) {
  const T y = one_pole_highpass(in, out, x, scale);
  const auto finite = is_finite(y);
  in = select(finite, in, T(0.0f));
  out = select(finite, out, T(0.0f));
  return select(finite, y, T(0.0f));
}

float lowpass_damping(const SfxVoice& v) { return std::max(0.05f, 1.0f - unit(v.params, kParamResonance)); }

// The lowpass's coefficient for each of the next n samples into g; true when the cutoff holds still (g[0]
// only).
bool lowpass_coefficients(SfxVoice& v, float* g, size_t n, float dt, float rate) {
  return sweep_coefficients(v.lowpass_cutoff, v.lowpass_g, signed_unit(v.params, kParamLowpassSweep), dt,
                            kLowpassTop, rate, g, n);
}

// The highpass's scale 1 / (1 + g) for each of the next n samples into scale.
void highpass_scales(SfxVoice& v, float* scale, size_t n, float dt, float rate) {
  if (sweep_coefficients(v.highpass_cutoff, v.highpass_g, signed_unit(v.params, kParamHighpassSweep), dt,
                         kHighpassTop, rate, scale, n)) {
    std::fill(scale + 1, scale + n, scale[0]);
  }
  for (size_t i = 0; i < n; ++i) scale[i] = one_pole_scale(scale[i]);
}

// The lowpass over n samples with a cutoff g that holds still: four samples at a time as one linear step; a
// group that turns out non-finite is run again the plain way, which clears it.
void lowpass_still(SfxVoice& v, float* __restrict x, size_t n, float g, float k) {
  const SvfStep<float> step = svf_step_of(g, k, SvfOutput::kLow);
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 4) {
    const SvfBlock block(g, k, SvfOutput::kLow);
    for (; i + 4 <= n; i += 4) {
      const float i1 = v.lp_i1, i2 = v.lp_i2;
      float y[4];
      block.run4(v.lp_i1, v.lp_i2, x + i, y);
      if (std::isfinite(y[0] + y[1] + y[2] + y[3])) {  // a sum that is finite has finite terms
        std::copy(y, y + 4, x + i);
        continue;
      }
      v.lp_i1 = i1;
      v.lp_i2 = i2;
      for (size_t j = i; j < i + 4; ++j) x[j] = lowpass_step(v.lp_i1, v.lp_i2, x[j], step);
    }
  }
#endif
  for (; i < n; ++i) x[i] = lowpass_step(v.lp_i1, v.lp_i2, x[i], step);
}

void lowpass_block(SfxVoice& v, float* __restrict x, size_t n, float dt, float rate) {
  const float k = lowpass_damping(v);
  std::array<float, kMaxEngineBlock> g;
  if (lowpass_coefficients(v, g.data(), n, dt, rate)) return lowpass_still(v, x, n, g[0], k);
  // Each sample's step is worked out apart from the filter's state, so it overlaps the samples before.
  for (size_t i = 0; i < n; ++i) x[i] = lowpass_step(v.lp_i1, v.lp_i2, x[i], svf_step_of(g[i], k, SvfOutput::kLow));
}

void highpass_block(SfxVoice& v, float* __restrict x, size_t n, float dt, float rate) {
  std::array<float, kMaxEngineBlock> scale;
  highpass_scales(v, scale.data(), n, dt, rate);
  for (size_t i = 0; i < n; ++i) x[i] = highpass_step(v.hp_in, v.hp_out, x[i], scale[i]);
}

void comb_block(SfxVoice& v, float* __restrict x, size_t n, float dt) {
  const float sweep = signed_unit(v.params, kParamPhaserSweep);
  float amount = v.delay_amount;
  uint64_t w = v.delay_write;
  float* line = v.delay_line.data();
  for (size_t i = 0; i < n; ++i) {
    amount = std::clamp(amount + sweep * dt, -1.0f, 1.0f);
    const uint64_t lag = static_cast<uint32_t>(static_cast<int32_t>(std::fabs(amount) * 1023.0f));  // 0..1023
    const float r = line[(w + kDelayLineSize - lag) % kDelayLineSize];
    line[w] = x[i];
    w = (w + 1) % kDelayLineSize;
    x[i] = ((amount < 0.0f ? -r : r) + x[i]) * 0.5f;
  }
  v.delay_amount = amount;
  v.delay_write = w;
}

// Restarts the note from the level it reached; phases, filters, the delay line and drum state run on.
void repeat_note(SfxVoice& v) {
  v.note_time = 0.0f;
  v.stage = kStageAttack;
  v.env_start = v.env_level;
  v.frequency = static_cast<float>(word(v.params, kParamFreq));
  v.slide_time = 0.0f;
  v.operators = {};
}

// The end of the chain: the repeat's restarts and the clearing of what is not finite.
void voice_effects_end(SfxVoice& v, float* __restrict x, size_t n, float dt) {
  const float repeat = static_cast<float>(v.params[kParamRepeatSpeed]) * 0.01f;
  if (repeat > 0.0f) {
    for (size_t i = 0; i < n; ++i) {
      v.repeat_timer += dt;
      if (v.repeat_timer >= repeat) {
        v.repeat_timer -= repeat;
        repeat_note(v);
      }
    }
  }
  for (size_t i = 0; i < n; ++i) x[i] = std::isfinite(x[i]) ? x[i] : 0.0f;
}

#if defined(__SSE2__)

// Up to four voices' blocks of n samples side by side: x, and a per-sample coefficient array, four samples
// of four voices turned into four lanes at a time. A lane without a voice runs on zeros and is not written.
struct LaneRows {
  std::array<float*, 4> x{};
  std::array<const float*, 4> c{};
  size_t count = 0;
};

// A filter's two state values in lanes; step(s1, s2, x, c) gives a sample's output and moves them on.
// Four samples go through the step without the check for what is not finite, which would lengthen the
// recursion; a group whose outputs are not all finite is run again from its start through `checked`.
template <typename Step, typename Checked>
void run_lanes(const LaneRows& rows, size_t n, Lanes4& s1, Lanes4& s2, Step step, Checked checked) {
  std::array<float*, 4> x = rows.x;
  std::array<const float*, 4> c = rows.c;
  std::array<float, kMaxEngineBlock> spare;
  if (rows.count < 4) std::fill(spare.begin(), spare.begin() + static_cast<std::ptrdiff_t>(n), 0.0f);
  for (size_t l = rows.count; l < 4; ++l) {
    x[l] = spare.data();
    c[l] = rows.c[0];
  }
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128 x0 = _mm_loadu_ps(x[0] + i), x1 = _mm_loadu_ps(x[1] + i), x2 = _mm_loadu_ps(x[2] + i),
           x3 = _mm_loadu_ps(x[3] + i);
    __m128 c0 = _mm_loadu_ps(c[0] + i), c1 = _mm_loadu_ps(c[1] + i), c2 = _mm_loadu_ps(c[2] + i),
           c3 = _mm_loadu_ps(c[3] + i);
    _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
    _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
    const Lanes4 before1 = s1, before2 = s2;
    Lanes4 y0 = step(s1, s2, x0, c0), y1 = step(s1, s2, x1, c1), y2 = step(s1, s2, x2, c2),
           y3 = step(s1, s2, x3, c3);
    if (is_finite(((y0 + y1) + y2) + y3).bits() != 0xf) {  // a sum that is finite has finite terms
      s1 = before1;
      s2 = before2;
      y0 = checked(s1, s2, x0, c0);
      y1 = checked(s1, s2, x1, c1);
      y2 = checked(s1, s2, x2, c2);
      y3 = checked(s1, s2, x3, c3);
    }
    _MM_TRANSPOSE4_PS(y0.v, y1.v, y2.v, y3.v);
    y0.store(x[0] + i);
    y1.store(x[1] + i);
    y2.store(x[2] + i);
    y3.store(x[3] + i);
  }
  for (; i < n; ++i) {
    alignas(16) float y[4];
    checked(s1, s2, _mm_setr_ps(x[0][i], x[1][i], x[2][i], x[3][i]), _mm_setr_ps(c[0][i], c[1][i], c[2][i], c[3][i]))
        .store(y);
    for (size_t l = 0; l < 4; ++l) x[l][i] = y[l];
  }
}

// The sweeping lowpass of up to four voices side by side.
void lowpass_lanes(SfxVoice* const* voices, const LaneRows& rows, size_t n) {
  float k[4] = {}, i1[4] = {}, i2[4] = {};
  for (size_t l = 0; l < rows.count; ++l) {
    k[l] = lowpass_damping(*voices[l]);
    i1[l] = voices[l]->lp_i1;
    i2[l] = voices[l]->lp_i2;
  }
  const Lanes4 damping = lanes_of(k);
  Lanes4 s1 = lanes_of(i1), s2 = lanes_of(i2);
  run_lanes(
      rows, n, s1, s2,
      [&](Lanes4& a, Lanes4& b, Lanes4 x, Lanes4 g) { return svf_step(a, b, x, svf_step_of(g, damping, SvfOutput::kLow)); },
      [&](Lanes4& a, Lanes4& b, Lanes4 x, Lanes4 g) {
        return lowpass_step(a, b, x, svf_step_of(g, damping, SvfOutput::kLow));
      });
  s1.store(i1);
  s2.store(i2);
  for (size_t l = 0; l < rows.count; ++l) {
    voices[l]->lp_i1 = i1[l];
    voices[l]->lp_i2 = i2[l];
  }
}

// The highpass of up to four voices side by side.
void highpass_lanes(SfxVoice* const* voices, const LaneRows& rows, size_t n) {
  float in[4] = {}, out[4] = {};
  for (size_t l = 0; l < rows.count; ++l) {
    in[l] = voices[l]->hp_in;
    out[l] = voices[l]->hp_out;
  }
  Lanes4 s_in = lanes_of(in), s_out = lanes_of(out);
  run_lanes(
      rows, n, s_in, s_out, [](Lanes4& a, Lanes4& b, Lanes4 x, Lanes4 scale) { return one_pole_highpass(a, b, x, scale); },
      [](Lanes4& a, Lanes4& b, Lanes4 x, Lanes4 scale) { return highpass_step(a, b, x, scale); });
  s_in.store(in);
  s_out.store(out);
  for (size_t l = 0; l < rows.count; ++l) {
    voices[l]->hp_in = in[l];
    voices[l]->hp_out = out[l];
  }
}

#endif

}  // namespace

float apply_voice_effects(SfxVoice& v, float x, float dt, float rate) {
  apply_voice_effects_block(v, &x, 1, dt, rate);
  return x;
}

// The chain a stage at a time over the block: no stage reads another's state, and the repeat restart, which
// the engines leave to a block's last sample, changes none of it.
void apply_voice_effects_block(SfxVoice& v, float* __restrict x, size_t n, float dt, float rate) {
  const SfxVoiceParams& p = v.params;
  for (size_t at = 0; at < n; at += kMaxEngineBlock) {
    const size_t m = std::min(n - at, kMaxEngineBlock);
    if (p[kParamLowpass] != 0) lowpass_block(v, x + at, m, dt, rate);
    if (p[kParamHighpass] != 0) highpass_block(v, x + at, m, dt, rate);
    if (p[kParamPhaserOffset] != 0) comb_block(v, x + at, m, dt);
  }
  voice_effects_end(v, x, n, dt);
}

namespace {

[[gnu::always_inline]] inline void apply_voice_effects_blocks_body(SfxVoice* const* voices, float* const* outs,
                                                                   const EngineRaw* raws, size_t count, float dt,
                                                                   float rate) {
#if defined(__SSE2__)
  // The voices whose blocks have the first one's length go side by side; the others, one at a time.
  const size_t n = count != 0 ? raws[0].heard : 0;
  std::array<SfxVoice*, 4> group{};
  std::array<std::array<float, kMaxEngineBlock>, 4> coefficients;
  LaneRows rows;
  auto flush = [&](void (*lanes)(SfxVoice* const*, const LaneRows&, size_t)) {
    if (rows.count != 0) lanes(group.data(), rows, n);
    rows.count = 0;
  };
  auto in_lanes = [&](size_t j) { return n != 0 && n <= kMaxEngineBlock && raws[j].heard == n; };
  // The lowpass: a cutoff that holds still takes its own four-sample path.
  for (size_t j = 0; j < count; ++j) {
    SfxVoice& v = *voices[j];
    if (!in_lanes(j) || v.params[kParamLowpass] == 0) continue;
    float* g = coefficients[rows.count].data();
    if (lowpass_coefficients(v, g, n, dt, rate)) {
      lowpass_still(v, outs[j], n, g[0], lowpass_damping(v));
      continue;
    }
    group[rows.count] = &v;
    rows.x[rows.count] = outs[j];
    rows.c[rows.count] = g;
    if (++rows.count == 4) flush(lowpass_lanes);
  }
  flush(lowpass_lanes);
  for (size_t j = 0; j < count; ++j) {
    SfxVoice& v = *voices[j];
    if (!in_lanes(j) || v.params[kParamHighpass] == 0) continue;
    float* scale = coefficients[rows.count].data();
    highpass_scales(v, scale, n, dt, rate);
    group[rows.count] = &v;
    rows.x[rows.count] = outs[j];
    rows.c[rows.count] = scale;
    if (++rows.count == 4) flush(highpass_lanes);
  }
  flush(highpass_lanes);
  for (size_t j = 0; j < count; ++j) {
    SfxVoice& v = *voices[j];
    if (!in_lanes(j)) {
      apply_voice_effects_block(v, outs[j], raws[j].heard, dt, rate);
      continue;
    }
    if (v.params[kParamPhaserOffset] != 0) comb_block(v, outs[j], n, dt);
    voice_effects_end(v, outs[j], n, dt);
  }
#else
  for (size_t j = 0; j < count; ++j) apply_voice_effects_block(*voices[j], outs[j], raws[j].heard, dt, rate);
#endif
}

}  // namespace

QUARN_WIDE_ENTRY(void, apply_voice_effects_blocks,
                 (SfxVoice* const* voices, float* const* outs, const EngineRaw* raws, size_t count, float dt,
                  float rate),
                 (voices, outs, raws, count, dt, rate))

}  // namespace quarn::audio::sfx
