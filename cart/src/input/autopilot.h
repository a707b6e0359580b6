// The player-two autopilot: flies player two's ship, shops for it and plays its bonus stages.
#pragma once

#include <cstdint>

#include "formation.h"
#include "pilot_planner.h"
#include "player_input.h"

namespace szorbix {

struct GameState;

struct SlotTracker {
  int16_t x;
  int16_t y;
  int8_t dx;
  int8_t dy;
  uint8_t kind;
  uint8_t alive;
};

inline constexpr int kMemoryCells = 25;

struct AutopilotState {
  uint8_t active;  // the on flag
  uint64_t ticks;
  uint8_t plan_valid;
  uint8_t plan_moves[3];
  uint16_t plan_switch;
  uint8_t in_shop;
  uint32_t shop_tried;
  int32_t pending_shop_entry;
  uint32_t pending_credits;
  uint8_t in_station;
  int32_t reveal_counter;
  int32_t reveal_stamps[kMemoryCells];
  uint8_t faces[kMemoryCells];
  uint8_t face_up[kMemoryCells];
  SlotTracker trackers[kFormationSlots];
};

void autopilot_reset(AutopilotState* state);
void toggle_autopilot(AutopilotState* state, GameState* game);
bool autopilot_separate_input(const AutopilotState* state, int32_t players_mode);
void autopilot_tick(AutopilotState* state, GameState* game, InputFrame* frame);
void print_autopilot_help();
void set_autopilot_edition_flag(bool flag);
// The hidden mode that the hiscore name 58K2 unlocks, recomputed with the hiscores.
void set_autopilot_hidden_flag(bool flag);

}  // namespace szorbix
