/*
 * Pure arithmetic for the frame loop. Elapsed seconds become integer units. advance_ticks splits
 * them into ticks to run now, ticks still owed, and a leftover carry kept in TickState.
 * pacing_sleep_ns turns the rest of a tick into a sleep. record_frame folds each frame into a
 * window that yields the rates.
 */
#include "tick_pacing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quarn {

namespace {

uint64_t saturating_add(uint64_t a, uint64_t b) {
  uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<uint64_t>::max() : sum;
}

// round() to an unsigned 64-bit count: NaN and negatives give 0, values past the range the maximum.
uint64_t to_units(double value) {
  double r = std::round(value);
  if (!(r > 0.0)) return 0;
  // 2^64 is the first value past uint64_t, and casting it or anything larger would be undefined.
  if (r >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(r);
}

uint32_t rate_to_u32(double rate) {
  double r = std::round(rate);
  if (!(r > 0.0)) return 0;
  if (r >= 4294967295.0) return 4294967295u;
  return static_cast<uint32_t>(r);
}

}  // namespace

uint64_t elapsed_units(double seconds, uint64_t carry) {
  return saturating_add(to_units(seconds * kUnitsPerSecond), carry);
}

uint64_t pacing_sleep_ns(const TickState& state, double elapsed) {
  if (state.pending != 0) return 0;
  uint64_t e = elapsed_units(elapsed, state.carry);
  if (e >= kTickUnits) return 0;
  // Rounds up at 120 units per nanosecond: 0.005 s gives 600,000,000 units, leaving 400,000,000,
  // which is a sleep of 3,333,334 ns.
  return (kTickUnits - e + 119) / 120;
}

TickAdvance advance_ticks(TickState& state, double dt) {
  uint64_t x = elapsed_units(dt, state.carry);
  uint64_t owed = uint64_t{state.pending} * kTickUnits;
  // Owed plus new ticks are capped at ten. With nothing pending, a dt of 0.1 s gives 12e9 units,
  // cut to 10e9, so 10 ticks are due, 6 run and 4 stay pending. The time cut away is dropped, not
  // carried.
  uint64_t cap = kMaxOwedTicks * kTickUnits > owed ? kMaxOwedTicks * kTickUnits - owed : 0;
  uint64_t acc = std::min(x, cap);
  state.carry = acc % kTickUnits;
  uint32_t total = state.pending + static_cast<uint32_t>(acc / kTickUnits);
  uint32_t run = std::min(total, kMaxTicksPerFrame);
  state.pending = total - run;
  return {total, run};
}

uint32_t choose_draw_page(uint32_t buffer_mode, uint32_t buffer_ready, uint32_t buffer_locked, uint32_t last_page) {
  if (buffer_mode == 3) {
    for (uint32_t p = 0; p < 3; ++p) {
      if (p != buffer_ready && p != buffer_locked) return p;
    }
    return (last_page + 1) % 3;
  }
  return (last_page + 1) % 2;
}

uint32_t locked_page(uint32_t buffer_mode, uint32_t buffer_ready) {
  return buffer_mode == 3 ? buffer_ready % 3 : buffer_ready % 2;
}

void record_frame(FrameStatsWindow& window, FrameRates& rates, const FrameRecord& frame, double wall_time) {
  window.elapsed += frame.frame_time;
  window.frames += 1;
  window.other_sum += std::max(wall_time - frame.update_time - frame.draw_time, 0.0);
  window.ticks_run += frame.ticks_run;
  window.frames_drawn += frame.drew;
  window.update_sum += frame.update_time;
  window.draw_sum += frame.draw_time;
  if (window.elapsed < 0.1) return;

  double rate = window.frames / window.elapsed;
  rates.fps = rate_to_u32(rate);
  if (rate < 24.0) {
    rates.fps_uncapped = rates.fps;
  } else {
    auto share = [](double sum, uint32_t count) { return count == 0 ? 0.0 : sum / count; };
    // Estimates the rate without the cap by adding the average cost per tick, per drawn frame and
    // of the rest per frame. For example, 1 ms + 2 ms + 1 ms gives 250, and the result is never
    // below the measured rate.
    double cost = share(window.update_sum, window.ticks_run) + share(window.draw_sum, window.frames_drawn) +
                  share(window.other_sum, window.frames);
    rates.fps_uncapped = cost < 0.000001 ? rates.fps : rate_to_u32(std::max(rate, 1.0 / cost));
  }
  window = FrameStatsWindow{};
}

}  // namespace quarn
