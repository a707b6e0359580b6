// The meteor storm bonus stage (falling rocks to dodge, bonus meteors to catch, points every tick) and
// the players' homing missiles, which steer like the hurry-up squad's seekers.
#pragma once

#include <cstdint>

#include "collision.h"
#include "hurry_up_squad.h"

namespace szorbix {

struct GameRandom;

inline constexpr int kMeteorCount = 11;
inline constexpr int kMeteorLooks = 17;
inline constexpr int kStormPalettes = 3;
inline constexpr int kStormSeconds = 180;
inline constexpr uint16_t kStormEnteringTicks = 80;
inline constexpr uint16_t kStormResultTicks = 500;
// Flags of a storm result: a rock hit a player; the storm is over.
inline constexpr int32_t kStormHit = 1;
inline constexpr int32_t kStormOver = 256;

struct Meteor {
  int32_t x;  // 16.16
  int32_t y;  // 16.16; drawn at y - 50
  int32_t vx;
  int32_t vy;
  int32_t meteor_kind;  // 0 rock, 1..5 bonus
  uint8_t look;         // 0..16
  uint8_t active;
};

struct MeteorStorm {
  uint8_t running;
  uint8_t over;
  uint8_t success;
  uint8_t cash_mode;  // 1: the cash bonus is paid
  uint8_t palette_saved;
  uint8_t players;      // bit 0 player one, bit 1 player two: still in the storm
  uint8_t hit_players;  // bits of the players a rock hit
  int32_t seconds_left;
  int32_t seconds_shown;
  int32_t tick_in_second;  // 49..0
  int32_t fall_speed;      // 16.16
  int32_t boost;           // 16.16 extra speed
  int32_t rarity;          // 16.16 spawn chance divisor
  uint8_t coasted;         // some tick was played without the boost
  uint8_t palette_choice;  // 0..2
  uint8_t entering;        // the ENTERING screen shows
  uint16_t entering_ticks;
  uint16_t result_ticks;
  int32_t points[2];
  Meteor meteors[kMeteorCount];
  uint8_t saved_palette[1024];
};

// What a storm tick or hit test pays, and its flags (kStormHit, kStormOver).
struct StormResult {
  int32_t points;
  int32_t credits;
  int32_t flags;
};

struct MeteorLook {
  uint8_t strip;
  int16_t x, y, width, height, hit_height;
};
const MeteorLook& meteor_look(int look);

// The three storm palettes of entries 0..63 (0xRRGGBB).
extern const uint32_t kStormPaletteTable[kStormPalettes][64];

void storm_init(MeteorStorm& storm);
// Restores the saved palette when one was saved, then as storm_init.
void storm_close(MeteorStorm& storm);
// `weapon_bits`: the loadout's weapon and part bits, which choose the palette outside the random choice.
void meteor_storm_open(MeteorStorm& storm, GameRandom& random, uint8_t cash_mode, bool random_palette,
                       uint8_t players, uint16_t weapon_bits);
void storm_start_entering(MeteorStorm& storm);
void storm_set_entering_ticks(MeteorStorm& storm);
bool storm_entering(const MeteorStorm& storm);
// Counts the ENTERING screen down; true when it ends.
bool storm_entering_step(MeteorStorm& storm);
StormResult meteor_storm_step(MeteorStorm& storm, GameRandom& random, bool boost_input, int32_t multiplier);
void storm_add_points(MeteorStorm& storm, int32_t player, int32_t n);
// The ship at screen (x, y) against the meteors; a caught bonus clears `hit_state`.
StormResult storm_hit_test(MeteorStorm& storm, int32_t player, int16_t& hit_state, bool ship_up, int32_t x,
                           int32_t y, int32_t multiplier);
bool storm_has_player(const MeteorStorm& storm, int32_t player);
bool storm_player_unhit(const MeteorStorm& storm, int32_t player);
bool storm_over(const MeteorStorm& storm);
bool storm_results_ready(const MeteorStorm& storm);
void storm_clear_over(MeteorStorm& storm);
void storm_palette_done(MeteorStorm& storm);
// The points page's countdown; `keep` holds it where it is. True when the page may close.
bool storm_result_step(MeteorStorm& storm, bool keep);
void meteor_storm_draw(const MeteorStorm& storm);

inline constexpr int kMissileCount = 10;
inline constexpr int kMissilesPerPlayer = 5;
inline constexpr int16_t kMissileLife = 249;

struct Missile {
  Seeker seeker;
  uint8_t owner;
  int8_t target_kind;  // the actor kind aimed at, -1 none
  uint8_t target_slot;
  uint8_t spare[5];
};

struct MissilePool {
  Missile missiles[kMissileCount];
};

// Where a missile steers this tick; alive false lets it fly straight on.
struct MissileTarget {
  float x;
  float y;
  bool alive;
};

void missiles_init(MissilePool& pool);
// From the ship at screen (x, y); false when the player has five flying or no record is free.
bool missile_launch(MissilePool& pool, int32_t player, int32_t x, int32_t y);
// One tick; true when the missile's life ran out and it is gone.
bool missile_step(Missile& missile, const MissileTarget& target);
bool missile_target_alive(const Missile& missile);
void missile_aim_point(float out[2], const Missile& missile);
void missile_position(const Missile& missile, int32_t& out_x, int32_t& out_y);
void missile_hit_box(const Missile& missile, HitBox& out);
bool missile_on_screen(const Missile& missile);
void missile_remove(Missile& missile);
int32_t missiles_flying(const MissilePool& pool, int32_t player);
void missiles_draw(const MissilePool& pool);

}  // namespace szorbix
