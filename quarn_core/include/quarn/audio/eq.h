// The ten-band master equaliser's state and its per-block and per-frame steps.
#pragma once

#include <array>
#include <cstdint>

#include "quarn/audio/mix_settings.h"

namespace quarn::audio {

struct Biquad {
  float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
  float z1 = 0.0f, z2 = 0.0f;
};

struct EqState {
  std::array<float, 10> bands_db{};
  std::array<Biquad, 10> left{};
  std::array<Biquad, 10> right{};
  float rate = 44100.0f;
};

EqState new_eq_state(float output_rate);

// Picks this block's equaliser (override record, else the project's settings) and prepares its bands.
// Returns whether it filters this block.
bool begin_eq_block(EqState& eq, float output_rate, const uint8_t* console_memory, const MixSettings& mix);

// Filters one stereo frame in place.
void eq_filter_frame(EqState& eq, float& left, float& right);

// Whether filtering a frame would change nothing: every band is left out (flat, or at or above half the
// rate) and every band's state has decayed to zero.
bool eq_idle(const EqState& eq);

}  // namespace quarn::audio
