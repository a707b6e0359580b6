// Kind A: the hurry-up squad that crosses the board once the formation is all out, and its seekers.
#pragma once

#include <cstdint>

#include "aim.h"
#include "formation.h"
#include "motion_script.h"

namespace szorbix {

struct GameState;
struct GameRandom;
struct HitBox;

inline constexpr int kSquadSeekers = 80;
inline constexpr uint16_t kSquadFirstWait = 2000;
inline constexpr uint16_t kSquadWaveWait = 500;

enum SquadMemberKind : uint32_t { SQUAD_STRAIGHT = 0, SQUAD_BIG = 1 };

struct SquadMember {
  int16_t x;
  int16_t y;
  int16_t dx;
  int32_t hit_points;
  MotionScript script;
  uint32_t kind;
  uint8_t frame;
  uint8_t drawn_frame;
  uint8_t frame_countdown;
  uint8_t frame_period;
  uint8_t flash_ticks;
  uint8_t flashing;
  uint8_t visibility;
  uint8_t drawn;
  uint8_t live;
};

// A homing shot with a 16-way heading (1 up, clockwise).
struct Seeker {
  uint8_t state;  // 1 flying
  float x;
  float y;
  uint8_t heading;
  uint8_t steer_countdown;
  uint8_t blink;
  int16_t lifetime;
  uint8_t target;
  uint8_t visibility;
  uint64_t serial;
};

struct SquadAnnounce {
  uint8_t wave;
  uint8_t fire_above_109;
  uint8_t big_placed;
};

struct HurryUpSquad {
  uint16_t timer;  // 0: stopped
  uint16_t fire_divisor;
  uint16_t waves;
  uint8_t active;
  uint16_t hum_count;
  uint8_t grow;
  uint32_t hp_factor;  // 16.16
  SquadMember members[kFormationSlots];
  Seeker seekers[kSquadSeekers];
  uint32_t others_mask;
  VanishMarkers vanish;
  int32_t others_shots;
  ShotCounters seeker_counters;
  // Board context handed in by the slot loop.
  uint64_t* serial;
  AimPlayers players;
  uint8_t aim_turn;  // the seekers alternate between two players at once
  SquadAnnounce announce;  // this tick's wave, for the board's pickup banner
};

// The players as the seekers see them: ship centres and the stir flag of each entry.
struct SeekerTargets {
  float x[2];
  float y[2];
  uint8_t flag[2];
};

struct SeekerBurst {
  uint8_t burst;
  float x;
  float y;
};

struct SquadKill {
  uint8_t killed;
  uint32_t kind;
  int16_t x;
  int16_t y;
  int32_t quarter;  // -1 for a big member
};

void squad_init(HurryUpSquad& squad);
void squad_set_grow(HurryUpSquad& squad, bool grow);
void squad_begin_stage(HurryUpSquad& squad);
void squad_clear_members(HurryUpSquad& squad);
void squad_clear_seekers(HurryUpSquad& squad);
void squad_stop(HurryUpSquad& squad);
void squad_start(HurryUpSquad& squad);
void squad_slot_update(HurryUpSquad& squad, GameRandom& rng, int32_t slot);
void squad_timer_step(HurryUpSquad& squad, GameRandom& rng, SquadAnnounce& announce);
SeekerBurst squad_seeker_step(HurryUpSquad& squad, GameRandom& rng, int32_t index, const SeekerTargets& players,
                              const ShotSerialLog& log);
// A player shot against the members (target -2: all): 0 miss, 1 hit, 2 kill.
int32_t squad_hit_test(HurryUpSquad& squad, const HitBox& shot, int32_t damage, int32_t target, SquadKill& report);
uint32_t squad_alive_mask(const HurryUpSquad& squad);
bool squad_busy(const HurryUpSquad& squad);
int32_t squad_seekers_live(const HurryUpSquad& squad);
// The first flying seeker whose box meets `box` bursts as at the end of its life; false when none did,
// else its burst point.
bool squad_seeker_meets(HurryUpSquad& squad, const HitBox& box, int32_t& x, int32_t& y);
void squad_tick_flags(HurryUpSquad& squad);
void squad_remove_all(HurryUpSquad& squad);
// The board's aliens are all gone: the timer stops and the big members fly up and off the board, so that
// the squad never holds a cleared board open (the straight members finish their crossing).
void squad_send_home(HurryUpSquad& squad);
void squad_draw(const HurryUpSquad& squad);

// Seeker movement, shared with the players' homing missiles and the autopilot.
uint8_t steer16(const Seeker& seeker, GameRandom* rng, float target_x, float target_y);
bool seeker_move(Seeker& seeker);
bool seeker_steer_due(const Seeker& seeker);
bool seeker_move_steer(float target_x, float target_y, Seeker& seeker);
void seeker_box(const Seeker& seeker, HitBox& out);

// Game start: clears the squad and registers kind A.
void hurry_up_squad_reset(HurryUpSquad& squad);

}  // namespace szorbix
