// What the entry points keep, opened up for the game's tests: the start-up with a chosen launch source,
// the game clock's accumulator, the game state, and a reset of every process-wide game static.
#pragma once

#include "game_state.h"
#include "launch_options.h"

namespace szorbix {

void start_game(const LaunchSource& launch);
float game_tick_accumulator();
const GameState& game_state();
GameState& mutable_game_state();
void reset_game_process_state();

}  // namespace szorbix
