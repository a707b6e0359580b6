// The players' records: ship, purse, loadout and score.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct PlayerRecord {
  uint8_t in_play;
  uint32_t score;
};

void player_setup(PlayerRecord& record, int index, int32_t players_mode, int32_t difficulty);
// A player in play has a score above this.
bool player_score_above(const GameState& game, uint32_t score);

}  // namespace szorbix
