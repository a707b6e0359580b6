// What the game's tick (game_tick.cpp) shares with the files whose systems it steps: the top modes' own
// ticks, the starfield's view of the game, and where a tick of a game in play stops short.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "game_state.h"

namespace szorbix {

struct InputFrame;

inline bool phase_in(int32_t phase, std::initializer_list<int32_t> phases) {
  for (int32_t p : phases) {
    if (p == phase) return true;
  }
  return false;
}

inline bool in_game(const GameState& game) { return game.top_mode == MODE_GAME; }

// The top modes other than a game (game.cpp).
void open_options(GameState& game);
void title_tick(GameState& game, const InputFrame& input);
void options_tick(GameState& game, const InputFrame& input);
// The player whose presses the screen on show takes one a tick, in the order made (the half of the input it
// reads: 0 for player one's or either player's, 1 for player two's own), -1 when it takes none so.
int screen_reader(const GameState& game);
// The board starfield's variant and busy level, shared by the tick and the draw.
int starfield_variant(const GameState& game);
int starfield_busy(const GameState& game);

// The points of a game tick at which it may stop short, and what stops it there.
enum TickPoint : int32_t {
  kAfterPause = 0,    // the pause step has run
  kAfterPlayers = 1,  // the players' steps and input have run
};
enum TickStop : int32_t {
  kTickGoesOn = 0,
  kTickUnpaused = 1,  // the tick that unpauses does nothing more
  kTickQuit = 2,      // QUIT outside the shop leaves the game
  kTickPaused = 3,    // a paused game steps only the pause screen
  kTickFading = 4,    // a running fade steps in place of the phase's work
};
// Every rule for a tick that stops short; `unpaused` is what the pause step did in this tick.
TickStop tick_stop(const GameState& game, const InputFrame& input, TickPoint point, bool unpaused);

}  // namespace szorbix
