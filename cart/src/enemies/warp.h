// Kind D: the warp sequence, the hyperspace flight between boards (and at the start of every game).
// Seventy star streaks speed up and slow down over 313 ticks under a colour-cycling banner, the ships
// trail exhaust flames, and a malfunction may end the flight early and send the players to the
// warped-beast arena, whose look, number of beasts and hit points the sequence draws.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameRandom;

inline constexpr int kWarpStars = 70;
inline constexpr uint16_t kWarpTicks = 313;
// From here on the stars slow down and a malfunction grows unlikely.
inline constexpr uint16_t kWarpHalfway = 156;
inline constexpr int kWarpPaletteRows = 13;
inline constexpr int kWarpPaletteFirst = 196;

struct WarpStar {
  float x;
  float y;
  float speed;
  uint8_t speed_countdown;
  uint8_t speed_period;
};

struct WarpSequence {
  uint8_t active;
  uint8_t no_malfunction;  // the first flight of a game never malfunctions
  uint8_t malfunction;
  uint16_t ticks_left;
  uint32_t malfunction_divisor;  // 0 until the first tick of the flight sets it
  uint8_t banner_colour;         // 0..6
  uint8_t banner_countdown;
  uint16_t starts;  // flights started since the phase machine last asked
  int32_t target;   // the stage the flight leads to
  int32_t arena_look;
  int32_t arena_beasts;
  int32_t arena_hit_points;
  int32_t malfunctions;
  uint16_t flame_blink;
  uint8_t flame_steps;
  int16_t flame_countdown;
  uint8_t flame_size[2];
  uint8_t flame_on[2];
  WarpStar stars[kWarpStars];
};

// Palette index of warp-palette row r (0..12) at colour level l (1..3; level 0 is 0, transparent).
uint8_t warp_palette_index(int row, int level);

// Game set-up: installs the flame colours from palette index 196 upwards, then clears the record.
void warp_init(WarpSequence& warp);
// Clears the record, with the arena's default look and hit points.
void warp_reset(WarpSequence& warp);
bool warp_active(const WarpSequence& warp);

void warp_start(WarpSequence& warp, GameRandom& rng, int32_t target);
// The first flight of a game: the same, but it cannot malfunction.
void warp_start_safe(WarpSequence& warp, GameRandom& rng, int32_t target);
void warp_rearm(WarpSequence& warp, GameRandom& rng);
// counter_a and counter_b are the players' malfunction counts (either may be null).
void warp_force_malfunction(WarpSequence& warp, GameRandom& rng, uint16_t* counter_a, uint16_t* counter_b);
// One tick of the exhaust flames. on_board and thrusting hold one bit per player (bit 0 player one); with
// two players both are checked, else only `player`.
void warp_flames(WarpSequence& warp, GameRandom& rng, bool two_players, int32_t player, uint32_t on_board,
                 uint32_t thrusting);
// One tick of the flight; 1 when it is over (time up or a malfunction), else 0.
int warp_update(WarpSequence& warp, GameRandom& rng, int32_t difficulty, uint16_t* counter_a,
                uint16_t* counter_b);
// Whether any flight started since the last call; clears the count and the no-malfunction guard.
bool warp_take_starts(WarpSequence& warp);

void warp_draw(const WarpSequence& warp);
// The exhaust flame of `player` under a ship whose screen x is ship_x.
void warp_draw_flame(const WarpSequence& warp, int32_t player, int32_t ship_x);

}  // namespace szorbix
