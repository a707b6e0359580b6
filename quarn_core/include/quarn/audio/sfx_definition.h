// The 128-byte sound-effect definition and the 64-byte voice parameter block, kept as raw little-endian
// bytes because they are a stored format (bank files, console-memory tables, channel records).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarn::audio {

inline constexpr size_t kSfxDefinitionSize = 128;
inline constexpr size_t kSfxParamsSize = 64;

// Byte offsets inside a definition.
inline constexpr size_t kDefEngine = 0x00;
inline constexpr size_t kDefDrumFreqStart = 0x0C;
inline constexpr size_t kDefDrumFreqEnd = 0x0E;
inline constexpr size_t kDefParams = 0x38;
inline constexpr size_t kDefReleaseMs = 0x78;

// Byte offsets inside a parameter block.
inline constexpr size_t kParamTrigger = 0x00;
inline constexpr size_t kParamModel = 0x01;
inline constexpr size_t kParamVolume = 0x02;
inline constexpr size_t kParamPan = 0x03;
inline constexpr size_t kParamFreq = 0x04;
inline constexpr size_t kParamFreqLimit = 0x06;
inline constexpr size_t kParamSlide = 0x08;
inline constexpr size_t kParamSlideAccel = 0x0A;

inline constexpr uint8_t kDrumEngine = 3;

using SfxVoiceParams = std::array<uint8_t, kSfxParamsSize>;

struct SfxDefinition {
  std::array<uint8_t, kSfxDefinitionSize> bytes{};

  uint8_t engine() const { return bytes[kDefEngine]; }
  uint8_t release_ms() const { return bytes[kDefReleaseMs]; }
  uint8_t params_model() const { return bytes[kDefParams + kParamModel]; }
  void set_params_model(uint8_t m) { bytes[kDefParams + kParamModel] = m; }
  SfxVoiceParams params() const {
    SfxVoiceParams p;
    std::memcpy(p.data(), bytes.data() + kDefParams, kSfxParamsSize);
    return p;
  }
};

inline uint16_t read_u16le(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline void write_u16le(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// A drum definition whose parameter block names no model plays as model 7 (bank loading and PlaySfx agree).
inline void fix_drum_model(SfxDefinition& d) {
  if (d.engine() == kDrumEngine && d.params_model() == 0) d.set_params_model(7);
}

// Frequency in Hz of a 0..2000 sfxr frequency value.
float sfxr_frequency(float p);

// Re-pitches a definition copy by the ratio r before a note starts.
void transpose_sfx_definition(SfxDefinition& d, float r);

}  // namespace quarn::audio
