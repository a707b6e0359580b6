// The voices of the PlaySfx and PlayPcm commands: started, faded and ended by the master mix.
#include "command_voices.h"

#include <algorithm>
#include <cmath>

#include "quarn/audio/mixer.h"

namespace quarn::audio {

void step_command_voice(SfxVoice& v) {
  // A changed trigger byte means play_sfx has re-armed the voice. The restart is given copies of
  // the parameters and the definition, not fields of v, which it also receives.
  if (v.params[kParamTrigger] != v.trigger_seen) {
    SfxVoiceParams params = v.params;
    SfxDefinition definition = v.definition;
    start_sfx_voice(v, params, definition);
  } else if (v.stage != kStageFinished && !v.releasing && v.params[kParamModel] == 0) {
    uint8_t model = v.definition.params_model();
    v.params[kParamModel] = model;
    if (model != 0) release_sfx_voice(v);
    else end_sfx_voice(v);
  }
}

float command_pcm_sample(CommandPcmVoice& v) {
  if (!v.active) return 0.0f;
  uint64_t length = v.frame_count;
  if (length == 0 || !v.buffer) {
    v.active = false;
    return 0.0f;
  }
  double len = static_cast<double>(length);
  if (v.position >= len) {
    if (!v.loop) {
      v.active = false;
      return 0.0f;
    }
    // Looping wraps the position into the buffer. For example, length 4 and position 5.5 give 1.5.
    v.position = std::fmod(v.position, len);
    if (v.position < 0.0) v.position += len;
  }
  uint64_t i = v.position > 0.0 ? static_cast<uint64_t>(v.position) : 0;
  // The interpolation partner wraps to frame 0 when looping and stays on the last frame when not.
  // Example: length 4, i = 3, loop on gives next = 0.
  uint64_t next = i + 1 < length ? i + 1 : (v.loop ? 0 : i);
  double before = v.position;
  v.position += v.step;
  // The frame uses the gain from before this frame's fade step; the voice ends once the gain
  // reaches 0.
  float g = v.gain;
  if (v.releasing) {
    v.gain -= v.fade_step;
    if (v.gain <= 0.0f) {
      v.gain = 0.0f;
      v.active = false;
    }
  }
  const float* d = v.buffer->data();
  float frac = static_cast<float>(before - static_cast<double>(i));
  float s = (d[i] + frac * (d[next] - d[i])) * g * (static_cast<float>(v.volume) / 255.0f) * kCentreGain;
  // A non-finite result is output as silence.
  return std::isfinite(s) ? s : 0.0f;
}

void prepare_command_pcm(CommandPcmVoice& v, float output_rate) {
  if (!v.active) return;
  // Source frames per output frame, with both rates at least 1. For example, 22050 / 44100 gives a
  // step of 0.5.
  v.step = std::max(static_cast<double>(v.source_rate), 1.0) / std::max(static_cast<double>(output_rate), 1.0);
  // Sets the fade to run from gain 1 to 0 in 5 ms, for example about 220 frames at 44100 Hz.
  v.fade_step = 1.0f / (std::max(output_rate, 1.0f) * 0.005f);
}

}  // namespace quarn::audio
