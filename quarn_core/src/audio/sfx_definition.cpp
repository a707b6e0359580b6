/*
 * Maps stored 16-bit frequency values to sfxr-style frequencies and transposes a definition by a
 * pitch ratio. Drum definitions scale their start and end frequencies. Engine 0 with models 1 to 4
 * maps frequency through sfxr_frequency and back. All other definitions scale frequency, a nonzero
 * limit, slide and slide acceleration linearly.
 */
#include "quarn/audio/sfx_definition.h"

#include <algorithm>
#include <cmath>

namespace quarn::audio {

float sfxr_frequency(float p) {
  // Worked example: p=1000 gives q=0.5, so 352800 / (100 / 0.251) ≈ 885.5; p at or above 2000
  // clamps q to 1.
  float q = std::min(p / 2000.0f, 1.0f);
  return 352800.0f / (100.0f / (q * q + 0.001f));
}

namespace {

// Float to integer by truncation after clamping; NaN gives 0.
template <typename Int>
Int clamp_trunc(float v, float lo, float hi) {
  if (std::isnan(v)) return 0;
  return static_cast<Int>(std::clamp(v, lo, hi));
}

uint16_t sfxr_value_for(uint16_t old, float r) {
  // Inverts sfxr_frequency after scaling by r: old=1000, r=2 gives 0.502 - 0.001 = 0.501, a square
  // root of about 0.708, and so 1415.
  float v = std::sqrt(std::max(0.0f, sfxr_frequency(old) * r * 100.0f / 352800.0f - 0.001f));
  return clamp_trunc<uint16_t>(std::min(v, 1.0f) * 2000.0f, 0.0f, 65535.0f);
}

void scale_u16(uint8_t* p, float r) { quarn_store_u16le(p, clamp_trunc<uint16_t>(quarn_load_u16le(p) * r, 0.0f, 65535.0f)); }

void scale_s16(uint8_t* p, float r) {
  // Read as signed so that a negative slide keeps its sign when scaled.
  int16_t v = static_cast<int16_t>(quarn_load_u16le(p));
  quarn_store_u16le(p, static_cast<uint16_t>(clamp_trunc<int16_t>(v * r, -32768.0f, 32767.0f)));
}

}  // namespace

void transpose_sfx_definition(SfxDefinition& d, float r) {
  // A ratio within float epsilon of 1 returns early, so truncation never changes an untransposed
  // definition.
  if (std::fabs(r - 1.0f) < 1.1920929e-7f) return;
  uint8_t* b = d.bytes.data();
  uint8_t* params = b + kDefParams;
  if (d.engine() == kDrumEngine) {
    scale_u16(b + kDefDrumFreqStart, r);
    scale_u16(b + kDefDrumFreqEnd, r);
    return;
  }
  uint8_t model = d.params_model();
  if (d.engine() == 0 && model >= 1 && model <= 4) {
    quarn_store_u16le(params + kParamFreq, sfxr_value_for(quarn_load_u16le(params + kParamFreq), r));
    // A zero limit is skipped because mapping it would not stay zero: with r=2, sfxr_value_for(0,
    // 2) gives 63.
    if (uint16_t limit = quarn_load_u16le(params + kParamFreqLimit); limit != 0)
      quarn_store_u16le(params + kParamFreqLimit, sfxr_value_for(limit, r));
    return;
  }
  scale_u16(params + kParamFreq, r);
  if (quarn_load_u16le(params + kParamFreqLimit) != 0) scale_u16(params + kParamFreqLimit, r);
  scale_s16(params + kParamSlide, r);
  scale_s16(params + kParamSlideAccel, r);
}

}  // namespace quarn::audio
