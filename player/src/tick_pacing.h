// Fixed-step pacing of the frame loop: 120 update ticks per second counted in an exact integer accumulator,
// at most six ticks in one frame and at most ten owed, the double/triple-buffer page choice and the frame
// statistics. Pure functions over explicit times, so the loop's arithmetic is testable without a clock.
#pragma once

#include <cstdint>

namespace quarn {

// One tick is kTickUnits units; one second is 120 ticks; one nanosecond is 120 units.
inline constexpr uint64_t kTickUnits = 1'000'000'000;
inline constexpr double kUnitsPerSecond = 120'000'000'000.0;
inline constexpr uint32_t kMaxTicksPerFrame = 6;
inline constexpr uint64_t kMaxOwedTicks = 10;
inline constexpr double kMaxFrameTime = 0.083333333;
inline constexpr float kTickStep = 1.0f / 120.0f;

struct TickState {
  uint64_t carry = 0;    // the part of a tick not yet run, in tick units
  uint32_t pending = 0;  // ticks owed but not yet run
};

// round(seconds x 120e9) as an unsigned count saturating at both ends (NaN and negatives give 0), plus the
// carry, saturating.
uint64_t elapsed_units(double seconds, uint64_t carry);

// How long the loop sleeps before a frame: only when no ticks are pending and less than one tick has passed
// since the previous frame started; the rest of that tick, rounded up to whole nanoseconds.
uint64_t pacing_sleep_ns(const TickState& state, double elapsed);

struct TickAdvance {
  uint32_t total = 0;  // ticks due this frame (pending before plus new)
  uint32_t run = 0;    // ticks this frame runs
};

// Adds a frame's time step to the accumulator and takes the frame's ticks out of it.
TickAdvance advance_ticks(TickState& state, double dt);

// The page the next draw goes to. Mode 3 takes a page that is neither the last drawn nor the presented one;
// every other mode alternates between pages 0 and 1.
uint32_t choose_draw_page(uint32_t buffer_mode, uint32_t buffer_ready, uint32_t buffer_locked, uint32_t last_page);

// The page presented after a frame: the last drawn one, kept inside the mode's page count.
uint32_t locked_page(uint32_t buffer_mode, uint32_t buffer_ready);

struct FrameRecord {
  uint32_t ticks_run = 0;
  uint32_t drew = 0;
  double update_time = 0;
  double draw_time = 0;
  double frame_time = 0;  // min(dt, kMaxFrameTime)
};

struct FrameStatsWindow {
  double elapsed = 0;
  double update_sum = 0;
  double draw_sum = 0;
  double other_sum = 0;
  uint32_t frames = 0;
  uint32_t ticks_run = 0;
  uint32_t frames_drawn = 0;
};

struct FrameRates {
  uint32_t fps = 0;
  uint32_t fps_uncapped = 0;
};

// Adds one frame (its record and its whole wall time) to the window; once the window spans 0.1 s the rates
// are recomputed and the window starts again. The rates stay as they were otherwise.
void record_frame(FrameStatsWindow& window, FrameRates& rates, const FrameRecord& frame, double wall_time);

}  // namespace quarn
