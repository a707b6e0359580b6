// The tables the voices read from the console memory, which the game may rewrite while a note sounds.
#pragma once

#include "quarn/audio/engine.h"

namespace quarn::audio {

// Reloads the curves and wavetables of every active voice, once per block: the 16 mapped sound-effect
// channel voices, the voices on the release list, the tracker-voiced instruments and the command voice.
void refresh_voice_tables(AudioEngineState& state, const uint8_t* console_memory);

}  // namespace quarn::audio
