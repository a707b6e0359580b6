// Sine, tangent, hyperbolic tangent and base-2 logarithm over arrays of floats, four at a time with SSE2
// (the x86-64 baseline), for the synthesiser's oscillators, filters and saturators. They agree with the C
// library to about 1e-7 (tan 3e-7 relative, tanh 4e-7 relative, log2 1.1e-6); each lane is computed alone,
// so a value comes out the same whatever its neighbours and the array's length.
#pragma once

#include <cmath>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarn::audio::sfx {

#if defined(__SSE2__)

// sin x for |x| up to 65536: x is reduced by the nearest multiple of pi (pi in three parts, so that the
// first product is exact), and sin of the remainder in -pi/2..pi/2 is its Taylor series to x^11, whose
// error there is below 6e-8. Lanes beyond the range (and NaN and infinities) go to the C library.
inline __m128 sin4(__m128 x) {
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 in_range = _mm_cmple_ps(_mm_and_ps(x, abs_mask), _mm_set1_ps(65536.0f));
  const __m128i q = _mm_cvtps_epi32(_mm_mul_ps(x, _mm_set1_ps(0.318309886183790672f)));
  const __m128 qf = _mm_cvtepi32_ps(q);
  __m128 r = _mm_sub_ps(x, _mm_mul_ps(qf, _mm_set1_ps(3.140625f)));
  r = _mm_sub_ps(r, _mm_mul_ps(qf, _mm_set1_ps(9.67502593994140625e-4f)));
  r = _mm_sub_ps(r, _mm_mul_ps(qf, _mm_set1_ps(1.509957990978376432e-7f)));
  const __m128 r2 = _mm_mul_ps(r, r);
  __m128 p = _mm_set1_ps(-2.5052108385441720e-8f);
  p = _mm_add_ps(_mm_mul_ps(p, r2), _mm_set1_ps(2.7557319223985893e-6f));
  p = _mm_add_ps(_mm_mul_ps(p, r2), _mm_set1_ps(-1.9841269841269841e-4f));
  p = _mm_add_ps(_mm_mul_ps(p, r2), _mm_set1_ps(8.3333333333333333e-3f));
  p = _mm_add_ps(_mm_mul_ps(p, r2), _mm_set1_ps(-1.6666666666666667e-1f));
  __m128 s = _mm_add_ps(r, _mm_mul_ps(_mm_mul_ps(p, r2), r));
  // An odd multiple of pi flips the sign.
  s = _mm_xor_ps(s, _mm_castsi128_ps(_mm_slli_epi32(q, 31)));
  if (_mm_movemask_ps(in_range) != 0xf) {
    alignas(16) float xs[4], ys[4];
    _mm_store_ps(xs, x);
    _mm_store_ps(ys, s);
    const int ok = _mm_movemask_ps(in_range);
    for (int i = 0; i < 4; ++i)
      if (!(ok & (1 << i))) ys[i] = std::sin(xs[i]);
    s = _mm_load_ps(ys);
  }
  return s;
}

// tanh x as a rational function of x (odd degree 13 over even degree 6) on -7.9..7.9, where beyond tanh
// rounds to +-1; below 0.0004 in size tanh x is x. NaN stays NaN.
inline __m128 tanh4(__m128 x) {
  const __m128 abs_mask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 tiny = _mm_cmplt_ps(_mm_and_ps(x, abs_mask), _mm_set1_ps(0.0004f));
  const __m128 c = _mm_max_ps(_mm_set1_ps(-7.90531110763549805f), _mm_min_ps(_mm_set1_ps(7.90531110763549805f), x));
  const __m128 x2 = _mm_mul_ps(c, c);
  __m128 p = _mm_set1_ps(-2.76076847742355e-16f);
  p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(2.00018790482477e-13f));
  p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(-8.60467152213735e-11f));
  p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(5.12229709037114e-08f));
  p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(1.48572235717979e-05f));
  p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(6.37261928875436e-04f));
  p = _mm_add_ps(_mm_mul_ps(p, x2), _mm_set1_ps(4.89352455891786e-03f));
  p = _mm_mul_ps(p, c);
  __m128 q = _mm_set1_ps(1.19825839466702e-06f);
  q = _mm_add_ps(_mm_mul_ps(q, x2), _mm_set1_ps(1.18534705686654e-04f));
  q = _mm_add_ps(_mm_mul_ps(q, x2), _mm_set1_ps(2.26843463243900e-03f));
  q = _mm_add_ps(_mm_mul_ps(q, x2), _mm_set1_ps(4.89352518554385e-03f));
  const __m128 t = _mm_div_ps(p, q);
  return _mm_or_ps(_mm_and_ps(tiny, x), _mm_andnot_ps(tiny, t));
}

// log2 x for positive, finite, normal x: the exponent from the bits, and for the mantissa m in
// sqrt(1/2)..sqrt(2) the series 2 atanh(z) / ln 2, z = (m - 1) / (m + 1), to z^11 (error below 1e-7).
inline __m128 log2_4(__m128 x) {
  const __m128i bits = _mm_castps_si128(x);
  // Mantissas at or above sqrt(2) count as half of themselves in the next octave.
  const __m128i shifted = _mm_sub_epi32(bits, _mm_set1_epi32(0x3f3504f3));
  const __m128i e = _mm_srai_epi32(shifted, 23);
  const __m128 m = _mm_castsi128_ps(_mm_sub_epi32(bits, _mm_slli_epi32(e, 23)));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 z = _mm_div_ps(_mm_sub_ps(m, one), _mm_add_ps(m, one));
  const __m128 z2 = _mm_mul_ps(z, z);
  __m128 p = _mm_set1_ps(1.0f / 11.0f);
  p = _mm_add_ps(_mm_mul_ps(p, z2), _mm_set1_ps(1.0f / 9.0f));
  p = _mm_add_ps(_mm_mul_ps(p, z2), _mm_set1_ps(1.0f / 7.0f));
  p = _mm_add_ps(_mm_mul_ps(p, z2), _mm_set1_ps(1.0f / 5.0f));
  p = _mm_add_ps(_mm_mul_ps(p, z2), _mm_set1_ps(1.0f / 3.0f));
  p = _mm_add_ps(_mm_mul_ps(p, z2), one);
  const __m128 l = _mm_mul_ps(_mm_mul_ps(p, z), _mm_set1_ps(2.88539008177792681f));
  return _mm_add_ps(_mm_cvtepi32_ps(e), l);
}

// tan x for x in 0..pi/2 (a filter's pi fc / rate): up to pi/4 the odd polynomial of degree 13 below, whose
// relative error there is about 1e-7; above, the reciprocal of the same polynomial at pi/2 - x, with pi/2
// in two parts so that the difference is exact.
inline __m128 tan4(__m128 x) {
  const __m128 above = _mm_cmpgt_ps(x, _mm_set1_ps(0.785398163397448310f));
  const __m128 rest =
      _mm_add_ps(_mm_sub_ps(_mm_set1_ps(1.57079637050628662f), x), _mm_set1_ps(-4.37113900018624283e-8f));
  const __m128 r = _mm_or_ps(_mm_and_ps(above, rest), _mm_andnot_ps(above, x));
  const __m128 z = _mm_mul_ps(r, r);
  __m128 p = _mm_set1_ps(9.38540185543e-3f);
  p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(3.11992232697e-3f));
  p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(2.44301354525e-2f));
  p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(5.34112807005e-2f));
  p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(1.33387994085e-1f));
  p = _mm_add_ps(_mm_mul_ps(p, z), _mm_set1_ps(3.33331568548e-1f));
  const __m128 t = _mm_add_ps(_mm_mul_ps(_mm_mul_ps(p, z), r), r);
  return _mm_or_ps(_mm_and_ps(above, _mm_div_ps(_mm_set1_ps(1.0f), t)), _mm_andnot_ps(above, t));
}

inline float sin1(float x) { return _mm_cvtss_f32(sin4(_mm_set_ss(x))); }
inline float tan1(float x) { return _mm_cvtss_f32(tan4(_mm_set_ss(x))); }
inline float tanh1(float x) { return _mm_cvtss_f32(tanh4(_mm_set_ss(x))); }
inline float log2_1(float x) { return _mm_cvtss_f32(log2_4(_mm_set_ss(x))); }

// y[i] = sin x[i] (y may be x).
inline void sin_block(const float* x, float* y, size_t n) {
  const size_t whole = n & ~size_t{3};
  size_t i = 0;
  for (; i < whole; i += 4) _mm_storeu_ps(y + i, sin4(_mm_loadu_ps(x + i)));
  for (; i < n; ++i) y[i] = sin1(x[i]);
}

// y[i] = tanh x[i] (y may be x).
inline void tanh_block(const float* x, float* y, size_t n) {
  const size_t whole = n & ~size_t{3};
  size_t i = 0;
  for (; i < whole; i += 4) _mm_storeu_ps(y + i, tanh4(_mm_loadu_ps(x + i)));
  for (; i < n; ++i) y[i] = tanh1(x[i]);
}

// y[i] = tan x[i] for x[i] in 0..pi/2 (y may be x).
inline void tan_block(const float* x, float* y, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, tan4(_mm_loadu_ps(x + i)));
  for (; i < n; ++i) y[i] = tan1(x[i]);
}

// y[i] = log2 x[i] for positive, finite, normal x[i] (y may be x).
inline void log2_block(const float* x, float* y, size_t n) {
  size_t i = 0;
  for (; i + 4 <= n; i += 4) _mm_storeu_ps(y + i, log2_4(_mm_loadu_ps(x + i)));
  for (; i < n; ++i) y[i] = log2_1(x[i]);
}

#else

inline float sin1(float x) { return std::sin(x); }
inline float log2_1(float x) { return std::log2(x); }
inline void log2_block(const float* x, float* y, size_t n) {
  for (size_t i = 0; i < n; ++i) y[i] = std::log2(x[i]);
}
inline float tanh1(float x) { return std::tanh(x); }
inline float tan1(float x) { return std::tan(x); }
inline void tan_block(const float* x, float* y, size_t n) {
  for (size_t i = 0; i < n; ++i) y[i] = std::tan(x[i]);
}
inline void sin_block(const float* x, float* y, size_t n) {
  for (size_t i = 0; i < n; ++i) y[i] = std::sin(x[i]);
}
inline void tanh_block(const float* x, float* y, size_t n) {
  for (size_t i = 0; i < n; ++i) y[i] = std::tanh(x[i]);
}

#endif

}  // namespace quarn::audio::sfx
