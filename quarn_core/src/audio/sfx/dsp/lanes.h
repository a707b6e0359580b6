// Four floats side by side in SSE2 lanes, with the arithmetic the synthesiser's formulas are written in, so
// that a formula written once as a template runs on one voice (float) or on four voices at once (Lanes4).
// Every operator is one IEEE operation per lane, so a lane gives exactly what the float formula gives.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "vector_math.h"

namespace quarn::audio::sfx {

inline float select(bool m, float a, float b) { return m ? a : b; }
inline float abs_of(float a) { return std::fabs(a); }
inline float sin_of(float a) { return sin1(a); }
inline float trunc_small(float a) { return std::trunc(a); }
inline float min_of(float a, float b) { return a < b ? a : b; }  // as minps and maxps take them
inline float max_of(float a, float b) { return a > b ? a : b; }
inline bool is_finite(float a) { return std::isfinite(a); }

#if defined(__SSE2__)

struct Lanes4 {
  __m128 v;
  Lanes4() : v(_mm_setzero_ps()) {}
  Lanes4(__m128 x) : v(x) {}                     // NOLINT: lanes convert freely
  Lanes4(float x) : v(_mm_set1_ps(x)) {}         // NOLINT: a constant in every lane
  static Lanes4 load(const float* p) { return _mm_loadu_ps(p); }
  void store(float* p) const { _mm_storeu_ps(p, v); }
};

// A per-lane condition: all ones where it holds.
struct Mask4 {
  __m128 v;
  bool any() const { return _mm_movemask_ps(v) != 0; }
  int bits() const { return _mm_movemask_ps(v); }
};

inline Lanes4 operator+(Lanes4 a, Lanes4 b) { return _mm_add_ps(a.v, b.v); }
inline Lanes4 operator-(Lanes4 a, Lanes4 b) { return _mm_sub_ps(a.v, b.v); }
inline Lanes4 operator*(Lanes4 a, Lanes4 b) { return _mm_mul_ps(a.v, b.v); }
inline Lanes4 operator/(Lanes4 a, Lanes4 b) { return _mm_div_ps(a.v, b.v); }
inline Lanes4 operator-(Lanes4 a) { return _mm_xor_ps(a.v, _mm_set1_ps(-0.0f)); }
inline Mask4 operator<(Lanes4 a, Lanes4 b) { return {_mm_cmplt_ps(a.v, b.v)}; }
inline Mask4 operator>(Lanes4 a, Lanes4 b) { return {_mm_cmpgt_ps(a.v, b.v)}; }
inline Mask4 operator>=(Lanes4 a, Lanes4 b) { return {_mm_cmpge_ps(a.v, b.v)}; }
inline Mask4 operator!=(Lanes4 a, Lanes4 b) { return {_mm_cmpneq_ps(a.v, b.v)}; }
inline Mask4 operator==(Lanes4 a, Lanes4 b) { return {_mm_cmpeq_ps(a.v, b.v)}; }
inline Mask4 operator&(Mask4 a, Mask4 b) { return {_mm_and_ps(a.v, b.v)}; }
inline Mask4 operator|(Mask4 a, Mask4 b) { return {_mm_or_ps(a.v, b.v)}; }

// a where the mask holds, 0 elsewhere; and lanes joined bit by bit (values masked to different lanes).
inline Lanes4 masked(Mask4 m, Lanes4 a) { return _mm_and_ps(m.v, a.v); }
inline Lanes4 operator|(Lanes4 a, Lanes4 b) { return _mm_or_ps(a.v, b.v); }

// a where the mask holds, b elsewhere.
inline Lanes4 select(Mask4 m, Lanes4 a, Lanes4 b) { return _mm_or_ps(_mm_and_ps(m.v, a.v), _mm_andnot_ps(m.v, b.v)); }

inline Lanes4 abs_of(Lanes4 a) { return _mm_and_ps(a.v, _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff))); }
inline Lanes4 sin_of(Lanes4 a) { return sin4(a.v); }
// Toward zero, for values well inside the int32 range (as std::trunc there).
inline Lanes4 trunc_small(Lanes4 a) { return _mm_cvtepi32_ps(_mm_cvttps_epi32(a.v)); }
inline Lanes4 min_of(Lanes4 a, Lanes4 b) { return _mm_min_ps(a.v, b.v); }
inline Lanes4 max_of(Lanes4 a, Lanes4 b) { return _mm_max_ps(a.v, b.v); }

// Finite lanes: those where x - x is 0 (infinities and NaN give NaN).
inline Mask4 is_finite(Lanes4 a) { return a - a == Lanes4(0.0f); }

// Lanes from four per-voice values.
inline Lanes4 lanes_of(const float (&x)[4]) { return _mm_loadu_ps(x); }

#endif

// An oscillator's phase step in cycles less its whole cycles: the phase lands where the whole step takes it,
// so one wrap a sample keeps it in 0..1 however high the pitch. A step below one cycle passes bit for bit.
// Steps are bounded by the pitch over the output rate, far inside the int32 range; through int (as the
// lanes' truncation is) a loop of them runs four at a time.
inline float cycle_fraction(float step) { return step - static_cast<float>(static_cast<int32_t>(step)); }
#if defined(__SSE2__)
inline Lanes4 cycle_fraction(Lanes4 step) { return step - trunc_small(step); }
#endif

// A phase in cycles moved on by a step below one cycle (a cycle_fraction) and wrapped back into 0..1.
inline float advance_cycle(float phase, float step) {
  phase += step;
  return phase >= 1.0f ? phase - 1.0f : phase;
}

}  // namespace quarn::audio::sfx
