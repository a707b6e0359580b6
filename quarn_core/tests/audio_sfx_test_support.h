// Shared fixtures of the synthesiser tests: definitions and parameter blocks built field by field, tables
// placed in a console memory, and voices stepped sample by sample.
#pragma once

#include <cstring>
#include <vector>

#include "audio_test_support.h"
#include "quarn/audio/sfx_voice.h"
#include "quarn/console_memory.h"

namespace sfx_test {

using namespace quarn::audio;

constexpr float kRate = 48000.0f;
constexpr float kDt = 1.0f / kRate;

inline void put16(uint8_t* p, int v) { quarn_store_u16le(p, static_cast<uint16_t>(v)); }

// A definition of `engine` whose embedded parameter block plays `model` at `freq`, full volume, centred.
struct Def {
  SfxDefinition d;
  explicit Def(uint8_t engine, uint8_t model = 1, int freq = 440) {
    d.bytes[kDefEngine] = engine;
    p(kParamModel) = model;
    p(kParamVolume) = 255;
    p(kParamPan) = 128;
    put16(&p(kParamFreq), freq);
  }
  uint8_t& p(size_t off) { return d.bytes[kDefParams + off]; }
  uint8_t& b(size_t off) { return d.bytes[off]; }
  uint8_t& op(size_t k, size_t off) { return d.bytes[kDefOperators + kFmOperatorSize * k + off]; }
  SfxVoiceParams params(uint8_t trigger = 1) const {
    SfxVoiceParams block = d.params();
    block[kParamTrigger] = trigger;
    return block;
  }
};

inline void put_definition(audio_test::ConsoleMemory& m, uint8_t n, const SfxDefinition& d) {
  std::memcpy(m.base() + QUARN_SFX_DEFINITIONS_OFFSET + kSfxDefinitionSize * n, d.bytes.data(), kSfxDefinitionSize);
}
inline void put_wavetable(audio_test::ConsoleMemory& m, uint8_t n, const std::vector<uint8_t>& bytes) {
  std::memcpy(m.base() + QUARN_SFX_WAVETABLES_OFFSET + 256 * n, bytes.data(), 256);
}
inline void put_curve(audio_test::ConsoleMemory& m, uint8_t n, const std::vector<uint8_t>& points) {
  std::memcpy(m.base() + QUARN_SFX_CURVES_OFFSET + 128 * n, points.data(), 128);
}

// A voice started on `def` with its own parameter block.
inline SfxVoice started(const Def& def, uint32_t seed = 12345) {
  SfxVoice v = fresh_sfx_voice(seed);
  start_sfx_voice(v, def.params(), def.d);
  return v;
}

inline std::vector<float> run(SfxVoice& v, const uint8_t* mem, size_t n) {
  std::vector<float> out(n);
  for (float& x : out) x = render_sfx_voice(v, mem, kDt, kRate);
  return out;
}

}  // namespace sfx_test
