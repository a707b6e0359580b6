#include "players.h"

// The records arrive with the player system.
namespace szorbix {

void player_setup(PlayerRecord& record, int, int32_t, int32_t) { record = PlayerRecord{}; }
bool player_score_above(const GameState&, uint32_t) { return false; }

}  // namespace szorbix
