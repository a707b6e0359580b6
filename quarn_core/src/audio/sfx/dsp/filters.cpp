// Pitch slide, pitch modulators and the effects chain shared by the wavetable, FM and drum engines.
#include "../sfx_engines.h"
#include "svf_block.h"
#include "vector_math.h"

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

float slide_rate(const SfxVoice& v) {
  return static_cast<float>(signed_word(v.params, kParamSlide)) * 10.0f * v.pitch_ratio;
}
float slide_accel_rate(const SfxVoice& v) {
  return static_cast<float>(signed_word(v.params, kParamSlideAccel)) * 10.0f * v.pitch_ratio;
}

void pitch_block(SfxVoice& v, float* __restrict f, size_t n, float dt, float span) {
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
    x = std::clamp(x, 10.0f, 22000.0f);
    if (limit > 0.0f) {
      if (direction > 0.0f) x = std::min(x, limit);
      else if (direction < 0.0f) x = std::max(x, limit);
    }
    f[i] = x;
  }
}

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
  // the sweep). Where the block cannot reach either end, the clamp is left out of that chain.
  const float step = sweep * dt;
  const float reach = position + step * static_cast<float>(n + 1) + (step > 0.0f ? 1e-5f : -1e-5f);
  float* at = g;
  float p = position;  // a local, which the stores to g cannot alias
  if (p >= 0.01f && p <= 1.0f && reach > 0.01f && reach < 1.0f) {
    for (size_t i = 0; i < n; ++i) at[i] = p += step;
  } else {
    for (size_t i = 0; i < n; ++i) at[i] = p = std::clamp(p + step, 0.01f, 1.0f);
  }
  position = p;
  for (size_t i = 0; i < n; ++i) g[i] = kPi * std::clamp(at[i] * at[i] * fmax, 10.0f, fmax) / rate;
  tan_block(g, g, n);
  kept = FilterCoefficient{};  // the cutoff moved on
  return false;
}

// One lowpass sample; a result that is not finite clears the filter and gives 0.
float lowpass_step(SfxVoice& v, float x, const SvfStep<float>& step) {
  const float low = svf_step(v.lp_i1, v.lp_i2, x, step);
  if (std::isfinite(low)) return low;
  v.lp_i1 = v.lp_i2 = 0.0f;
  return 0.0f;
}

void lowpass_block(SfxVoice& v, float* __restrict x, size_t n, float dt, float rate) {
  const SfxVoiceParams& p = v.params;
  const float k = std::max(0.05f, 1.0f - unit(p, kParamResonance));
  std::array<float, kMaxEngineBlock> g;
  if (!sweep_coefficients(v.lowpass_cutoff, v.lowpass_g, signed_unit(p, kParamLowpassSweep), dt, kLowpassTop, rate,
                          g.data(), n)) {
    // Each sample's step is worked out apart from the filter's state, so it overlaps the samples before.
    for (size_t i = 0; i < n; ++i) x[i] = lowpass_step(v, x[i], svf_step_of(g[i], k, SvfOutput::kLow));
    return;
  }
  // A cutoff that holds still runs four samples at a time as one linear step; a group that turns out
  // non-finite is run again the plain way, which clears it.
  const SvfStep<float> step = svf_step_of(g[0], k, SvfOutput::kLow);
  size_t i = 0;
#if defined(__SSE2__)
  if (n >= 4) {
    const SvfBlock block(g[0], k, SvfOutput::kLow);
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
      for (size_t j = i; j < i + 4; ++j) x[j] = lowpass_step(v, x[j], step);
    }
  }
#endif
  for (; i < n; ++i) x[i] = lowpass_step(v, x[i], step);
}

void highpass_block(SfxVoice& v, float* __restrict x, size_t n, float dt, float rate) {
  std::array<float, kMaxEngineBlock> scale;
  if (sweep_coefficients(v.highpass_cutoff, v.highpass_g, signed_unit(v.params, kParamHighpassSweep), dt,
                         kHighpassTop, rate, scale.data(), n)) {
    std::fill(scale.begin() + 1, scale.begin() + static_cast<std::ptrdiff_t>(n), scale[0]);
  }
  for (size_t i = 0; i < n; ++i) scale[i] = one_pole_scale(scale[i]);
  for (size_t i = 0; i < n; ++i) {
    const float y = one_pole_highpass(v.hp_in, v.hp_out, x[i], scale[i]);
    if (std::isfinite(y)) {
      x[i] = y;
    } else {
      v.hp_in = v.hp_out = 0.0f;
      x[i] = 0.0f;
    }
  }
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
  const float repeat = static_cast<float>(p[kParamRepeatSpeed]) * 0.01f;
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

}  // namespace quarn::audio::sfx
