// The in-game phase machine: how a game starts, runs its phases and ends.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct IntroLines {
  uint8_t active[3];
  uint8_t landed_sound;
};

// Both players set up for the players mode and the difficulty, as a game starts.
void setup_players(GameState& game);
void game_start(GameState& game);
void ingame_update(GameState& game, const InputFrame& input);
// Draws the current phase; returns the scene flags the ships are drawn with.
uint32_t draw_phase(GameState& game);
void enter_hiscores(GameState& game);

}  // namespace szorbix
