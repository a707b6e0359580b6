// The capture beam and the escorts: aliens caught by a ship's beam fly to it and dock at its sides; a
// lost escort bursts into a short explosion.
#pragma once

#include <cstdint>

namespace szorbix {

struct CapturedAlien;
struct EscortBoxes;
struct GameState;
struct HazardList;

enum EscortState : int32_t {
  kEscortNone = 0,
  kEscortJoining = 1,
  kEscortDocked = 2,
  kEscortLeaving = 3,
};

struct Escort {
  int32_t state;
  uint8_t variant;  // look variant of the captured alien
  int16_t x;
  int16_t y;
  int16_t approach;  // horizontal distance still to close, counted towards 0
  int16_t home_offset;
  uint8_t frame;
  uint8_t frame_countdown;
  uint8_t drawn_frame;
  uint8_t sway_phase;
  uint8_t sway_period;
  uint8_t sway_countdown;
  uint8_t slot;  // the actor slot it came from
};

struct EscortBurst {
  uint8_t live;
  int16_t x;
  int16_t y;
  int8_t rise;  // from -14 up to 0
  uint8_t frame_countdown;
  uint8_t frame;
  uint8_t drawn_frame;
  uint8_t shown;
};

inline constexpr int kEscortBursts = 26;

// The capture record of each player.
struct EscortBay {
  int32_t beam_ticks;  // 0: off
  uint8_t beam_frame;  // 0..2
  uint8_t beam_countdown;
  Escort escorts[2];  // 0 on the left, 1 on the right
  EscortBurst bursts[kEscortBursts];  // one per actor slot
};
static_assert(sizeof(EscortBay) == 368, "the capture record keeps its size");

// The ship's capture box; the ship's x is kept for the beam's shape test.
struct CaptureBox {
  int32_t x0, y0, x1, y1;
  int32_t ship_x;
};

void escort_bay_init(EscortBay& bay);
void beam_start(EscortBay& bay, int32_t ticks);
void beam_stop(EscortBay& bay);
bool beam_on(const EscortBay& bay);
void beam_tick(EscortBay& bay);
// Once per tick for one beam that is on; every 25th call hums.
void beam_hum();
// Sections by bit: 1 left, 2 middle, 4 right.
void beam_draw(const EscortBay& bay, int32_t ship_x, int sections);

void ship_capture_box(CaptureBox& box, const EscortBay& bay, int32_t ship_x, int32_t ship_y);
bool beam_point_test(const CaptureBox& box, int32_t x, int32_t y);
// The formation's beam test over a `CaptureBox`.
bool beam_covers(const void* box, int16_t x, int16_t y);

// 0 when both places are taken (the caller knocks the alien away).
int escort_capture(EscortBay& bay, const CapturedAlien& report, int32_t ship_x);
int escorts_release_all(EscortBay& bay);
void escorts_clear(EscortBay& bay);
void escorts_clear_keep_docked(EscortBay& bay);
void escort_lose(EscortBay& bay, int index);
int escort_which(const EscortBay& bay);
bool escort_active(const EscortBay& bay, int index);
int32_t escort_side_offset(int index);
uint32_t escorts_mask(const EscortBay& bay);
uint32_t escorts_docked_mask(const EscortBay& bay);
bool escorts_busy(const EscortBay& bay);
uint32_t escorts_activity(const EscortBay& bay);
void escort_boxes(const EscortBay& bay, int32_t stage, EscortBoxes& out);
void escorts_step(EscortBay& bay, int32_t ship_x, int32_t ship_y, int pal_mode);
void bursts_step(EscortBay& bay);
void escorts_draw(const EscortBay& bay, int32_t stage);

// The board's use of both players' bays.
// Slots held by escorts and their bursts, kept free by every enemy kind.
uint32_t players_escorts_mask(const GameState& game);
uint32_t players_escorts_activity(const GameState& game);
// The escorts of each acting player follow his ship; one beam that is on hums (`first` as the board
// update's: 0 player one's beam before player two's, 1 the current player's, other values none).
void players_guns_step(GameState& game, int32_t first);
// Each active escort fires on every second volley of its ship.
void escort_shots_step(GameState& game, int32_t player);
// Unless the box test's rule holds in the box-test edition, hazards meet the escorts first; true when
// one lost an escort (the player's turn ends).
bool escorts_meet_hazards(GameState& game, int32_t player, HazardList& hazards, bool rule);
// A hit on the ship falls on an escort while one is left; true when one took it.
bool escort_takes_hit(GameState& game, int32_t player);
// While the beam is on, aliens inside it become escorts or, with no room left, tumble away.
void capture_step(GameState& game, int32_t player);
void players_beams_draw(const GameState& game);
void player_escorts_draw(const GameState& game, int32_t player);
// The SCOPE pickup: both bays reset (beams off, all but docked escorts and every burst cleared), then the
// player's beam runs for his multiplier duration.
void scope_pickup(GameState& game, int32_t player);

}  // namespace szorbix
