// The master mix: every source through the four buses, equaliser, master gain, rings, limiter and clamp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "quarn/audio/engine.h"

namespace quarn::audio {

struct PanGains {
  float left;
  float right;
};

// Both gains of the centre entry (128) of the pan table.
inline constexpr float kCentreGain = 0.70710677f;

// 256 equal-power entries; 0 is full left, 128 centre, 255 full right, both ends exact.
const std::array<PanGains, 256>& pan_table();

// One channel's sources of one frame, before the buses.
struct BusInputs {
  float music = 0.0f;        // the tracker's output
  float pcm = 0.0f;          // the PCM channel voices
  float synth = 0.0f;        // tracker-voiced instruments on other engines
  float drum = 0.0f;         // tracker-voiced instruments on the drum engine
  float sfx = 0.0f;          // the sound-effect channel voices
  float command = 0.0f;      // the command voice
  float command_pcm = 0.0f;  // the command PCM voice
};

// The four buses (pcm, synth, drum with its saturator, sfx with its saturator) summed with their gains.
// `mute` silences the PCM channels, `music_gain` scales the tracker and its instruments, `sfx_gain` the
// sound-effect channels.
float mix_buses(const MixSettings& mix, const BusInputs& in, float mute, float music_gain, float sfx_gain);

// The soft limiter above 0.75 (when on) followed by the clamp to [-1, 1]; non-finite input gives 0.
float limit_and_clamp(float x, bool limiter_enabled);

// Fills `sample_count` interleaved samples of `channel_count` channels. `write_base` is where the status and
// scope records are written (the current memory base cell); `frames_in_block` goes into the scope header.
void render_mix(AudioEngineState& state, float* out, size_t sample_count, size_t channel_count,
                uint8_t* write_base, const CallbackGains& gains, uint32_t frames_in_block);

}  // namespace quarn::audio
