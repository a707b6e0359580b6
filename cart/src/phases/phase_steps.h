// What the phase files share: the fade directions, the storm's voice, and the steps one phase file hands
// to another. Only the files of this folder and the game's tick include it.
#pragma once

#include <cstdint>

#include "game_state.h"
#include "phases.h"

namespace szorbix {
struct InputFrame;

namespace phase_steps {

inline constexpr int32_t kFadeToBlack = 1;
inline constexpr int32_t kFadeIn = 0;

// The game tick's steps into the phase machine: the current phase's work, a running fade's step (and what
// follows its end), and QUIT's way out of a game (a pause undone, everything saved, back to the title).
void phase_work(GameState& game, const InputFrame& input);
void fade_step(GameState& game);
void leave_game(GameState& game);

// Fades and the ships, shared by the phases.
void fade(GameState& game, int32_t code, int32_t target);
int32_t players_on_board(const GameState& game);
void stop_ships(GameState& game);
int32_t multiplier_award(int32_t multiplier, int32_t base);

// GET READY.
void start_intro_lines(GameState& game);
void handle_get_ready(GameState& game, const InputFrame& input);

// The board in play and a death.
// The pickup banner flies while it shows, else it is hidden.
void pickup_banner_step(GameState& game);
void handle_board(GameState& game, const InputFrame& input, bool clearing);
void handle_dying(GameState& game);
void deaths_step(GameState& game);
void players_tick(GameState& game);
void ship_input(GameState& game, const InputFrame& input);
// True when the tick ends here: the tick that unpauses does nothing else.
bool pause_step(GameState& game, const InputFrame& input);
void undo_pause(GameState& game);
// Who is in play, said here only. A player leaves play when his ships are gone, and both leave it while a
// rank list shows. He can still play while he takes part and has ships: after one player's rank list the
// other, with ships left, takes his turn.
void leave_play(GameState& game, int32_t player);
bool can_still_play(const GameState& game, int32_t player);
// Once the rank lists have begun the game is lost: nobody comes back into it.
bool game_lost(const GameState& game);
// A ship down when its board ends, however it ends: a player on the board with ships left has it back for
// the next board; a last ship's explosion runs on, so its player leaves play as on the board.
void ship_at_board_end(GameState& game, int32_t player);
// Two at once: a player out of ships who presses FIRE while shared continues remain comes back with one
// (not inside an open meteor storm, and never once the game is lost). One the memory station has taken
// off the board comes back with the station's partner, when the station ends.
bool rejoin(GameState& game, int32_t player);

// Continue, game over and the rank list.
void open_continue(GameState& game);
void handle_continue(GameState& game, const InputFrame& input);
void handle_game_over(GameState& game, const InputFrame& input);
// Each award of the bonus-points page goes to the player whose game it closes.
void handle_rank_list(GameState& game, const InputFrame& input);

// The shop.
// The next queued shop visit: a pending player in play who can afford something becomes current.
bool shop_visit_next(GameState& game);
void handle_shop(GameState& game, const InputFrame& input);

// The bonus phases.
void handle_meteor_storm(GameState& game, const InputFrame& input);
// A bonus wave in which something was shot ends in its result page.
bool open_bonus_result(GameState& game);
// The first queued rank, when there is one, opens the promotion screen.
bool open_next_promotion(GameState& game);
void handle_bonus_result(GameState& game, const InputFrame& input);

// The warp.
void handle_warp(GameState& game);

}  // namespace phase_steps
}  // namespace szorbix
