/*
 * Turns a PAL and an NTSC timing row into the game clock's tick rate, names and nominal rates, and
 * converts tick counts into 50-per-second playing time. Any standard other than kNtsc reads the
 * PAL row.
 */
#include "game_clock.h"

#include <cmath>

namespace szorbix {
namespace {

struct RateRow {
  double colour_clocks_per_line;
  int32_t lines_per_frame;
  const char* name;
  int32_t nominal_hz;
};

constexpr double kPalColourClock = 3546895.0;
constexpr RateRow kRates[2] = {
    {227.0, 313, "PAL", 50},
    {227.5, 263, "NTSC", 60},
};

const RateRow& rate_row(int standard) { return kRates[standard == kNtsc ? 1 : 0]; }

}  // namespace

double tick_rate(int standard) {
  const RateRow& row = rate_row(standard);
  // PAL gives 3546895 / (227 × 313) ≈ 49.92 ticks a second.
  return kPalColourClock / (row.colour_clocks_per_line * row.lines_per_frame);
}

const char* video_standard_name(int standard) { return rate_row(standard).name; }

int video_standard_hz(int standard) { return rate_row(standard).nominal_hz; }

uint32_t playing_time(uint32_t ticks, int standard) {
  constexpr double kClockTicksPerSecond = 50.0;
  // For example, 5928 NTSC ticks × 50 / 59.2804 rounds to 5000, which is 100 seconds.
  return uint32_t(std::llround(double(ticks) * kClockTicksPerSecond / tick_rate(standard)));
}

const char* video_mode_label(int standard) {
  return standard == kNtsc ? "VIDEO NTSC 60HZ" : "VIDEO PAL 50HZ";
}

}  // namespace szorbix
