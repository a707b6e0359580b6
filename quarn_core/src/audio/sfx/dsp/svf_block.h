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

// The state-variable filter's divisor as a factor: 1 / ((k + g) g + 1).
inline float svf_scale(float g, float k) { return 1.0f / ((k + g) * g + 1.0f); }

// One sample of the state-variable filter, `scale` from svf_scale(g, k); returns the output asked for.
inline float svf_step(float& i1, float& i2, float x, float g, float k, float scale, SvfOutput output) {
  const float band = ((x - i2) * g + i1) * scale;
  const float low = g * band + i2;
  i1 = 2.0f * band - i1;
  i2 = 2.0f * low - i2;
  switch (output) {
    case SvfOutput::kBand: return band;
    case SvfOutput::kLow: return low;
    default: return x - k * band - low;
  }
}

// The one-pole highpass's divisor 1 + g as a factor.
inline float one_pole_scale(float g) { return 1.0f / (1.0f + g); }

// One sample of the one-pole highpass, y = (y_prev + x - x_prev) / (1 + g), with its input and output memory.
inline float one_pole_highpass(float& in, float& out, float x, float scale) {
  const float y = (out + x - in) * scale;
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
