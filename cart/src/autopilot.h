// The player-two autopilot.
#pragma once

#include <cstdint>

#include "player_input.h"

namespace szorbix {

struct GameState;

// autopilot_reset zeroes this state and then sets pending_shop_entry to -1.
struct AutopilotState {
  uint8_t active;
  int32_t pending_shop_entry;
};

void autopilot_reset(AutopilotState* state);
void toggle_autopilot(AutopilotState* state, GameState* game);
// Returns true only when two players are on the board at once and the autopilot is inactive.
bool autopilot_separate_input(const AutopilotState* state, int32_t players_mode);
void autopilot_tick(AutopilotState* state, GameState* game, InputFrame* frame);
void print_autopilot_help();
void set_autopilot_edition_flag(bool flag);

}  // namespace szorbix
