// The synthesiser's two filter steps, each written once for every path that runs it: the trapezoidal
// state-variable filter (integrator states i1, i2; coefficient g, damping k), also run four samples at a
// time (with g and k fixed the filter is a linear system, so four outputs and the state four samples on are
// fixed combinations of the state and the four inputs), and the one-pole highpass. Private to the
// synthesiser.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarn::audio::sfx {

enum class SvfOutput { kBand, kLow, kHigh };

// One step of the state-variable filter as a linear map of its state and input, worked out from its
// equations: band = ((x - i2) g + i1) / ((k + g) g + 1); low = g band + i2; high = x - k band - low;
// i1 := 2 band - i1; i2 := 2 low - i2. Every path that runs the filter takes its coefficients from here: one
// sample at a time (svf_step), and four at a time (SvfBlock, from the same map in double precision).
template <typename T>
struct SvfStep {
  T a[2][2];  // the new state (i1, i2) from the old
  T b[2];     // ... and from the input
  T c[2];     // the output from the old state
  T d;        // ... and from the input
};

template <typename T>
[[gnu::always_inline]] inline SvfStep<T> svf_step_of(T g, T k, SvfOutput output) {
  const T s = T(1) / ((k + g) * g + T(1));
  const T band[3] = {s, -g * s, g * s};  // from i1, i2, x
  const T low[3] = {g * s, T(1) - g * g * s, g * g * s};
  T out[3];
  for (size_t q = 0; q < 3; ++q) {
    switch (output) {
      case SvfOutput::kBand: out[q] = band[q]; break;
      case SvfOutput::kLow: out[q] = low[q]; break;
      default: out[q] = (q == 2 ? T(1) : T(0)) - k * band[q] - low[q]; break;
    }
  }
  return {{{T(2) * band[0] - T(1), T(2) * band[1]}, {T(2) * low[0], T(2) * low[1] - T(1)}},
          {T(2) * band[2], T(2) * low[2]},
          {out[0], out[1]},
          out[2]};
}

// One sample of the filter; returns the output its step was made for. Each new value is two products of
// the state and one of the input, so a sample waits on the one before for a product and two sums.
template <typename T>
inline T svf_step(T& i1, T& i2, T x, const SvfStep<T>& m) {
  const T y = (m.c[0] * i1 + m.c[1] * i2) + m.d * x;
  const T n1 = (m.a[0][0] * i1 + m.a[0][1] * i2) + m.b[0] * x;
  i2 = (m.a[1][0] * i1 + m.a[1][1] * i2) + m.b[1] * x;
  i1 = n1;
  return y;
}

// The one-pole highpass's divisor 1 + g as a factor.
inline float one_pole_scale(float g) { return 1.0f / (1.0f + g); }

// One sample of the one-pole highpass, y = (y_prev + x - x_prev) / (1 + g), with its input and output memory.
template <typename T>
inline T one_pole_highpass(T& in, T& out, T x, T scale) {
  const T y = (out + x - in) * scale;
  in = x;
  out = y;
  return y;
}

#if defined(__SSE2__)

class SvfBlock {
 public:
  SvfBlock(float g, float k, SvfOutput output);

  // Four samples: y[0..3] from x[0..3], the state moved on by four.
  void run4(float& i1, float& i2, const float* x, float* y) const {
    const __m128 s1 = _mm_set1_ps(i1), s2 = _mm_set1_ps(i2);
    __m128 out = _mm_add_ps(_mm_mul_ps(out_state_[0], s1), _mm_mul_ps(out_state_[1], s2));
    __m128 next = _mm_add_ps(_mm_mul_ps(next_state_[0], s1), _mm_mul_ps(next_state_[1], s2));
    for (size_t i = 0; i < 4; ++i) {
      const __m128 xi = _mm_set1_ps(x[i]);
      out = _mm_add_ps(out, _mm_mul_ps(out_input_[i], xi));
      next = _mm_add_ps(next, _mm_mul_ps(next_input_[i], xi));
    }
    _mm_storeu_ps(y, out);
    alignas(16) float st[4];
    _mm_store_ps(st, next);
    i1 = st[0];
    i2 = st[1];
  }

 private:
  __m128 out_state_[2]{}, next_state_[2]{}, out_input_[4]{}, next_input_[4]{};
};

#endif

}  // namespace quarn::audio::sfx
