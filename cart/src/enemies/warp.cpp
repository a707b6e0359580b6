/*
 * Runs the warp flight between boards. The colour pens, star streaks and exhaust flames are all
 * built at compile time, and warp_init loads the pens into the palette. A start marks the record
 * active and rearms it. After that, warp_update is called once a tick: it moves the stars, rolls
 * for a malfunction, cycles the banner and counts down, returning 1 once the flight is over.
 * warp_flames keeps the per-player flame state that warp_draw_flame paints. A malfunction also
 * picks the arena's look and beast count, and may take its hit points from the players' counts.
 */
#include "warp.h"

#include <algorithm>
#include <array>

#include "blitter_text.h"
#include "game_state.h"
#include "motion_script.h"
#include "pixel_plot.h"
#include "players.h"
#include "qvn.h"
#include "szorbix/sheet_registry.h"
#include "sound.h"
#include "video_mode.h"

namespace szorbix {
namespace {

constexpr int32_t kArenaFirstLook = 26;
constexpr int32_t kArenaDefaultHitPoints = 20;
// Added to a star's speed once every speed_period + 1 ticks until halfway, then subtracted.
constexpr float kAcceleration = 0.1880340576171875f;
constexpr uint32_t kDivisorFloor = 720;
constexpr uint32_t kDivisorStep = 220;
// Before halfway the divisor drops by 220 a tick but is first raised to at least 720, so it
// bottoms out at 500; from halfway on it is fixed at 50000.
constexpr uint32_t kDivisorLate = 50000;
constexpr uint8_t kBannerPeriod = 5;
constexpr uint8_t kBannerColours = 7;
constexpr float kStarBottom = 280.0f;
constexpr uint8_t kMalfunctionColour = 2;

// Malfunction chance: the divisor starts at 40 x this + 16500, by difficulty 0..3.
constexpr uint32_t kDifficultyFactor[4] = {120, 100, 90, 80};

// Flame colours, white-hot under the ship to dark red at the tail: three levels per row.
constexpr uint32_t kWarpPalette[kWarpPaletteRows][3] = {
    {0xF0F0F0, 0xF0C000, 0xF06000}, {0xF0F0D0, 0xF0B000, 0xF05000}, {0xF0E0B0, 0xF0A000, 0xE04000},
    {0xF0D090, 0xE09000, 0xD03000}, {0xF0B070, 0xD08000, 0xC02000}, {0xE09050, 0xC07000, 0xB01000},
    {0xD07030, 0xB06000, 0xA00000}, {0xC05010, 0xA05000, 0x900000}, {0xB03F00, 0x904000, 0x800000},
    {0xA03000, 0x803000, 0x700000}, {0x902000, 0x702000, 0x600000}, {0x801000, 0x701000, 0x600000},
    {0x700000, 0x600000, 0x500000},
};

// index maps a palette row and level to a palette index; colour lists the distinct colours in pen
// order, count of them used.
struct WarpPens {
  uint8_t index[kWarpPaletteRows][4];  // level 0 stays 0
  uint32_t colour[kWarpPaletteRows * 3];
  int count;
};

// Every colour not seen before takes the next pen, in row order.
constexpr WarpPens make_warp_pens() {
  WarpPens p{};
  for (int r = 0; r < kWarpPaletteRows; ++r) {
    for (int l = 0; l < 3; ++l) {
      const uint32_t c = kWarpPalette[r][l];
      int found = -1;
      for (int i = 0; i < p.count; ++i) {
        // A repeated colour reuses its earlier pen: 0x600000 in row 11 takes the pen it got in row
        // 10.
        if (p.colour[i] == c) found = i;
      }
      if (found < 0) {
        found = p.count;
        p.colour[p.count++] = c;
      }
      p.index[r][l + 1] = uint8_t(kWarpPaletteFirst + found);
    }
  }
  return p;
}
constexpr WarpPens kPens = make_warp_pens();
// The 39 table entries hold three repeats, so 36 pens are used.
static_assert(kPens.count == 36, "the warp palette has 36 distinct colours");

// Star streaks by speed 0..11: the head at the bottom, the tail fading upwards.
constexpr int kStreakKinds = 12;
constexpr int kStreakMaxHeight = 10;
constexpr uint8_t kStreakWidth[kStreakKinds] = {2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3};
constexpr uint8_t kStreakHeight[kStreakKinds] = {1, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9, 10};
// Two entries longer than the tallest streak, so the dim lookup two places further from the head
// stays in bounds.
constexpr uint8_t kTail[kStreakMaxHeight + 2] = {63, 62, 61, 15, 60, 14, 59, 13, 13, 13, 13, 13};

struct Streak {
  uint8_t pixels[kStreakMaxHeight][3];  // rows from the top
};

// Row 0 is the top of the tail. With height 3, rows 0..2 take kTail[2], kTail[1] and kTail[0], so
// the head is brightest. Two-pixel streaks put bright left of dim; three-pixel ones put bright
// between two dims.
constexpr std::array<Streak, kStreakKinds> make_streaks() {
  std::array<Streak, kStreakKinds> s{};
  for (int k = 0; k < kStreakKinds; ++k) {
    const int h = kStreakHeight[k];
    for (int row = 0; row < h; ++row) {
      const int from_head = h - 1 - row;
      const uint8_t bright = kTail[from_head];
      const uint8_t dim = kTail[from_head + 2];
      if (kStreakWidth[k] == 2) {
        s[k].pixels[row][0] = bright;
        s[k].pixels[row][1] = dim;
      } else {
        s[k].pixels[row][0] = dim;
        s[k].pixels[row][1] = bright;
        s[k].pixels[row][2] = dim;
      }
    }
  }
  return s;
}
constexpr std::array<Streak, kStreakKinds> kStreaks = make_streaks();

// Exhaust flames by size 0..6: 13 rows of two 16-pixel planes, leftmost pixel in bit 15. Both planes
// make the rim (level 3), plane 0 alone the body (level 2), plane 1 alone the core (level 1).
constexpr int kFlameSizes = 7;
constexpr int kFlameRows = 13;
struct FlameRow {
  uint16_t plane0;
  uint16_t plane1;
};
using FlamePattern = std::array<FlameRow, kFlameRows>;

// Size 0 stays empty. Size s has 2s + 1 rows, and the half-width narrows from top to bottom. For
// size 2: length 5 and top half-width 4, so row 0 gets half (4*5+4)/5 = 4 and row 4 gets (4+4)/5 =
// 1, which leaves only columns 7 and 8.
constexpr std::array<FlamePattern, kFlameSizes> make_flames() {
  std::array<FlamePattern, kFlameSizes> f{};
  for (int size = 1; size < kFlameSizes; ++size) {
    const int length = 2 * size + 1;
    const int top_half_width = 3 + size / 2;
    for (int r = 0; r < length; ++r) {
      const int half = (top_half_width * (length - r) + length - 1) / length;  // rounded up, at least 1
      for (int c = 0; c < 16; ++c) {
        // Always odd: columns 7 and 8 give 1, columns 0 and 15 give 15.
        const int d2 = c * 2 > 15 ? c * 2 - 15 : 15 - c * 2;  // twice the distance from the centre
        if (d2 >= 2 * half) continue;
        const uint16_t bit = uint16_t(1u << (15 - c));
        // The outermost band and the whole last row are rim; the ring beyond half is body; the
        // inside is core.
        if (d2 >= 2 * half - 2 || r == length - 1) {
          f[size][r].plane0 |= bit;
          f[size][r].plane1 |= bit;
        } else if (d2 >= half) {
          f[size][r].plane0 |= bit;
        } else {
          f[size][r].plane1 |= bit;
        }
      }
    }
  }
  return f;
}
constexpr std::array<FlamePattern, kFlameSizes> kFlames = make_flames();

// The banner's seven colour frames on the sheet, 80 x 20 each.
constexpr const sheet::SheetRect* kBannerFrames = sheet::kWarpBanner;
static_assert(std::size(sheet::kWarpBanner) == kBannerColours, "a banner frame for every colour");
constexpr int32_t kBannerX = 122;
constexpr int32_t kBannerY = 133;
constexpr int32_t kFlameY = 259;

// Every roll in this file except the arena's look and beast count comes from the generator's
// second word.
uint16_t draw(GameRandom& rng) { return random_second_word(rng); }

void seed_star(WarpStar& s, GameRandom& rng) {
  // A period of 0..6 means the speed changes every 1..7 ticks; stars start at y -50..229 and x
  // 16..303.
  s.speed_period = uint8_t(draw(rng) % 7);
  s.speed_countdown = s.speed_period;
  s.y = float(int32_t(draw(rng) % 280) - 50);
  s.x = float(16 + draw(rng) % 288);
  s.speed = 0.0f;
}

void step_star(WarpStar& s, GameRandom& rng, uint16_t ticks_left) {
  if (s.speed_countdown == 0) {
    s.speed_countdown = s.speed_period;
    const float a = ticks_left <= kWarpHalfway ? -kAcceleration : kAcceleration;
    // A star never runs backwards: one that would is pushed up by 1.
    s.speed = s.speed + a < 0.0f ? s.speed + a + 1.0f : s.speed + a;
  } else {
    --s.speed_countdown;
  }
  s.y += s.speed;
  if (s.y >= kStarBottom) {
    // A star that passes the bottom comes back above the top at y -100..-1, keeping its speed.
    s.y = float(int32_t(draw(rng) % 100) - 100);
    s.x = float(16 + draw(rng) % 288);
  }
}

// Clearing the flame flags as well stops warp_draw_flame drawing after the flight.
void end_flight(WarpSequence& w) {
  w.active = 0;
  w.flame_on[0] = 0;
  w.flame_on[1] = 0;
}

void start_common(WarpSequence& w, GameRandom& rng, int32_t target, uint8_t no_malfunction) {
  w.active = 1;
  w.malfunction = 0;
  w.no_malfunction = no_malfunction;
  // Counted for warp_take_starts; warp_rearm then resets the timer, flames and stars.
  ++w.starts;
  w.target = target;
  warp_rearm(w, rng);
}

// Bumps the players' counts; the value before the bump (the two players' average) sets the beasts'
// hit points. Null when no count was given.
bool bump_counters(uint16_t* a, uint16_t* b, int32_t& value) {
  if (a == nullptr) return false;
  value = *a;
  ++*a;
  if (b != nullptr) {
    value = (value + *b) / 2;
    ++*b;
  }
  return true;
}

void try_malfunction(WarpSequence& w, GameRandom& rng, uint16_t* counter_a, uint16_t* counter_b) {
  int32_t value = 0;
  // The counts are bumped before the guard, so even a flight that cannot malfunction adds to them.
  const bool counted = bump_counters(counter_a, counter_b, value);
  if (w.no_malfunction) return;
  w.malfunction = 1;
  // The look is 26..30 and there are 2..6 beasts; with no count given, the hit points stay as they
  // were.
  w.arena_look = kArenaFirstLook + random_first_word(rng) % 5;
  w.arena_beasts = 2 + random_first_word(rng) % 5;
  if (counted) w.arena_hit_points = value;
  start_sound(Sound::malfunction, SoundStart::now, 4);
  ++w.malfunctions;
}

}  // namespace

uint8_t warp_palette_index(int row, int level) {
  // Level 0 reads index 0, since make_warp_pens never writes that column.
  if (row < 0 || row >= kWarpPaletteRows || level < 0 || level > 3) return 0;
  return kPens.index[row][level];
}

void warp_init(WarpSequence& warp) {
  // Pens go to palette indexes 196..231 in the order make_warp_pens found them.
  for (int i = 0; i < kPens.count; ++i) {
    const uint32_t c = kPens.colour[i];
    qvn_palette_set(uint32_t(kWarpPaletteFirst + i), uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c));
  }
  warp_reset(warp);
}

void warp_reset(WarpSequence& warp) {
  // Clears everything, starts and malfunctions included.
  warp = WarpSequence{};
  warp.arena_look = kArenaFirstLook;
  warp.arena_hit_points = kArenaDefaultHitPoints;
}

bool warp_active(const WarpSequence& warp) { return warp.active != 0; }

void warp_start(WarpSequence& warp, GameRandom& rng, int32_t target) { start_common(warp, rng, target, 0); }

void warp_start_safe(WarpSequence& warp, GameRandom& rng, int32_t target) { start_common(warp, rng, target, 1); }

void warp_rearm(WarpSequence& warp, GameRandom& rng) {
  warp.ticks_left = kWarpTicks;
  // A zero divisor makes the next warp_update pick it afresh from the difficulty.
  warp.malfunction_divisor = 0;
  warp.banner_colour = 0;
  warp.banner_countdown = kBannerPeriod - 1;
  warp.flame_blink = 0;
  warp.flame_steps = 0;
  warp.flame_countdown = 0;
  for (int p = 0; p < 2; ++p) {
    warp.flame_size[p] = 0;
    warp.flame_on[p] = 0;
  }
  for (WarpStar& s : warp.stars) seed_star(s, rng);
}

void warp_force_malfunction(WarpSequence& warp, GameRandom& rng, uint16_t* counter_a, uint16_t* counter_b) {
  // Only a running flight that has not yet malfunctioned can be forced; no_malfunction still
  // blocks it in try_malfunction.
  if (!warp.active || warp.malfunction) return;
  try_malfunction(warp, rng, counter_a, counter_b);
}

void warp_flames(WarpSequence& warp, GameRandom& rng, bool two_players, int32_t player, uint32_t on_board,
                 uint32_t thrusting) {
  const bool blink = warp.flame_blink != 0;
  // Alternates each call, so a ship on board but not thrusting flames on every other tick.
  warp.flame_blink ^= 1;
  const bool grow = --warp.flame_countdown < 0;
  // The countdown reloads to 0 or 1, so growth steps come every one or two ticks.
  if (grow) warp.flame_countdown = int16_t(draw(rng) & 1);
  const int first = two_players ? 0 : (player & 1);
  const int last = two_players ? 1 : (player & 1);
  bool any = false;
  for (int p = first; p <= last; ++p) {
    const bool flaming = ((on_board >> p) & 1) && (blink || ((thrusting >> p) & 1));
    if (!flaming) continue;
    any = true;
    warp.flame_on[p] = 1;
    // After three growth steps the size flickers at random between 3 and 6.
    if (warp.flame_steps >= 3) {
      warp.flame_size[p] = uint8_t(3 + draw(rng) % 4);
    } else if (grow || warp.flame_size[p] == 0) {
      // A new flame shows at the smallest size; it then grows at each growth step.
      warp.flame_size[p] = uint8_t(std::min(warp.flame_size[p] + 1, 6));
    }
  }
  if (any && grow && warp.flame_steps < 3) ++warp.flame_steps;
  if (!any) {
    warp.flame_on[0] = 0;
    warp.flame_on[1] = 0;
  }
}

int warp_update(WarpSequence& warp, GameRandom& rng, int32_t difficulty, uint16_t* counter_a,
                uint16_t* counter_b) {
  if (!warp.active) return 1;
  if (warp.malfunction) {
    end_flight(warp);
    return 1;
  }
  // Taken before the countdown, so the stars use this tick's remaining time.
  const uint16_t ticks = warp.ticks_left;
  if (warp.malfunction_divisor == 0) {
    const int d = difficulty >= 0 && difficulty <= 3 ? difficulty : 0;
    // For difficulty 2 this gives 40 * 90 + 16500 = 20100, and the first tick lowers it to 19880.
    warp.malfunction_divisor = 40 * kDifficultyFactor[d] + 16500;
  }
  for (WarpStar& s : warp.stars) step_star(s, rng, ticks);
  warp.malfunction_divisor =
      ticks > kWarpHalfway ? std::max(warp.malfunction_divisor, kDivisorFloor) - kDivisorStep : kDivisorLate;
  const uint16_t r = draw(rng);
  // r is 0..65535, so a divisor of 20100 hits when r is 0, 20100, 40200 or 60300.
  if (warp.malfunction_divisor == 0 || r % warp.malfunction_divisor == 0) {
    try_malfunction(warp, rng, counter_a, counter_b);
    if (warp.malfunction) {
      end_flight(warp);
      return 1;
    }
  }
  // The banner advances one of its seven colours every five ticks.
  if (warp.banner_countdown == 0) {
    warp.banner_countdown = kBannerPeriod - 1;
    warp.banner_colour = uint8_t((warp.banner_colour + 1) % kBannerColours);
  } else {
    --warp.banner_countdown;
  }
  if (warp.ticks_left > 0) --warp.ticks_left;
  // From 313 ticks the flight ends on the 313th update unless a malfunction ends it first.
  if (warp.ticks_left == 0) {
    end_flight(warp);
    return 1;
  }
  return 0;
}

bool warp_take_starts(WarpSequence& warp) {
  // Also lifts the no-malfunction guard, so later forced malfunctions are no longer blocked.
  const bool started = warp.starts != 0;
  warp.starts = 0;
  warp.no_malfunction = 0;
  return started;
}

void warp_draw(const WarpSequence& warp) {
  if (!warp.active) return;
  for (const WarpStar& s : warp.stars) {
    // The speed, clamped to 0..11 and truncated, picks the streak; its bottom row sits at the
    // star's y.
    const int k = int(std::clamp(s.speed, 0.0f, float(kStreakKinds - 1)));
    const int h = kStreakHeight[k];
    const int32_t left = int32_t(s.x);
    const int32_t top = int32_t(s.y) - (h - 1);
    for (int row = 0; row < h; ++row) {
      for (int col = 0; col < kStreakWidth[k]; ++col) {
        const uint8_t c = kStreaks[k].pixels[row][col];
        // During a malfunction every star is drawn in one colour.
        if (c != 0) put_pixel(left + col, top + row, warp.malfunction ? kMalfunctionColour : c);
      }
    }
  }
  const sheet::SheetRect& frame = kBannerFrames[warp.banner_colour % kBannerColours];
  // The banner's y is given relative to the top of the play geometry.
  blit_words(frame.x, frame.sheet_y(), kBannerX, kBannerY - geometry_top(), frame.w, frame.h);
}

void warp_draw_flame(const WarpSequence& warp, int32_t player, int32_t ship_x) {
  if (player < 0 || player > 1 || !warp.flame_on[player]) return;
  const FlamePattern& pattern = kFlames[warp.flame_size[player] % kFlameSizes];
  // The 16-pixel pattern is centred on ship_x. Its row r uses palette row r, so the flame darkens
  // towards its tail.
  const int32_t left = ship_x - 8;
  const int32_t top = kFlameY - display_offset();
  for (int r = 0; r < kFlameRows; ++r) {
    for (int c = 0; c < 16; ++c) {
      const uint16_t bit = uint16_t(1u << (15 - c));
      const bool p0 = (pattern[r].plane0 & bit) != 0;
      const bool p1 = (pattern[r].plane1 & bit) != 0;
      const int level = p0 && p1 ? 3 : p0 ? 2 : p1 ? 1 : 0;
      if (level != 0) put_pixel(left + c, top + r, kPens.index[r][level]);
    }
  }
}

}  // namespace szorbix
