// Kinds B and C: the cash sucker that robs the players' purses, and the crossing mother ships that open
// bomb bays.
#pragma once

#include <cstdint>

#include "formation.h"
#include "motion_script.h"

namespace szorbix {

struct GameState;
struct GameRandom;
struct HitBox;

// What the board tells the sucker of the players each tick.
struct SuckerPlayers {
  uint8_t count;          // 1, or 2 when both are on the board at once
  uint8_t active;         // the active player with one on the board
  uint8_t on_board[2];
  uint32_t purse[2];
  int16_t ship_x[2];      // screen x of each ship
  int16_t ship_line;      // the ships' screen y
  uint8_t pickup_free;    // the drop system has a free pickup slot
};

// What happened in a tick: a robbery (and of whom), a summons, or the sucker leaving.
struct SuckerReport {
  uint8_t robbery;
  uint8_t player;
  uint8_t amount_index;
  uint32_t amount;
  int16_t x;
  int16_t y;
  uint8_t emptied;
  uint8_t summoned;
  uint8_t left;
};

struct CashSucker {
  MotionScript script;
  int16_t x;
  int16_t y;
  int16_t hit_points;
  uint8_t frame;
  uint8_t drawn_frame;
  uint8_t frame_countdown;
  uint8_t flash_ticks;
  uint8_t flashing;
  uint8_t visibility;
  uint8_t drawn;
  uint8_t slot;
  uint8_t live;
  uint8_t summoned;
  int16_t summon_countdown;
  int16_t leave_countdown;
  uint8_t marker_shown;
  int16_t marker_x;
  int16_t marker_y;
  uint32_t others_mask;
  VanishMarkers vanish;
  SuckerReport report;  // this tick's events, for the board to apply
};

inline constexpr int kCrossingBays = 80;

struct CrossingShip {
  int16_t x;
  int16_t y;
  int16_t hit_points;
  int16_t pause_countdown;
  int8_t direction;
  uint8_t frame_counter;
  uint8_t drawn_frame;
  uint8_t flash_ticks;
  uint8_t flashing;
  uint8_t visibility;
  uint8_t drawn;
  uint8_t live;
};

struct BombBay {
  int16_t x;
  int16_t y;
  int16_t frame_countdown;
  int16_t bomb_countdown;
  int8_t frame;
  uint8_t drawn;
  uint8_t state;  // 1 open
  uint8_t visibility;
  uint64_t serial;
};

struct CrossingTargets {
  CrossingShip ships[kFormationSlots];
  BombBay bays[kCrossingBays];
  int16_t launch_countdown;
  int16_t launch_period;
  int16_t engine_count;
  uint32_t others_mask;
  VanishMarkers vanish;
  int32_t others_shots;
  ShotCounters bay_counters;
  uint64_t* serial;
  uint8_t ship_visible;  // a ship was on screen this tick
};

// Heavy bombs queued by the open bays this tick, for the formation's shot pool.
struct BombQueue {
  int16_t x[kCrossingBays];
  int16_t y[kCrossingBays];
  int32_t count;
};

void sucker_init(CashSucker& sucker);
void sucker_clear(CashSucker& sucker);
void sucker_remove(CashSucker& sucker);
bool sucker_live(const CashSucker& sucker);
int16_t sucker_x(const CashSucker& sucker);
int16_t sucker_y(const CashSucker& sucker);
bool sucker_marker(const CashSucker& sucker, int16_t& x, int16_t& y);
bool sucker_on_screen(const CashSucker& sucker);
bool sucker_busy(const CashSucker& sucker);
bool sucker_summon(CashSucker& sucker, GameRandom& rng, int32_t board_type);
bool sucker_place(CashSucker& sucker, GameRandom& rng, int32_t board_type);
void sucker_slot_update(CashSucker& sucker, GameRandom& rng, int32_t slot, const SuckerPlayers& players);
void sucker_after(CashSucker& sucker, GameRandom& rng, bool allowed, int32_t board_type, const SuckerPlayers& players);
// 0 miss, 1 hit, 2 killed (x and y: where it died).
int32_t sucker_hit_test(CashSucker& sucker, const HitBox& shot, int32_t damage, int32_t target, int16_t& x, int16_t& y);
uint32_t sucker_alive_mask(const CashSucker& sucker);
void sucker_tick_flags(CashSucker& sucker);
void sucker_draw(const CashSucker& sucker);

void crossing_init(CrossingTargets& crossing, bool alternate);
void crossing_clear_ships(CrossingTargets& crossing);
void crossing_clear_bays(CrossingTargets& crossing);
void crossing_remove_all(CrossingTargets& crossing);
bool crossing_launch(CrossingTargets& crossing, GameRandom& rng);
void crossing_bonus_step(CrossingTargets& crossing, GameRandom& rng);
void crossing_slot_update(CrossingTargets& crossing, GameRandom& rng, int32_t slot);
void crossing_bays_step(CrossingTargets& crossing, BombQueue& queue, const ShotSerialLog& log);
// 0 miss, 1 hit, 2 destroyed.
int32_t crossing_hit_test(CrossingTargets& crossing, const HitBox& shot, int32_t damage, int32_t target, int16_t& x,
                          int16_t& y);
bool crossing_busy(const CrossingTargets& crossing);
bool crossing_on_screen(const CrossingShip& ship);
int32_t crossing_bays_live(const CrossingTargets& crossing);
uint32_t crossing_alive_mask(const CrossingTargets& crossing);
void crossing_tick_flags(CrossingTargets& crossing);
void crossing_draw(const CrossingTargets& crossing);

// Game start: clear both kinds and register them (kinds B and C).
void cash_sucker_init(CashSucker& sucker);
void cash_sucker_reset(CashSucker& sucker);
void crossing_targets_init(CrossingTargets& targets);

}  // namespace szorbix
