// Loading the curves and wavetables of the voices from the console memory: on a note's first sample, and
// again once per block for every voice that sounds, so a table the game rewrites is heard at once.
#include "voice_tables.h"

namespace quarn::audio {

namespace {

void refresh_voice(SfxVoice& v, const uint8_t* console_memory) {
  if (sfx_voice_active(v)) load_voice_tables(v, console_memory);
}

}  // namespace

void load_voice_tables(SfxVoice& v, const uint8_t* console_memory) {
  load_voice_curves(v, console_memory);
  if (plays_wavetable(v.definition, v.params[kParamModel]))
    load_voice_wavetable(v, console_memory, v.definition.bytes[kDefWavetableIndex]);
}

void refresh_voice_tables(AudioEngineState& state, const uint8_t* console_memory) {
  SfxChannelMap& map = state.sfx_channels;
  for (uint8_t n : map.channel_voice) refresh_voice(map.voices[n], console_memory);
  for (uint8_t k = 0; k < map.released_count; ++k) refresh_voice(map.voices[map.released[k]], console_memory);
  for (SfxVoice& v : state.tracker_voices) refresh_voice(v, console_memory);
  refresh_voice(state.command_voice, console_memory);
}

}  // namespace quarn::audio
