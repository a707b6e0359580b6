// The game's own clock: ticks at the rate of an Amiga PAL or NTSC display, run inside the host's
// 1/120 s updates.
#pragma once

#include <cstdint>

namespace szorbix {

enum VideoStandard : uint8_t { kPal = 0, kNtsc = 1 };

// A host hitch of more than this many game periods is dropped, not caught up.
inline constexpr int kMaxTicksPerUpdate = 8;

// Both rows use the PAL colour clock: 49.9204 ticks per second for PAL, 59.2804 for NTSC.
double tick_rate(int standard);
const char* video_standard_name(int standard);
int video_standard_hz(int standard);
const char* video_mode_label(int standard);

// Playing times are kept and shown in ticks of 50 a second, whatever the standard: `ticks` game ticks of
// `standard` as that real time.
uint32_t playing_time(uint32_t ticks, int standard);

// Adds dt to the accumulator and runs every whole game period it holds, at most kMaxTicksPerUpdate.
// The standard is asked again before every tick, so a switch inside a call takes effect at the next
// tick. After the last allowed tick the remainder is dropped. Returns the ticks run.
template <typename StandardFn, typename TickFn>
int run_game_ticks(float& accumulator, float dt, StandardFn&& standard, TickFn&& tick) {
  accumulator += dt;
  for (int n = 0; n < kMaxTicksPerUpdate; ++n) {
    const float period = static_cast<float>(1.0 / tick_rate(standard()));
    if (period > accumulator) return n;
    tick();
    accumulator -= period;
  }
  accumulator = 0.0f;
  return kMaxTicksPerUpdate;
}

}  // namespace szorbix
