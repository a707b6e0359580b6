// The guardian: the boss of the guardian boards. One 128 x 64 craft, drawn as two 128 x 32 halves, that
// follows a motion script, fires fans of seven bullets at a fixed interval and takes many hits. It holds
// two actor slots and has its own pool of 80 bullets.
#pragma once

#include <cstdint>

#include "collision.h"
#include "formation.h"
#include "motion_script.h"

namespace szorbix {

struct GameState;
struct GameRandom;
struct Loadout;
struct ShotSlot;
struct TargetQuery;

inline constexpr int kGuardianBullets = 80;
inline constexpr int kGuardianFan = 7;
inline constexpr uint8_t kGuardianNoSlot = 255;
inline constexpr int32_t kGuardianWidth = 128;
inline constexpr int32_t kGuardianHalfHeight = 32;
inline constexpr int32_t kGuardianBulletSize = 14;

struct GuardianBullet {
  int32_t x;  // 16.16
  int32_t y;
  int32_t dx;  // 16.16 per tick
  int32_t dy;
  uint8_t kind;  // always 2
  uint8_t frame;  // 0..2
  uint8_t visibility;  // bit 0 drawable this tick, bit 1 last tick
  uint8_t live;
  int16_t frame_countdown;
  uint64_t serial;  // shared with every enemy shot
};

struct Guardian {
  uint8_t active;  // 1 = on the board
  MotionScript motion;
  int16_t x;  // top left of the body
  int16_t y;
  int16_t hit_points;
  uint8_t flash;  // flash ticks
  uint8_t flashing;
  uint8_t look_phase;  // which of the two looks the body shows
  uint8_t look_countdown;
  uint8_t look_period;  // 4..8
  uint8_t slot_a;  // the two actor slots it holds; kGuardianNoSlot: none
  uint8_t slot_b;
  uint8_t drawn;  // drawn this tick
  uint8_t alive;  // 1 until destroyed
  GuardianBullet bullets[kGuardianBullets];
  int16_t burst_countdown;
  int16_t burst_period;  // the fan interval: the stage row's fire value
  int16_t script;
  uint8_t looks[2];  // strips of the two body frames
  int32_t others_shots;  // live shots of the other kinds, handed in every tick
  // Bullets gone off the screen lately (exits) and removed by a board wipe (cancels), aged like the
  // formation's so that they still count against the shot budget for a few ticks.
  ShotCounters bullet_counters;
  int16_t critical;  // hit points below which a hit is critical
};

// What one hit test found. Cleared before each test.
struct GuardianHitResult {
  uint32_t killed;
  uint8_t removed;  // the guardian left the board
  uint8_t destroyed;
  float kill_x;
  float kill_y;
  uint32_t critical;
  int32_t critical_x;
  int32_t critical_y;
  uint32_t hit;  // any hit
};

// A player's shot or missile as the guardian's hit test sees it.
struct GuardianShot {
  HitBox box;
  float x;
  float y;
  int32_t width;
  int32_t damage;
};

// Game start: an empty guardian, and its entry in the actor-kind table.
void guardian_init(Guardian& guardian);
// New board: off the board, not drawn, not alive.
void guardian_clear(Guardian& guardian);
void guardian_clear_bullets(Guardian& guardian);
// Board wipe: the guardian leaves; flying bullets are removed and counted as cancelled shots.
void guardian_remove(Guardian& guardian);
// Places the guardian of a guardian board. `taken_slots` holds the slots other kinds occupy.
void guardian_start(Guardian& guardian, GameRandom& rng, int32_t stage, int32_t hit_value, int32_t multiplier,
                    int32_t burst_period, uint32_t taken_slots);
// One step, run when the slot loop reaches slot_a; `serial` is the board's enemy-shot serial counter.
void guardian_slot_update(Guardian& guardian, GameRandom& rng, int32_t slot, uint64_t& serial);
void guardian_bullets_step(Guardian& guardian);
// A shot against the guardian; true on a hit (the result tells a critical hit or the kill).
bool guardian_hit_test(GuardianHitResult& result, Guardian& guardian, const GuardianShot& shot);
bool guardian_shot_hit(GuardianHitResult& result, Guardian& guardian, const Loadout& weapon, const ShotSlot& shot);
void guardian_nearest_target(const Guardian& guardian, TargetQuery& query);
// Bullet `index`'s frame box and velocity (16.16 per tick), for the autopilot; false when not live.
bool guardian_box(const Guardian& guardian, int32_t index, HitBox& box, int32_t& dx, int32_t& dy);
void guardian_bullets_to_list(Guardian& guardian, HazardList& list);
bool guardian_alive(const Guardian& guardian);
uint32_t guardian_alive_mask(const Guardian& guardian);
// Live bullets plus those the counters still hold against the budget.
int32_t guardian_bullets_live(const Guardian& guardian);
void guardian_tick_flags(Guardian& guardian);
void guardian_draw(const Guardian& guardian);

}  // namespace szorbix
