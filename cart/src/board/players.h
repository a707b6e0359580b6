// The players' records: ship, loadout, purse of credits, lives, markings and multiplier, and score.
#pragma once

#include <cstdint>

#include "escorts.h"
#include "szorbix/sheet_registry.h"
#include "weapons.h"

namespace szorbix {

struct GameState;
struct InputFrame;
struct DebrisPool;
struct GameRandom;

struct ShipState {
  float x;  // centre in playfield units 148..412; the screen x is x - 120
  float mirror_base;
  int32_t home_x;
  uint8_t alive;
  int32_t armour;  // 0..4 hits the ship can still absorb
  int32_t shield_ticks;
  int32_t drunk_ticks;  // controls reversed while above 0
  int32_t mirror_ticks;
  uint8_t mirror_phase;
  int32_t facing;  // -1 left, 0 still, 1 right
};

struct Purse {
  uint32_t credits;
  int32_t lives;
  uint8_t rank_marks;
  uint8_t rank;
  uint8_t rank_was_top;
  uint8_t top_rank_paid;
  uint8_t extra_letters;
  uint8_t extra_blink;
  uint8_t extra_blink_phase;
  int16_t blink_clock;
  int16_t blink_phases;
  uint8_t letter_hint;
  int32_t multiplier;  // 0, 2 or 5
  int32_t multiplier_ticks;
  uint16_t multiplier_duration;
  int32_t perfect_count;
  int32_t ticks_played;
  uint32_t shots_fired;
  uint32_t shots_hit;
  uint8_t duplicate_pays;
};

inline constexpr int kCaptureRecordBytes = 368;
static_assert(sizeof(EscortBay) == kCaptureRecordBytes);

struct PlayerRecord {
  ShipState ship;
  Loadout loadout;
  Purse purse;
  EscortBay capture;  // the capture beam and the rescued escorts
  int32_t score;
  int32_t level;
  int32_t difficulty;
  uint8_t in_play;
  uint8_t continue_wait;
  uint8_t continue_costs;
  uint8_t prompt_blink[2];
  int32_t respawn_ticks;
  uint8_t fire_latch;
  uint8_t fire_held;
  uint8_t fire_repeat_ticks;
  int16_t hit_state;
  uint16_t word20;
  uint64_t word64;
  uint32_t player_index;
};

// A player taken off the board for a while (by the pause, or as the partner of a memory-station visit): his
// in-play byte and dying timer wait here while both read 0.
struct ParkedPlayer {
  uint8_t parked;
  uint8_t in_play;
  int32_t respawn_ticks;
};

inline constexpr uint32_t kMaxCredits = 9999999;
inline constexpr int32_t kRespawnTicks = 150;

void player_setup(PlayerRecord& record, int index, int32_t players_mode, int32_t difficulty);
bool player_alive(const PlayerRecord& record);
bool player_ship_up(const PlayerRecord& record);
void player_died(PlayerRecord& record);
int32_t respawn_step(PlayerRecord& record, bool rejoin);
void player_respawn(PlayerRecord& record);
void player_continue(PlayerRecord& record, int32_t difficulty);
void park_player(PlayerRecord& record, ParkedPlayer& parked);
// Puts back what `park_player` kept; nothing when nothing is parked.
void unpark_player(PlayerRecord& record, ParkedPlayer& parked);
// The fire button: a new press latches a volley; with autofire a held button repeats every 8 ticks.
void player_fire_input(PlayerRecord& record, bool fire_held);
// The board comes on show after a screen, with the button as it is: a volley latched under the screen was its
// press, not the board's, and a button held into the board counts as down (it fires when it repeats or is
// pressed anew).
void player_fire_held_in(PlayerRecord& record, bool fire_held);
// One tick of the record: purse and ship timers.
void player_tick(PlayerRecord& record);
// A player in play has a score above this.
bool player_score_above(const GameState& game, uint32_t score);

void purse_init(Purse& purse, int32_t difficulty);
void purse_tick(Purse& purse);
void add_credits(Purse& purse, uint32_t n);
void take_credits(Purse& purse, uint32_t n);
bool has_credits(const Purse& purse, uint32_t n);
bool spend_credits(Purse& purse, uint32_t n);
uint32_t cap_credits(uint32_t credits, int32_t cap_setting);
void multiplier_after_death(Purse& purse);
void add_multiplier_time(Purse& purse, uint16_t n);
void extra_life(Purse& purse, ShipState* ship, int32_t* score, uint8_t flag);
void lose_life(Purse& purse);
void count_perfect(Purse& purse);
int32_t next_extra_letter(const Purse& purse);
int32_t next_rank_mark(const Purse& purse);
bool rank_marks_complete(const Purse& purse);
bool promote_rank(Purse& purse, int32_t& score);
bool buy_rank_mark(Purse& purse);
int32_t mark_kinds(const Purse& purse);
void set_duplicate_pays(Purse& purse, uint8_t flag);

void ship_init(ShipState& ship, int32_t home_x);
void ship_move(ShipState& ship, int32_t input, int32_t speed);
void ship_tick(ShipState& ship);
bool ship_hit(ShipState& ship);
void ship_explode(const ShipState& ship, GameState& game);
int32_t display_offset();
int32_t ship_y();
int32_t ship_hit_y();
int32_t ship_screen_x(const ShipState& ship);
int32_t ship_screen_x_of(float value);
bool shield_on(const ShipState& ship);
bool mirror_on(const ShipState& ship);
void add_shield(ShipState& ship, int32_t t);
void start_mirror(ShipState& ship, int32_t t);
void start_drunk(ShipState& ship, int32_t t);
bool armour_full(const ShipState& ship);
bool add_armour(ShipState& ship);
bool add_armour_if(ShipState& ship, uint8_t flag);
void ship_revive(ShipState& ship, int32_t t);
void ship_home(ShipState& ship);
void ship_colours(const ShipState& ship, int32_t player, uint32_t tick, uint8_t out[4]);
// The ship's sheet picture for a player and a lean (below 0 left, 0 straight, above 0 right).
const sheet::SheetRect& ship_picture(int32_t player, int32_t facing);
void ship_draw(const ShipState& ship, int32_t player, const uint8_t colours[4]);
void ship_draw_flashing(const ShipState& ship, int32_t player, uint32_t tick);
void set_shield_palette();

}  // namespace szorbix
