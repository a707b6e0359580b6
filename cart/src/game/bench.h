// The workstation bench: ten playtest actions that jump straight to a board situation.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;

void print_bench_console_help();
// Carries out bench action 1..10 for this tick (0: nothing); true when it was performed.
bool bench_action_step(GameState& game, int32_t action);

}  // namespace szorbix
