// The 128-byte sound-effect definition and the 64-byte voice parameter block, kept as raw little-endian
// bytes because they are a stored format (bank files, console-memory tables, channel records).
#pragma once

#include "quarn/console_memory.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quarn::audio {

inline constexpr size_t kSfxDefinitionSize = 128;
inline constexpr size_t kSfxParamsSize = 64;

// Byte offsets inside a definition.
inline constexpr size_t kDefEngine = 0x00;
inline constexpr size_t kDefAmpCurve = 0x02;
inline constexpr size_t kDefPitchCurve = 0x03;
inline constexpr size_t kDefWavetableIndex = 0x05;
inline constexpr size_t kDefFmAlgorithm = 0x06;
inline constexpr size_t kDefFmFeedback = 0x07;
inline constexpr size_t kDefOperators = 0x08;
inline constexpr size_t kFmOperatorSize = 12;
inline constexpr size_t kDefDrumKind = 0x08;
inline constexpr size_t kDefDrumToneLevel = 0x0A;
inline constexpr size_t kDefDrumToneDecay = 0x0B;
inline constexpr size_t kDefDrumFreqStart = 0x0C;
inline constexpr size_t kDefDrumFreqEnd = 0x0E;
inline constexpr size_t kDefDrumPitchDecay = 0x10;
inline constexpr size_t kDefDrumClickLevel = 0x12;
inline constexpr size_t kDefDrumClickDecay = 0x13;
inline constexpr size_t kDefDrumNoiseLevel = 0x16;
inline constexpr size_t kDefDrumNoiseDecay = 0x17;
inline constexpr size_t kDefDrumFilterCutoff = 0x19;
inline constexpr size_t kDefDrumFilterResonance = 0x1A;
inline constexpr size_t kDefDrumDrive = 0x1B;
inline constexpr size_t kDefDrumTransient = 0x1C;
inline constexpr size_t kDefDrumTilt = 0x1D;
inline constexpr size_t kDefDrumOsc2Mix = 0x1E;
inline constexpr size_t kDefDrumOsc2Ratio = 0x1F;
inline constexpr size_t kDefDrumMetalMix = 0x21;

// Byte offsets inside an FM operator record.
inline constexpr size_t kOpAttack = 0;
inline constexpr size_t kOpDecay = 1;
inline constexpr size_t kOpSustain = 2;
inline constexpr size_t kOpRelease = 3;
inline constexpr size_t kOpLevel = 4;
inline constexpr size_t kOpRatio = 5;
inline constexpr size_t kOpDetune = 6;
inline constexpr size_t kOpFeedback = 7;
inline constexpr size_t kOpWaveform = 8;
inline constexpr size_t kOpEnvCurve = 10;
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
inline constexpr size_t kParamDuty = 0x0C;
inline constexpr size_t kParamDutySweep = 0x0D;
inline constexpr size_t kParamAttack = 0x0E;
inline constexpr size_t kParamSustain = 0x0F;
inline constexpr size_t kParamDecay = 0x10;
inline constexpr size_t kParamPunch = 0x11;
inline constexpr size_t kParamLowpass = 0x12;
inline constexpr size_t kParamLowpassSweep = 0x13;
inline constexpr size_t kParamResonance = 0x14;
inline constexpr size_t kParamHighpass = 0x15;
inline constexpr size_t kParamHighpassSweep = 0x16;
inline constexpr size_t kParamVibratoDepth = 0x17;
inline constexpr size_t kParamVibratoSpeed = 0x18;
inline constexpr size_t kParamVibratoDelay = 0x19;
inline constexpr size_t kParamArpSpeed = 0x1A;
inline constexpr size_t kParamArpStep = 0x1B;
inline constexpr size_t kParamPhaserOffset = 0x1C;
inline constexpr size_t kParamPhaserSweep = 0x1D;
inline constexpr size_t kParamRepeatSpeed = 0x1E;

// Fields that a sound-effect channel record adds after the parameter bytes.
inline constexpr size_t kChannelDefinition = 0x1F;
inline constexpr size_t kChannelPitchRatio = 0x20;
inline constexpr size_t kChannelSource = 0x24;
inline constexpr size_t kChannelSequence = 0x3F;

inline constexpr uint8_t kSfxrEngine = 0;
inline constexpr uint8_t kWavetableEngine = 1;
inline constexpr uint8_t kFmEngine = 2;
inline constexpr uint8_t kDrumEngine = 3;

// The six curve numbers a voice loads: amplitude, pitch, and each FM operator's envelope.
inline constexpr std::array<size_t, 6> kDefCurveBytes = {0x02, 0x03, 0x12, 0x1E, 0x2A, 0x36};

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

// A drum definition whose parameter block names no model plays as model 7 (bank loading and PlaySfx agree).
inline void fix_drum_model(SfxDefinition& d) {
  if (d.engine() == kDrumEngine && d.params_model() == 0) d.set_params_model(7);
}

// Samples of a loaded curve (128 floats) at x in 0..1, linearly interpolated.
float sample_curve(const float* points, float x);

// Frequency in Hz of a 0..2000 sfxr frequency value.
float sfxr_frequency(float p);

// Re-pitches a definition copy by the ratio r before a note starts.
void transpose_sfx_definition(SfxDefinition& d, float r);

}  // namespace quarn::audio
