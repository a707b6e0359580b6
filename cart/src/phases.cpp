#include "phases.h"

// The phases arrive with the phase machine; until then a game never starts.
namespace szorbix {

void setup_players(GameState&) {}
void game_start(GameState&) {}
void ingame_update(GameState&, const InputFrame&) {}
uint32_t draw_phase(GameState&) { return 0; }
void enter_hiscores(GameState&) {}

}  // namespace szorbix
