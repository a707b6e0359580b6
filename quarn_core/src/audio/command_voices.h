// The two voices that the PlaySfx and PlayPcm commands play, as the master mix steps them.
#pragma once

#include "quarn/audio/engine.h"

namespace quarn::audio {

// Once per block: starts a newly triggered command voice, or lets a sounding one that was told model 0 take
// the definition's own model and fade (or end at once when that is 0 too).
void step_command_voice(SfxVoice& v);

// Once per block: the command PCM voice's step and fade for the output rate.
void prepare_command_pcm(CommandPcmVoice& v, float output_rate);

// One frame of the command PCM voice, already at the centre pan's gain; 0 when it is silent.
float command_pcm_sample(CommandPcmVoice& v);

}  // namespace quarn::audio
