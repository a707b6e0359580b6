// One voice of the sound-effect synthesiser, as far as the engine frame (commands, pools, mix) uses it.
// The synthesis engines add their own state to this record.
#pragma once

#include <cstdint>
#include <vector>

#include "quarn/audio/sfx_definition.h"

namespace quarn::audio {

inline constexpr uint8_t kStageFinished = 3;

struct SfxVoice {
  SfxDefinition definition;
  SfxVoiceParams params{};
  uint32_t noise_seed = 0;
  float note_time = 0.0f;
  float env_level = 0.0f;
  float env_start = 0.0f;
  float frequency = 0.0f;
  float base_frequency = 0.0f;
  float pitch_ratio = 1.0f;
  float trill_ratio = 1.0f;
  uint32_t drum_noise_seed = 12345;
  float release_gain = 1.0f;
  float release_time = 0.005f;
  uint8_t trigger_seen = 0;
  uint8_t stage = kStageFinished;
  uint8_t last_trigger = 0;
  uint8_t releasing = 0;
};

// A voice in its fresh state with the given noise seed.
SfxVoice fresh_sfx_voice(uint32_t noise_seed);

inline bool sfx_voice_active(const SfxVoice& v) {
  return v.params[kParamModel] != 0 && v.stage != kStageFinished;
}

// Starts the release fade of a sounding voice, with the definition's release length (5 ms when 0).
void release_sfx_voice(SfxVoice& v);

// Releases every voice of a pool that still sounds and is not releasing yet.
void release_voice_pool(std::vector<SfxVoice>& pool);

// Starts a note from a parameter block and a definition copy.
void start_sfx_voice(SfxVoice& v, const SfxVoiceParams& params, const SfxDefinition& definition);

// One output sample of an active voice; dt = 1 / output rate.
float render_sfx_voice(SfxVoice& v, const uint8_t* console_memory, float dt, float output_rate);

}  // namespace quarn::audio
