// The frame of a sound-effect voice that the engine relies on: fresh state, note start, release and the
// release fade. The synthesis engines plug into render_sfx_voice; until they do, a voice sounds silent.
#include "quarn/audio/sfx_voice.h"

namespace quarn::audio {

SfxVoice fresh_sfx_voice(uint32_t noise_seed) {
  SfxVoice v;
  v.noise_seed = noise_seed;
  return v;
}

void release_sfx_voice(SfxVoice& v) {
  v.releasing = 1;
  v.release_gain = 1.0f;
  uint8_t ms = v.definition.release_ms();
  v.release_time = ms == 0 ? 0.005f : ms / 1000.0f;
}

void release_voice_pool(std::vector<SfxVoice>& pool) {
  for (SfxVoice& v : pool)
    if (v.stage != kStageFinished && !v.releasing) release_sfx_voice(v);
}

void start_sfx_voice(SfxVoice& v, const SfxVoiceParams& params, const SfxDefinition& definition) {
  v.trigger_seen = params[kParamTrigger];
  v.params = params;
  v.definition = definition;
  v.note_time = 0.0f;
  bool was_finished = v.stage == kStageFinished;
  v.stage = 0;
  v.env_start = was_finished ? 0.0f : v.env_level * v.release_gain;
  v.releasing = 0;
  v.release_gain = 1.0f;
  v.pitch_ratio = 1.0f;
  v.last_trigger = static_cast<uint8_t>(params[kParamTrigger] - 1);
}

float render_sfx_voice(SfxVoice& v, const uint8_t* /*console_memory*/, float dt, float /*output_rate*/) {
  if (!sfx_voice_active(v)) return 0.0f;
  if (v.params[kParamTrigger] != v.last_trigger) v.last_trigger = v.params[kParamTrigger];
  float out = 0.0f;  // the engines' sample goes here
  if (v.releasing) {
    out *= v.release_gain;
    v.release_gain -= dt / v.release_time;
    if (v.release_gain <= 0.0f) {
      v.params[kParamModel] = 0;
      v.stage = kStageFinished;
      v.releasing = 0;
      v.release_gain = 1.0f;
      v.release_time = 0.005f;
    }
  }
  return out;
}

}  // namespace quarn::audio
