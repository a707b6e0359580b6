// The wavetable engine: one 256-sample cycle from the console memory's wavetables, kept at seven sizes so
// that high notes read a band-limited copy, with cubic interpolation and an attack / punch-decay / release
// envelope.
#include <cstring>

#include "../dsp/lanes.h"
#include "../dsp/vector_math.h"
#include "../dsp/wide.h"
#include "../sfx_engines.h"
#include "quarn/console_memory.h"

namespace quarn::audio {

namespace {

constexpr size_t kLevels = 7;
constexpr std::array<size_t, kLevels> kLevelStart = {0, 256, 384, 448, 480, 496, 504};

size_t level_size(size_t level) { return kWavetableSize >> level; }

constexpr int kTopLevel = kLevels - 1;  // the smallest table, 4 samples

}  // namespace

void load_voice_wavetable(SfxVoice& v, const uint8_t* console_memory, uint8_t n) {
  WavetableCache& c = v.wavetable;
  const uint8_t* src = console_memory + QUARN_SFX_WAVETABLES_OFFSET + static_cast<size_t>(n) * kWavetableSize;
  if (c.valid && c.number == n && std::memcmp(c.raw.data(), src, kWavetableSize) == 0) return;
  c.valid = true;
  c.number = n;
  std::memcpy(c.raw.data(), src, kWavetableSize);
  for (size_t i = 0; i < kWavetableSize; ++i) c.levels[i] = (static_cast<float>(src[i]) - 128.0f) / 128.0f;
  // Each level is a half-band decimation of the one before, indices wrapping around the cycle.
  for (size_t level = 1; level < kLevels; ++level) {
    const float* x = c.levels.data() + kLevelStart[level - 1];
    float* out = c.levels.data() + kLevelStart[level];
    const size_t m = level_size(level - 1);
    auto at = [x, m](size_t j, int d) { return x[(j + m + static_cast<size_t>(static_cast<int>(m) + d)) % m]; };
    for (size_t j = 0; j < m / 2; ++j) {
      const size_t c2 = 2 * j;
      out[j] = 0.5f * at(c2, 0) + 0.28125f * (at(c2, -1) + at(c2, 1)) - 0.03125f * (at(c2, -3) + at(c2, 3));
    }
  }
}

namespace sfx {

namespace {

// Catmull-Rom over one level of the cycle at the phase.
[[gnu::always_inline]] inline float read_level(const WavetableCache& c, size_t level, float phase) {
  const size_t n = level_size(level);
  const float* y = c.levels.data() + kLevelStart[level];
  const float pos = static_cast<float>(n) * phase;
  // The phase is in 0..1, so the position converts through int (cheaper than to size_t).
  const size_t i = std::min(static_cast<size_t>(static_cast<int32_t>(pos)), n - 1);
  const float t = pos - static_cast<float>(i);
  const size_t mask = n - 1;  // every level's size is a power of two
  const float ym1 = y[(i + n - 1) & mask], y0 = y[i], y1 = y[(i + 1) & mask], y2 = y[(i + 2) & mask];
  return 0.5f * (2.0f * y0 + (y1 - ym1) * t + (2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2) * t * t +
                 (3.0f * (y0 - y1) + y2 - ym1) * t * t * t);
}

// A pitch's size in table steps a sample (1 at least) from its phase increment in cycles, whole cycles
// included: the level chosen from it rises one an octave, so a pitch at or above the output's Nyquist
// frequency reads the smallest table (whose read then aliases as any table read does).
template <typename T>
T table_steps(T increment) {
  return max_of(T(1.0f), abs_of(increment) * T(256.0f));
}

// The level, 0 to kTopLevel, of a size's logarithm.
template <typename T>
T table_level(T log_steps) {
  return min_of(T(static_cast<float>(kTopLevel)), max_of(T(0.0f), log_steps));
}

#if defined(__SSE2__)
// read_level for four phases at once, each lane at its own level (0..6): the same operations in the same
// order per lane, the table reads one lane at a time.
[[gnu::always_inline]] inline __m128 read_levels4(const WavetableCache& c, __m128i level, __m128 phase) {
  // A level's size as a float is 2^(8 - level), put together from its exponent bits.
  const __m128 nf = _mm_castsi128_ps(_mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(127 + 8), level), 23));
  const __m128i last = _mm_sub_epi32(_mm_cvttps_epi32(nf), _mm_set1_epi32(1));
  const __m128 pos = _mm_mul_ps(nf, phase);
  // A position that converts below zero or beyond the last entry reads the last, as the unsigned min does.
  __m128i i = _mm_cvttps_epi32(pos);
  const __m128i outside = _mm_or_si128(_mm_cmplt_epi32(i, _mm_setzero_si128()), _mm_cmpgt_epi32(i, last));
  i = _mm_or_si128(_mm_and_si128(outside, last), _mm_andnot_si128(outside, i));
  const __m128 t = _mm_sub_ps(pos, _mm_cvtepi32_ps(i));
  alignas(16) int32_t idx[4], mask[4], lv[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(idx), i);
  _mm_store_si128(reinterpret_cast<__m128i*>(mask), last);
  _mm_store_si128(reinterpret_cast<__m128i*>(lv), level);
  alignas(16) float ym1[4], y0[4], y1[4], y2[4];
  for (int k = 0; k < 4; ++k) {
    const float* y = c.levels.data() + kLevelStart[static_cast<size_t>(lv[k])];
    const size_t j = static_cast<size_t>(idx[k]), m = static_cast<size_t>(mask[k]);
    ym1[k] = y[(j + m) & m];
    y0[k] = y[j];
    y1[k] = y[(j + 1) & m];
    y2[k] = y[(j + 2) & m];
  }
  const __m128 a = _mm_load_ps(ym1), b = _mm_load_ps(y0), d = _mm_load_ps(y1), e = _mm_load_ps(y2);
  const __m128 two = _mm_set1_ps(2.0f);
  __m128 s = _mm_add_ps(_mm_mul_ps(two, b), _mm_mul_ps(_mm_sub_ps(d, a), t));
  __m128 q = _mm_sub_ps(_mm_mul_ps(two, a), _mm_mul_ps(_mm_set1_ps(5.0f), b));
  q = _mm_sub_ps(_mm_add_ps(q, _mm_mul_ps(_mm_set1_ps(4.0f), d)), e);
  s = _mm_add_ps(s, _mm_mul_ps(_mm_mul_ps(q, t), t));
  __m128 r = _mm_sub_ps(_mm_add_ps(_mm_mul_ps(_mm_set1_ps(3.0f), _mm_sub_ps(b, d)), e), a);
  s = _mm_add_ps(s, _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(r, t), t), t));
  return _mm_mul_ps(_mm_set1_ps(0.5f), s);
}
#endif

float envelope(SfxVoice& v, float attack, float decay, float release, float punch) {
  const bool hold = v.params[kParamSustain] == 255;
  float level = 1.0f;
  if (v.stage == kStageAttack) {
    if (v.note_time >= attack) {
      v.stage = kStageDecay;
      v.note_time -= attack;
    } else {
      level = v.env_start + (1.0f + punch - v.env_start) * shape(v, 0, v.note_time / attack);
    }
  }
  if (v.stage == kStageDecay) {
    if (hold) {
      level = 1.0f;
    } else if (v.note_time >= decay) {
      v.stage = kStageRelease;
      v.note_time -= decay;
      v.env_start = v.env_level;
    } else {
      level = 1.0f + punch * (1.0f - shape(v, 0, v.note_time / std::max(decay, 1.1920929e-7f)));
    }
  }
  if (v.stage == kStageRelease) {
    if (v.note_time >= release) {
      end_sfx_voice(v);
      level = 0.0f;
    } else {
      level = (1.0f - shape(v, 0, v.note_time / release)) * v.env_start;
    }
  }
  v.env_level = level;
  return level;
}

}  // namespace

namespace {

[[gnu::always_inline]] inline EngineRaw wavetable_raw_body(SfxVoice& v, float* __restrict out, size_t n, float dt,
                                                           float rate) {
  n = samples_to_repeat(v, std::min(n, kMaxEngineBlock), dt);
  const SfxVoiceParams& p = v.params;
  const float attack = std::max(static_cast<float>(p[kParamAttack]) * 0.01f, 0.002f);
  const float decay = static_cast<float>(p[kParamSustain]) * 0.01f;
  const float release = std::max(static_cast<float>(p[kParamDecay]) * 0.01f, 0.002f);
  const float punch = unit(p, kParamPunch);
  // The envelope first: the note ends on the sample its release runs out, which is still rendered.
  std::array<float, kMaxEngineBlock> level;
  size_t m = 0;
  if (v.stage == kStageDecay && p[kParamSustain] == 255) {
    // Held after the attack: full level for the whole block. The note's clock is read again only after a
    // note-off or a repeat, which restart it, so it moves by the block at once.
    std::fill(level.begin(), level.begin() + static_cast<std::ptrdiff_t>(n), 1.0f);
    m = n;
    v.note_time += static_cast<float>(n) * dt;
    v.env_level = 1.0f;
  }
  while (m < n) {
    v.note_time += dt;
    level[m++] = envelope(v, attack, decay, release, punch);
    if (!sfx_voice_active(v)) break;
  }

  std::array<float, kMaxEngineBlock> f, lf;
  pitch_block(v, f.data(), m, dt, std::max(attack + decay + release, 0.002f));
  std::array<float, kMaxEngineBlock>& phase = f;  // each pitch is read once, before its slot takes the phase
  size_t i = 0;
#if defined(__SSE2__)
  // The increments and their sizes in table steps four at a time; the phase then moves sample by sample.
  for (; i + 4 <= m; i += 4) {
    const Lanes4 inc = Lanes4::load(f.data() + i) / Lanes4(rate);
    cycle_fraction(inc).store(f.data() + i);
    table_steps(inc).store(lf.data() + i);
  }
  // The level logarithms go in the phase's loop, where they overlap its recursion (which runs in a local:
  // kept in the voice, each sum would wait on a store).
  float at = v.wavetable_phase;
  for (size_t j = 0; j < i; j += 4) {
    _mm_storeu_ps(lf.data() + j, log2_4(_mm_loadu_ps(lf.data() + j)));
    for (size_t k = j; k < j + 4; ++k) phase[k] = at = advance_cycle(at, f[k]);
  }
  v.wavetable_phase = at;
#endif
  const size_t whole = i;
  for (; i < m; ++i) {
    const float inc = f[i] / rate;
    phase[i] = v.wavetable_phase = advance_cycle(v.wavetable_phase, cycle_fraction(inc));
    lf[i] = table_steps(inc);
  }
  log2_block(lf.data() + whole, lf.data() + whole, m - whole);
  const float vg = volume_gain(v);
  i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= m; i += 4) {
    const __m128 l = table_level(Lanes4::load(lf.data() + i)).v;
    const __m128i a = _mm_cvttps_epi32(l);
    const __m128 frac = _mm_sub_ps(l, _mm_cvtepi32_ps(a));
    const __m128i top = _mm_set1_epi32(kTopLevel);
    const __m128i a1 = _mm_add_epi32(a, _mm_set1_epi32(1));
    const __m128i over = _mm_cmpgt_epi32(a1, top);
    const __m128i b = _mm_or_si128(_mm_and_si128(over, top), _mm_andnot_si128(over, a1));
    const __m128 ph = _mm_loadu_ps(phase.data() + i);
    const __m128 x = read_levels4(v.wavetable, a, ph);
    const __m128 xb = read_levels4(v.wavetable, b, ph);
    const __m128 blend = _mm_andnot_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(a, b)),
                                       _mm_cmpgt_ps(frac, _mm_set1_ps(1.1920929e-7f)));
    const __m128 mixed = _mm_add_ps(x, _mm_mul_ps(_mm_sub_ps(xb, x), frac));
    const __m128 y = _mm_or_ps(_mm_and_ps(blend, mixed), _mm_andnot_ps(blend, x));
    _mm_storeu_ps(out + i, _mm_mul_ps(_mm_mul_ps(y, _mm_set1_ps(vg)), _mm_loadu_ps(level.data() + i)));
  }
#endif
  for (; i < m; ++i) {
    const float l = table_level(lf[i]);
    const size_t a = static_cast<size_t>(static_cast<int32_t>(l));
    const float frac = l - static_cast<float>(a);
    const size_t b = std::min<size_t>(a + 1, kTopLevel);
    float x = read_level(v.wavetable, a, phase[i]);
    if (frac > 1.1920929e-7f && b != a) x = x + (read_level(v.wavetable, b, phase[i]) - x) * frac;
    out[i] = x * vg * level[i];
  }
  return {m, false};
}

}  // namespace

QUARN_WIDE_ENTRY(EngineRaw, wavetable_raw,
                 (SfxVoice& v, float* __restrict out, size_t n, float dt, float rate),
                 (v, out, n, dt, rate))

size_t wavetable_block(SfxVoice& v, float* __restrict out, size_t n, float dt, float rate) {
  const EngineRaw raw = wavetable_raw(v, out, n, dt, rate);
  apply_voice_effects_block(v, out, raw.heard, dt, rate);
  return end_engine_block(v, out, raw);
}

}  // namespace sfx
}  // namespace quarn::audio
