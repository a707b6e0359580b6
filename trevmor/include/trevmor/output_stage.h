// The channel output stage: the per-tick values the mixer reads, and its two tables.
#pragma once

#include <array>
#include <cstdint>

#include "trevmor/player_state.h"
#include "trevmor/song.h"

namespace trevmor {

struct PanGains {
  float left;
  float right;
};

// Pan 0..255 to (left, right): equal power, 0 full left, 128 centre, 255 full right.
const std::array<PanGains, 256>& pan_law();

// Turns every channel's state into what the mixer reads, at the end of each tick.
void output_stage(const Song& song, PlayerState& player);

// One envelope state of a channel (tick, value).
struct EnvelopeState {
  uint32_t tick = 0;
  float value = 0.0f;
};

// One evaluation of an envelope: the default when it is missing or off; holds at the sustain point while
// `sustain_active`; otherwise advances one tick.
float envelope_step(EnvelopeState& state, const Envelope* envelope, bool sustain_active, float default_value);

}  // namespace trevmor
