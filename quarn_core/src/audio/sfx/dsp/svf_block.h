// The trapezoidal state-variable filter (integrator states i1, i2; coefficient g, damping k) run four
// samples at a time: with g and k fixed the filter is a linear system, so four outputs and the state four
// samples on are fixed combinations of the state and the four inputs. Private to the synthesiser.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarn::audio::sfx {

enum class SvfOutput { kBand, kLow, kHigh };

// One sample the plain way; returns the output asked for.
inline float svf_step(float& i1, float& i2, float x, float g, float k, SvfOutput output) {
  const float band = ((x - i2) * g + i1) / ((k + g) * g + 1.0f);
  const float low = g * band + i2;
  i1 = 2.0f * band - i1;
  i2 = 2.0f * low - i2;
  switch (output) {
    case SvfOutput::kBand: return band;
    case SvfOutput::kLow: return low;
    default: return x - k * band - low;
  }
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
