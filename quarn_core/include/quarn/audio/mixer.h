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

// 256 equal-power entries; 0 is full left, 128 centre, 255 full right, both ends exact.
const std::array<PanGains, 256>& pan_table();

// The soft limiter above 0.75 (when on) followed by the clamp to [-1, 1]; non-finite input gives 0.
float limit_and_clamp(float x, bool limiter_enabled);

// Fills `sample_count` interleaved samples of `channel_count` channels. `write_base` is where the status and
// scope records are written (the current memory base cell); `frames_in_block` goes into the scope header.
void render_mix(AudioEngineState& state, float* out, size_t sample_count, size_t channel_count,
                uint8_t* write_base, const CallbackGains& gains, uint32_t frames_in_block);

}  // namespace quarn::audio
