// Curves from the console memory's curve table, converted to floats for the voice's envelopes and slide.
#include <cstring>

#include "../sfx_engines.h"
#include "quarn/console_memory.h"

namespace quarn::audio {

float sample_curve(const float* points, float x) {
  float p = x * 127.0f;
  int i = static_cast<int>(p);
  int j = std::min(i, 126) + 1;
  return points[i] + (points[j] - points[i]) * (p - static_cast<float>(i));
}

void load_voice_curves(SfxVoice& v, const uint8_t* console_memory) {
  for (size_t k = 0; k < kCurveSlots; ++k) {
    const uint8_t n = v.definition.bytes[kDefCurveBytes[k]];
    v.curve_numbers[k] = n;
    if (n == 0) continue;  // slot unused: its old points are never read
    const uint8_t* src = console_memory + QUARN_SFX_CURVES_OFFSET + static_cast<size_t>(n) * kCurvePoints;
    for (size_t i = 0; i < kCurvePoints; ++i) v.curves[k][i] = static_cast<float>(src[i]) / 255.0f;
  }
}

namespace sfx {

float shape(const SfxVoice& v, size_t slot, float x) {
  x = std::clamp(x, 0.0f, 1.0f);
  if (std::isnan(x)) x = 0.0f;
  if (v.curve_numbers[slot] == 0) return x;
  return sample_curve(v.curves[slot].data(), x);
}

}  // namespace sfx
}  // namespace quarn::audio
