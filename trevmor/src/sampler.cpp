#include "trevmor/sampler.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include "sample_frames.h"
#include "trevmor/effects.h"
#include "trevmor/paula.h"

namespace trevmor {

namespace {

constexpr float kAudibleGain = 1.0f / 256.0f;

// Frame `index` of a voice whose readable frames end at `last`: beyond it the loop continues.
float neighbour(const Sample& s, uint64_t index, uint32_t last, uint32_t end) {
  if (index <= last) return frame_value(s, static_cast<uint32_t>(index));
  const uint64_t k = index - last;
  const uint32_t ls = std::min(s.loop_start, last);
  uint64_t i = last;
  if (s.loop_kind == 1) {
    const uint64_t span = end > ls ? end - ls : 1;
    i = ls + (k - 1) % span;
  } else if (s.loop_kind == 2) {
    if (s.loop_start < last) {
      const uint64_t span = last - ls;
      const uint64_t m = k % (2 * span);
      i = m > span ? ls + (m - span) : last - m;
    } else {
      i = ls;
    }
  }
  return frame_value(s, static_cast<uint32_t>(std::min<uint64_t>(i, last)));
}

// Where a voice or tail is after a move: its position wraps or reflects by the loop kind; false when the
// sample has ended.
bool follow_loop(const Sample& s, uint32_t end, int64_t& position, uint8_t& direction) {
  const int64_t e = frames_fp(end);
  const int64_t start = frames_fp(s.loop_start);
  switch (s.loop_kind) {
    case 0: return position < e;
    case 1:
      if (position < e) return true;
      if (s.loop_length == 0) return false;
      position = add_saturating(start, (position - e) % frames_fp(s.loop_length));
      return true;
    default: {
      const int64_t top = frames_fp(end > 0 ? end - 1 : 0);
      bool reflected = false;
      if (direction == 1 && position > top) {
        position = sub_saturating(mul_saturating(2, top), position);
        direction = 0;
        reflected = true;
      } else if (direction == 0 && position < start) {
        position = sub_saturating(mul_saturating(2, start), position);
        direction = 1;
        reflected = true;
      }
      if (reflected && (position < start || position >= e)) position = start;
      return true;
    }
  }
}

int64_t moved(int64_t position, int64_t step, uint8_t direction) {
  return direction == 1 ? add_saturating(position, step) : sub_saturating(position, step);
}

// ---- Specialised spans ----
// Most frames of a voice read well inside its sample: no loop or end is near, and a steady voice's gains
// do not move. For such a span the per-frame work is chosen once (interpolation kind and sample width)
// and the inner loop has no bounds tests. Every value is computed exactly as `interpolated_value` does,
// but on the raw frames, with the frames' scale moved into the gains: the scale is a power of two, so
// scaling every input of the interpolation scales each of its steps exactly, and (value x scale) x gain is
// the one rounding of the same product as value x (scale x gain).

template <typename T, Interpolation K>
inline float span_value(const T* d, uint32_t i, float t) {
  const float y1 = static_cast<float>(d[i]);
  if constexpr (K == Interpolation::None) {
    return y1;
  } else {
    const float y2 = static_cast<float>(d[i + 1]);
    if constexpr (K == Interpolation::Linear) {
      return y1 + t * (y2 - y1);
    } else {
      const float y0 = static_cast<float>(d[i > 0 ? i - 1 : 0]);
      const float y3 = static_cast<float>(d[i + 2]);
      return y1 + t * (0.5f * (y2 - y0) +
                       t * ((y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3) + t * (1.5f * (y1 - y2) + 0.5f * (y3 - y0))));
    }
  }
}

#if defined(__SSE2__)
// Four lanes (the SSE2 span mixers) or eight (the AVX2 ones) of 32-bit words and of floats, in the
// compiler's generic vectors, so that one neighbour loader serves both widths: inlined into a mixer built
// for AVX2, its operations come out as AVX2 instructions.
template <int W>
struct Lanes;
template <>
struct Lanes<4> {
  typedef int32_t Words __attribute__((vector_size(16)));
  typedef float Floats __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
  typedef int32_t Words __attribute__((vector_size(32)));
  typedef float Floats __attribute__((vector_size(32)));
};

// The lanes' words as one vector, built from registers: words copied into memory and loaded as a whole
// would wait for their small stores to land (no store forwards to a wider load).
// (Vectors go by reference: a 32-byte one passed by value would change the calling convention.)
template <int W, size_t... I>
[[gnu::always_inline]] inline void vector_of(const int32_t (&w)[W], typename Lanes<W>::Words& x,
                                             std::index_sequence<I...>) {
  x = typename Lanes<W>::Words{w[I]...};
}

// The field of `bits` bits that starts `32 - shift_left - bits` bits up in each lane's word, as a signed
// value in a float.
template <int shift_left, int bits, typename Words, typename Floats>
[[gnu::always_inline]] inline void sign_extended(const Words& x, Floats& r) {
  r = __builtin_convertvector((x << shift_left) >> (32 - bits), Floats);
}

// frame_fraction of four positions' low words at once: each word as two 16-bit halves, whose sum as floats
// is the one rounding of the whole word, as a single conversion gives.
inline __m128 fractions_as_floats(__m128i low_words) {
  const __m128 high = _mm_cvtepi32_ps(_mm_srli_epi32(low_words, 16));
  const __m128 low = _mm_cvtepi32_ps(_mm_and_si128(low_words, _mm_set1_epi32(0xFFFF)));
  return _mm_mul_ps(_mm_add_ps(_mm_mul_ps(high, _mm_set1_ps(65536.0f)), low), _mm_set1_ps(1.0f / 4294967296.0f));
}

// The raw frames W lanes read, as floats: r1 the frame at each position, r2 the next, and for cubic
// interpolation r0 the one before and r3 the one after next. Every frame index lies inside the data. Each
// lane's frames are one scalar read of one word (two for 16-bit cubic) whose bytes or halves are the frames
// in order; a single frame is read sign-extended.
template <int W, typename T, Interpolation K>
[[gnu::always_inline]] inline void load_neighbours(const T* d, int64_t position, int64_t step,
                                                   typename Lanes<W>::Floats& r0, typename Lanes<W>::Floats& r1,
                                                   typename Lanes<W>::Floats& r2, typename Lanes<W>::Floats& r3) {
  using Floats = typename Lanes<W>::Floats;
  int32_t a[W], b[W];
  for (int k = 0; k < W; ++k) {
    const uint32_t i = static_cast<uint32_t>((position + k * step) >> 32);
    if constexpr (K == Interpolation::None) {
      a[k] = d[i];
    } else if constexpr (K == Interpolation::Linear && sizeof(T) == 1) {
      uint16_t pair;
      std::memcpy(&pair, d + i, 2);
      a[k] = pair;
    } else if constexpr (K == Interpolation::Linear) {
      std::memcpy(&a[k], d + i, 4);
    } else {
      // The frame before the position first: four 8-bit frames, or two 16-bit ones and the next two in b.
      std::memcpy(&a[k], d + i - 1, 4);
      if constexpr (sizeof(T) == 2) std::memcpy(&b[k], d + i + 1, 4);
    }
  }
  typename Lanes<W>::Words x, y;
  vector_of<W>(a, x, std::make_index_sequence<W>{});
  constexpr int kBits = sizeof(T) * 8;
  if constexpr (K == Interpolation::None) {
    r1 = __builtin_convertvector(x, Floats);
  } else if constexpr (K == Interpolation::Linear) {
    sign_extended<32 - kBits, kBits>(x, r1);
    sign_extended<32 - 2 * kBits, kBits>(x, r2);
  } else if constexpr (sizeof(T) == 1) {
    sign_extended<24, 8>(x, r0);
    sign_extended<16, 8>(x, r1);
    sign_extended<8, 8>(x, r2);
    sign_extended<0, 8>(x, r3);
  } else {
    vector_of<W>(b, y, std::make_index_sequence<W>{});
    sign_extended<16, 16>(x, r0);
    sign_extended<0, 16>(x, r1);
    sign_extended<16, 16>(y, r2);
    sign_extended<0, 16>(y, r3);
  }
}
#endif

// Adds `n` frames at fixed gains and returns the position after them (`step` is negative for a voice going
// backwards through a ping-pong loop). Four frames a round: each lane's neighbourhood is fetched as one
// word and widened, then the four are interpolated, scaled and added side by side, each lane with the same
// operations in the same order as a single frame.
template <typename T, Interpolation K>
int64_t mix_span(const void* data, float scale, int64_t position, int64_t step, uint32_t n, float left, float right,
                 float* __restrict out) {
  const T* __restrict d = static_cast<const T*>(data);
  left *= scale;
  right *= scale;
  uint32_t f = 0;
  if constexpr (K == Interpolation::Cubic) {
    // Frame 0 has no frame before it (it stands in for itself): such frames go one at a time.
    for (; f < n && (position >> 32) == 0; ++f) {
      const float value = span_value<T, K>(d, 0, frame_fraction(position));
      out[2 * f] += value * left;
      out[2 * f + 1] += value * right;
      position += step;
    }
  }
#if defined(__SSE2__)
  const __m128 vleft = _mm_set1_ps(left), vright = _mm_set1_ps(right);
  // The four lanes' fractions (the low words of their positions) move on together, wrapping as the low
  // words of the positions do.
  const auto fraction_of = [](int64_t p) { return static_cast<int32_t>(static_cast<uint32_t>(p)); };
  __m128i fractions = _mm_setr_epi32(fraction_of(position), fraction_of(position + step),
                                     fraction_of(position + 2 * step), fraction_of(position + 3 * step));
  const __m128i fractions_step = _mm_set1_epi32(fraction_of(4 * step));
  for (; f + 4 <= n; f += 4) {
    const __m128 tt = fractions_as_floats(fractions);
    fractions = _mm_add_epi32(fractions, fractions_step);
    Lanes<4>::Floats r0{}, r1, r2{}, r3{};  // raw frames as floats
    load_neighbours<4, T, K>(d, position, step, r0, r1, r2, r3);
    const __m128 y0 = r0, y1 = r1, y2 = r2, y3 = r3;
    __m128 v = y1;
    if constexpr (K != Interpolation::None) {
      if constexpr (K == Interpolation::Linear) {
        v = _mm_add_ps(y1, _mm_mul_ps(tt, _mm_sub_ps(y2, y1)));
      } else {
        // y1 + t (0.5 (y2 - y0) + t ((y0 - 2.5 y1 + 2 y2 - 0.5 y3) + t (1.5 (y1 - y2) + 0.5 (y3 - y0))))
        const __m128 c1 = _mm_mul_ps(_mm_set1_ps(0.5f), _mm_sub_ps(y2, y0));
        const __m128 c2 = _mm_sub_ps(_mm_add_ps(_mm_sub_ps(y0, _mm_mul_ps(_mm_set1_ps(2.5f), y1)),
                                                _mm_mul_ps(_mm_set1_ps(2.0f), y2)),
                                     _mm_mul_ps(_mm_set1_ps(0.5f), y3));
        const __m128 c3 = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(1.5f), _mm_sub_ps(y1, y2)),
                                     _mm_mul_ps(_mm_set1_ps(0.5f), _mm_sub_ps(y3, y0)));
        v = _mm_add_ps(y1, _mm_mul_ps(tt, _mm_add_ps(c1, _mm_mul_ps(tt, _mm_add_ps(c2, _mm_mul_ps(tt, c3))))));
      }
    }
    const __m128 l = _mm_mul_ps(v, vleft), r = _mm_mul_ps(v, vright);
    float* o = out + 2 * f;
    _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_unpacklo_ps(l, r)));
    _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_unpackhi_ps(l, r)));
    position += 4 * step;
  }
#endif
  for (; f < n; ++f) {
    const float value = span_value<T, K>(d, static_cast<uint32_t>(position >> 32), frame_fraction(position));
    out[2 * f] += value * left;
    out[2 * f + 1] += value * right;
    position += step;
  }
  return position;
}

using SpanMixer = int64_t (*)(const void*, float, int64_t, int64_t, uint32_t, float, float, float*);

#define TREVMOR_SPAN_MIXERS(M)                                                                          \
  {{M<int8_t, Interpolation::None>, M<int8_t, Interpolation::Linear>, M<int8_t, Interpolation::Cubic>}, \
   {M<int16_t, Interpolation::None>, M<int16_t, Interpolation::Linear>, M<int16_t, Interpolation::Cubic>}}

// By sample width and interpolation.
const SpanMixer kSse2Mixers[2][3] = TREVMOR_SPAN_MIXERS(mix_span);

#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
// The same span mixers built for AVX2, where the processor has it: eight frames a round, each lane with the
// same operations in the same order as a single frame (the build never fuses a multiply and an add), so the
// same samples bit for bit; the rest of a span goes through the four-frame mixer built for AVX2 too.

template <typename T, Interpolation K>
[[gnu::target("avx2"), gnu::flatten]] int64_t mix_span_avx2(const void* data, float scale, int64_t position,
                                                             int64_t step, uint32_t n, float left, float right,
                                                             float* __restrict out) {
  const T* __restrict d = static_cast<const T*>(data);
  const float scaled_left = left * scale, scaled_right = right * scale;
  uint32_t f = 0;
  if constexpr (K == Interpolation::Cubic) {
    // Frame 0 has no frame before it (it stands in for itself): such frames go one at a time.
    for (; f < n && (position >> 32) == 0; ++f) {
      const float value = span_value<T, K>(d, 0, frame_fraction(position));
      out[2 * f] += value * scaled_left;
      out[2 * f + 1] += value * scaled_right;
      position += step;
    }
  }
  if (n - f >= 8) {
    const __m256 vleft = _mm256_set1_ps(scaled_left), vright = _mm256_set1_ps(scaled_right);
    const auto fraction_of = [](int64_t p) { return static_cast<int32_t>(static_cast<uint32_t>(p)); };
    __m256i fractions = _mm256_setr_epi32(fraction_of(position), fraction_of(position + step),
                                          fraction_of(position + 2 * step), fraction_of(position + 3 * step),
                                          fraction_of(position + 4 * step), fraction_of(position + 5 * step),
                                          fraction_of(position + 6 * step), fraction_of(position + 7 * step));
    const __m256i fractions_step = _mm256_set1_epi32(fraction_of(8 * step));
    const __m256i low_half = _mm256_set1_epi32(0xFFFF);
    const __m256 half_word = _mm256_set1_ps(65536.0f), fraction_unit = _mm256_set1_ps(1.0f / 4294967296.0f);
    for (; f + 8 <= n; f += 8) {
      const __m256 high = _mm256_cvtepi32_ps(_mm256_srli_epi32(fractions, 16));
      const __m256 low = _mm256_cvtepi32_ps(_mm256_and_si256(fractions, low_half));
      const __m256 tt = _mm256_mul_ps(_mm256_add_ps(_mm256_mul_ps(high, half_word), low), fraction_unit);
      fractions = _mm256_add_epi32(fractions, fractions_step);
      Lanes<8>::Floats r0{}, r1, r2{}, r3{};
      load_neighbours<8, T, K>(d, position, step, r0, r1, r2, r3);
      const __m256 y0 = r0, y1 = r1, y2 = r2, y3 = r3;
      __m256 v = y1;
      if constexpr (K == Interpolation::Linear) {
        v = _mm256_add_ps(y1, _mm256_mul_ps(tt, _mm256_sub_ps(y2, y1)));
      } else if constexpr (K == Interpolation::Cubic) {
        const __m256 c1 = _mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_sub_ps(y2, y0));
        const __m256 c2 = _mm256_sub_ps(_mm256_add_ps(_mm256_sub_ps(y0, _mm256_mul_ps(_mm256_set1_ps(2.5f), y1)),
                                                      _mm256_mul_ps(_mm256_set1_ps(2.0f), y2)),
                                        _mm256_mul_ps(_mm256_set1_ps(0.5f), y3));
        const __m256 c3 = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(1.5f), _mm256_sub_ps(y1, y2)),
                                        _mm256_mul_ps(_mm256_set1_ps(0.5f), _mm256_sub_ps(y3, y0)));
        v = _mm256_add_ps(
            y1, _mm256_mul_ps(tt, _mm256_add_ps(c1, _mm256_mul_ps(tt, _mm256_add_ps(c2, _mm256_mul_ps(tt, c3))))));
      }
      const __m256 l = _mm256_mul_ps(v, vleft), r = _mm256_mul_ps(v, vright);
      const __m256 lo = _mm256_unpacklo_ps(l, r), hi = _mm256_unpackhi_ps(l, r);  // frames 0 1 4 5 / 2 3 6 7
      float* o = out + 2 * f;
      _mm256_storeu_ps(o, _mm256_add_ps(_mm256_loadu_ps(o), _mm256_permute2f128_ps(lo, hi, 0x20)));
      _mm256_storeu_ps(o + 8, _mm256_add_ps(_mm256_loadu_ps(o + 8), _mm256_permute2f128_ps(lo, hi, 0x31)));
      position += 8 * step;
    }
  }
  if (f == n) return position;
  return mix_span<T, K>(data, scale, position, step, n - f, left, right, out + 2 * size_t{f});
}

bool processor_has_avx2() {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}
const SpanMixer kAvx2Mixers[2][3] = TREVMOR_SPAN_MIXERS(mix_span_avx2);
#else
bool processor_has_avx2() { return false; }
const SpanMixer (&kAvx2Mixers)[2][3] = kSse2Mixers;
#endif
#undef TREVMOR_SPAN_MIXERS

// Decided once, when the program starts, not on the audio thread (tests may turn the AVX2 copies off).
std::atomic<bool> avx2_span_mixers{processor_has_avx2()};

std::atomic<bool> mixing_shortcuts{true};

SpanMixer span_mixer(bool wide, Interpolation kind) {
  const auto& mixers = avx2_span_mixers.load(std::memory_order_relaxed) ? kAvx2Mixers : kSse2Mixers;
  return mixers[wide][static_cast<size_t>(kind)];
}

// A voice's span mixer and how far its spans may reach, fixed for one call.
struct SpanPlan {
  SpanMixer mix = nullptr;
  const void* data = nullptr;
  float scale = 0.0f;
  int64_t reach_limit = -1;  // the last position whose frame and neighbours all lie in [0, last]; -1: none
  int64_t limit = -1;        // the last position a forward span may read: before a ping-pong loop turns
  int64_t floor = 0;         // the lowest position a backward span may reach: before its loop turns
};

SpanPlan plan_spans(const Sample& s, uint32_t end, Interpolation kind) {
  SpanPlan plan;
  const uint32_t k = std::min(s.playable_frames(), end);
  const int64_t reach = kind == Interpolation::Cubic ? 2 : kind == Interpolation::Linear ? 1 : 0;
  const int64_t safe_last = int64_t{k} - 1 - reach;
  if (safe_last < 0) return plan;
  const bool wide = s.data16.has_value();
  plan.mix = span_mixer(wide, kind);
  plan.data = wide ? static_cast<const void*>(s.data16->data()) : static_cast<const void*>(s.data8.data());
  plan.scale = wide ? 1.0f / 32768.0f : 1.0f / 128.0f;
  plan.reach_limit = plan.limit = static_cast<int64_t>((static_cast<uint64_t>(safe_last) + 1) << 32) - 1;
  // A ping-pong loop turns as soon as a position passes its top frame, or going back, drops below its
  // start; a backward span stays on frame 1 or above, so that every frame has one before it.
  if (s.loop_kind == 2) plan.limit = std::min(plan.limit, frames_fp(end > 0 ? end - 1 : 0));
  plan.floor = std::max(frames_fp(s.loop_start), frames_fp(1));
  return plan;
}

// How many of the next `frames` frames a voice at `position` can take as one span (0: none), forward or,
// in a ping-pong loop, backward.
uint32_t span_frames(const SpanPlan& plan, int64_t position, int64_t step, uint8_t direction, uint32_t frames) {
  if (position < 0 || step < 0) return 0;
  uint64_t more;
  if (direction == 1) {
    if (position > plan.limit) return 0;
    more = step == 0 ? frames : static_cast<uint64_t>(plan.limit - position) / static_cast<uint64_t>(step);
  } else {
    if (position > plan.reach_limit || position < plan.floor) return 0;
    more = step == 0 ? frames : static_cast<uint64_t>(position - plan.floor) / static_cast<uint64_t>(step);
  }
  return static_cast<uint32_t>(std::min<uint64_t>(more + 1, frames));
}

// How many frames a voice at `position` may move by `step` (0 or more) before the first one after which
// its position has passed `bound` (above it going forward, below it going back), at most `frames`. A
// silent voice moves that far at once: adding nothing to the mix changes no sample of it, since the mix
// never holds a negative zero.
uint32_t frames_before_passing(int64_t position, int64_t step, bool forward, int64_t bound, uint32_t frames) {
  if (step == 0) return frames;
  const int64_t room = forward ? bound - position : position - bound;
  if (room < 0) return 1;
  return static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(room) / static_cast<uint64_t>(step) + 1, frames));
}

// A short forward loop plays most of its frames near a wrap, where the span mixers cannot read on without
// bounds tests. Laid out again and again in a scratch buffer, after the frame that stands before the loop's
// start, the loop reads as plain data: a span runs across wraps, each frame with the neighbours the loop
// gives it. Only the cubic's frame before the loop start differs from a copy's predecessor (unless the
// two are equal), so a cubic span then ends at the first copy's end.
class LoopCopies {
 public:
  // Mixes a voice going forward inside a short loop for up to `frames` frames at steady gains, and returns
  // the frames mixed (0 when the voice is not in such a loop). Its position is left where the MOD path
  // leaves it: past the loop end, before the wrap, when the last step crosses it; the S3M/XM path then
  // wraps it as after any move.
  uint32_t mix(const SpanPlan& plan, const Sample& s, ChannelState& ch, Interpolation kind, float left, float right,
               float* out, uint32_t frames) {
    const uint32_t start = s.loop_start, length = s.loop_length;
    const int64_t loop_fp = frames_fp(length);
    if (!plan.mix || s.loop_kind != 1 || length == 0 || length > kMaxLoop ||
        uint64_t{start} + length != ch.sample_end || ch.sample_end > s.playable_frames() ||
        ch.position < frames_fp(start) || ch.position >= frames_fp(ch.sample_end) || ch.step <= 0 || ch.step >= loop_fp)
      return 0;
    const bool wide = s.data16.has_value();
    if (sample_ != &s || start_ != start || length_ != length) {
      // As many copies as this call's frames read (one when only the first is used), within the buffer.
      const uint64_t read = (std::min<uint64_t>(frames, kFrames) * static_cast<uint64_t>(ch.step)) >> 32;
      seamless_ = frame_value(s, start > 0 ? start - 1 : 0) == frame_value(s, start + length - 1);
      const uint64_t copies = kind == Interpolation::Cubic && !seamless_ ? 1 : read / length + 2;
      sample_ = &s;
      start_ = start;
      length_ = length;
      frames_ = static_cast<uint32_t>(std::min<uint64_t>(1 + copies * length + 2, 1 + (kFrames - 3) / length * length + 2));
      if (wide) lay_out(s.data16->data(), buffer16_);
      else lay_out(s.data8.data(), buffer8_);
    }
    const int64_t reach = kind == Interpolation::Cubic ? 2 : kind == Interpolation::Linear ? 1 : 0;
    // The buffer's frame 1 is the loop's first; a cubic span whose predecessor frames differ stops at the
    // end of the first copy.
    const uint32_t usable = kind == Interpolation::Cubic && !seamless_ ? 1 + length + 2 : frames_;
    const int64_t u = ch.position - frames_fp(start) + frames_fp(1);
    const int64_t limit = frames_fp(usable - reach) - 1;
    if (u > limit) return 0;
    const uint32_t n = frames_before_passing(u, ch.step, true, limit, frames);
    const int64_t after = plan.mix(wide ? static_cast<const void*>(buffer16_) : static_cast<const void*>(buffer8_),
                                   plan.scale, u, ch.step, n, left, right, out);
    // Where the last frame read lies in the loop, and one step on.
    const int64_t last = after - ch.step - frames_fp(1);
    ch.position = frames_fp(start) + last % loop_fp + ch.step;
    return n;
  }

 private:
  static constexpr uint32_t kMaxLoop = 1024;
  static constexpr uint32_t kFrames = 4096;

  // The frame before the loop start, then the loop again and again up to frames_.
  template <typename T>
  void lay_out(const T* d, T* u) {
    u[0] = d[start_ > 0 ? start_ - 1 : 0];
    const uint32_t copied = std::min(length_, frames_ - 1);
    std::memcpy(u + 1, d + start_, copied * sizeof(T));
    for (uint32_t have = copied; have < frames_ - 1;) {
      const uint32_t more = std::min(have, frames_ - 1 - have);
      std::memcpy(u + 1 + have, u + 1, more * sizeof(T));
      have += more;
    }
  }

  const Sample* sample_ = nullptr;
  uint32_t start_ = 0, length_ = 0, frames_ = 0;
  bool seamless_ = false;
  union {
    int8_t buffer8_[kFrames];
    int16_t buffer16_[kFrames];
  };
};

// The S3M/XM voice's sample when it can sound.
const Sample* voice_sample(const Song& song, const ChannelState& ch) {
  const Sample* s = channel_sample(song, ch);
  if (!s || s->kind != 0 || std::min(s->playable_frames(), ch.sample_end) == 0) return nullptr;
  return s;
}

bool is_sample_channel(const Song& song, uint32_t c) {
  return c >= song.channel_types.size() || song.channel_types[c].kind == 6;
}

void mix_xm_s3m_channel(const Song& song, PlayerState& player, uint32_t c, float* out, uint32_t frames) {
  ChannelState& ch = player.channels[c];
  FadeTail old_tail = ch.tail;
  const bool sample_channel = is_sample_channel(song, c);
  const Sample* s = sample_channel && ch.active ? voice_sample(song, ch) : nullptr;
  if (sample_channel && ch.active && !s) ch.active = false;

  if (s) {
    const Interpolation kind = interpolation_for(song, *s);
    const float target[2] = {ch.output_volume * ch.gain_left, ch.output_volume * ch.gain_right};
    const SpanPlan plan = plan_spans(*s, ch.sample_end, kind);
    const bool shortcuts = mixing_shortcuts.load(std::memory_order_relaxed);
    LoopCopies copies;
    for (uint32_t f = 0; f < frames;) {
      // A steady voice away from its sample's end and its loop's turns: a whole span at once.
      const bool steady = shortcuts && ch.ramp_gains[0] == target[0] && ch.ramp_gains[1] == target[1];
      if (steady && target[0] == 0.0f && target[1] == 0.0f && ch.step >= 0) {
        // Silent: on to the next frame where the loop turns or wraps, or the sample ends.
        const bool forward = ch.direction == 1;
        int64_t bound = frames_fp(s->loop_start);
        if (forward) bound = s->loop_kind == 2 ? frames_fp(ch.sample_end > 0 ? ch.sample_end - 1 : 0) : frames_fp(ch.sample_end) - 1;
        const bool turns = forward || s->loop_kind == 2;
        const uint32_t n = turns ? frames_before_passing(ch.position, ch.step, forward, bound, frames - f) : frames - f;
        ch.position = moved(ch.position, mul_saturating(ch.step, n), ch.direction);
        f += n;
      } else if (const uint32_t n = steady && ch.direction == 1
                                        ? copies.mix(plan, *s, ch, kind, target[0], target[1], out + 2 * size_t{f}, frames - f)
                                        : 0) {
        f += n;
      } else if (const uint32_t n = steady ? span_frames(plan, ch.position, ch.step, ch.direction, frames - f) : 0) {
        const int64_t step = ch.direction == 1 ? ch.step : -ch.step;
        ch.position = plan.mix(plan.data, plan.scale, ch.position, step, n, target[0], target[1], out + 2 * size_t{f});
        f += n;
      } else {
        const float value = interpolated_value(*s, ch.position, ch.sample_end, kind);
        for (int side = 0; side < 2; ++side) {
          float& g = ch.ramp_gains[side];
          g = g < target[side] ? std::min(g + player.ramp_step, target[side])
                               : std::max(g - player.ramp_step, target[side]);
          out[2 * f + side] += value * g;
        }
        ch.position = moved(ch.position, ch.step, ch.direction);
        f += 1;
      }
      if (follow_loop(*s, ch.sample_end, ch.position, ch.direction)) continue;

      // The sample has ended after frame f - 1: its last frame fades out through the tail instead of
      // stopping dead.
      ch.position = 0;
      ch.active = false;
      if (ch.ramp_gains[0] <= kAudibleGain && ch.ramp_gains[1] <= kAudibleGain) break;
      FadeTail& tail = ch.tail;
      tail.position = frames_fp(ch.sample_end > 0 ? ch.sample_end - 1 : 0);
      tail.step = 0;
      tail.sample_index = ch.sample_index;
      tail.end = ch.sample_end;
      tail.gains[0] = ch.ramp_gains[0];
      tail.gains[1] = ch.ramp_gains[1];
      tail.direction = ch.direction;
      tail.active = true;
      ch.ramp_gains[0] = ch.ramp_gains[1] = 0.0f;
      if (old_tail.active) mix_tail(song, old_tail, out, f, player.ramp_step);
      mix_tail(song, tail, out + 2 * size_t{f}, frames - f, player.ramp_step);
      return;
    }
  }
  if (old_tail.active) mix_tail(song, old_tail, out, frames, player.ramp_step);
  ch.tail = old_tail;
}

// MOD voices are skipped without a sample end of 3 or a period, and name their sample by instrument.
const Sample* mod_voice_sample(const Song& song, const ChannelState& ch) {
  if (ch.sample_end < 3 || ch.amiga_period == 0) return nullptr;
  return channel_sample(song, ch);
}

// A voice whose sample is tagged is voiced elsewhere: its position only moves on (true for such a voice).
bool tagged_voice_moved_on(const Song& song, ChannelState& ch, const Sample& s, uint32_t frames) {
  const uint8_t index = static_cast<uint8_t>(ch.instrument - 1);
  const std::string& name = index < song.instruments.size() ? song.instruments[index].name : s.name;
  if (!is_tagged_sample_name(name)) return false;
  ch.position = add_saturating(ch.position, mul_saturating(ch.step, frames));
  return true;
}

void mix_mod_channel(const Song& song, PlayerState& player, uint32_t c, float* out, uint32_t frames) {
  ChannelState& ch = player.channels[c];
  const Sample* s = mod_voice_sample(song, ch);
  if (!s || tagged_voice_moved_on(song, ch, *s, frames)) return;
  const bool shortcuts = mixing_shortcuts.load(std::memory_order_relaxed);
  if (c < player.paula_channels.size()) {
    paula_frames(ch, player.paula_channels[c], *s, player.led_filter, out, frames);
    return;
  }
  const float left = ch.output_volume * ch.gain_left, right = ch.output_volume * ch.gain_right;
  const uint32_t playable = s->playable_frames();
  if (shortcuts && left == 0.0f && right == 0.0f) {
    // Silent: from pass end to pass end at once.
    for (uint32_t f = 0; f < frames;) {
      if (!mod_pass_end(ch, *s, playable)) return;
      const uint32_t n = frames_before_passing(ch.position, std::max<int64_t>(ch.step, 0), true,
                                               frames_fp(ch.sample_end) - 1, frames - f);
      ch.position = add_saturating(ch.position, mul_saturating(ch.step, n));
      f += n;
    }
    return;
  }
  const Interpolation kind = interpolation_for(song, *s);
  SpanPlan plan = plan_spans(*s, ch.sample_end, kind);
  uint32_t planned_end = ch.sample_end;
  LoopCopies copies;
  for (uint32_t f = 0; f < frames;) {
    if (!mod_pass_end(ch, *s, playable)) return;
    if (ch.sample_end != planned_end) {  // a pass ended: the loop part plays from here on
      plan = plan_spans(*s, ch.sample_end, kind);
      planned_end = ch.sample_end;
    }
    if (const uint32_t n = shortcuts ? copies.mix(plan, *s, ch, kind, left, right, out + 2 * size_t{f}, frames - f) : 0) {
      f += n;
      continue;
    }
    if (const uint32_t n = shortcuts ? span_frames(plan, ch.position, ch.step, 1, frames - f) : 0) {
      ch.position = plan.mix(plan.data, plan.scale, ch.position, ch.step, n, left, right, out + 2 * size_t{f});
      f += n;
      continue;
    }
    const float value = interpolated_value(*s, ch.position, ch.sample_end, kind);
    out[2 * f] += value * left;
    out[2 * f + 1] += value * right;
    ch.position = add_saturating(ch.position, ch.step);
    f += 1;
  }
}

// A MOD song's voices through the Paula model with the shortcuts: a run of frames at a time, with the
// filters of several voices side by side, added into out in the channels' order.
void mix_paula_voices(const Song& song, PlayerState& player, float* out, uint32_t frames) {
  std::array<PaulaVoice, 8> voices;
  size_t count = 0;
  const auto flush = [&] {
    paula_voices_at_once({voices.data(), count}, player.led_filter, out, frames);
    count = 0;
  };
  for (uint32_t c = 0; c < player.channels.size(); ++c) {
    ChannelState& ch = player.channels[c];
    const Sample* s = mod_voice_sample(song, ch);
    if (!s) continue;
    if (c >= player.paula_channels.size()) {
      flush();
      mix_mod_channel(song, player, c, out, frames);
    } else if (!tagged_voice_moved_on(song, ch, *s, frames)) {
      voices[count++] = {&ch, &player.paula_channels[c], s};
      if (count == voices.size()) flush();
    }
  }
  flush();
}

}  // namespace

Interpolation interpolation_for(const Song& song, const Sample& sample) {
  const uint8_t mode = song.mix_mode;
  if (mode <= 2) return song.format == FormatKind::Mod ? Interpolation::None : Interpolation::Cubic;
  if (mode <= 4) return sample.interpolate ? Interpolation::Linear : Interpolation::None;
  if (mode == 5) return sample.interpolate ? Interpolation::Cubic : Interpolation::None;
  return Interpolation::None;
}

float interpolated_value(const Sample& s, int64_t position, uint32_t end, Interpolation kind) {
  const uint32_t k = std::min(s.playable_frames(), end);
  if (k == 0) return 0.0f;
  const uint32_t last = k - 1;
  const uint32_t i = std::min(frame_index(position), last);
  const float y1 = frame_value(s, i);
  if (kind == Interpolation::None) return y1;
  const float t = frame_fraction(position);
  const float y2 = neighbour(s, uint64_t{i} + 1, last, end);
  if (kind == Interpolation::Linear) return y1 + t * (y2 - y1);
  const float y0 = frame_value(s, i > 0 ? i - 1 : 0);
  const float y3 = neighbour(s, uint64_t{i} + 2, last, end);
  return y1 + t * (0.5f * (y2 - y0) +
                   t * ((y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3) + t * (1.5f * (y1 - y2) + 0.5f * (y3 - y0))));
}

void mix_tail(const Song& song, FadeTail& tail, float* out, uint32_t frames, float ramp_step) {
  if (!tail.active) return;
  const Sample* s = tail.sample_index < song.samples.size() ? &song.samples[tail.sample_index] : nullptr;
  if (!s || std::min(s->playable_frames(), tail.end) == 0) {
    tail.active = false;
    return;
  }
  const Interpolation kind = interpolation_for(song, *s);
  for (uint32_t f = 0; f < frames; ++f) {
    const float value = interpolated_value(*s, tail.position, tail.end, kind);
    for (int side = 0; side < 2; ++side) {
      out[2 * f + side] += value * tail.gains[side];
      const float g = tail.gains[side] - ramp_step;
      tail.gains[side] = std::isnan(g) || g < 0.0f ? 0.0f : g;
    }
    if (tail.gains[0] == 0.0f && tail.gains[1] == 0.0f) {
      tail.active = false;
      return;
    }
    tail.position = moved(tail.position, tail.step, tail.direction);
    if (!follow_loop(*s, tail.end, tail.position, tail.direction)) {
      tail.active = false;
      tail.position = 0;
      return;
    }
  }
}

bool use_avx2_span_mixers(bool allowed) {
  return avx2_span_mixers.exchange(allowed && processor_has_avx2(), std::memory_order_relaxed);
}

bool use_mixing_shortcuts(bool allowed) { return mixing_shortcuts.exchange(allowed, std::memory_order_relaxed); }

void mix_song_frames(const Song& song, PlayerState& player, float* out, uint32_t frames) {
  const bool mod = song.format == FormatKind::Mod;
  if (mod && !player.paula_channels.empty() && mixing_shortcuts.load(std::memory_order_relaxed)) {
    mix_paula_voices(song, player, out, frames);
    return;
  }
  for (uint32_t c = 0; c < player.channels.size(); ++c) {
    if (mod) mix_mod_channel(song, player, c, out, frames);
    else mix_xm_s3m_channel(song, player, c, out, frames);
  }
}

}  // namespace trevmor
