// The warp between boards: its sound cues and its end.
#include "phases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "game_state.h"
#include "phase_steps.h"
#include "sound.h"

namespace szorbix {
using namespace phase_steps;

namespace {

// The flight's sounds by the ticks it has left: the start cues (queued like every jingle but the two
// songs), then the engine and the effect.
void warp_cues(uint16_t ticks_left) {
  switch (ticks_left) {
    case 313: start_sound(Sound::warp_start); break;
    case 312: start_sound(Sound::warp_whoosh); break;
    case 310: start_sound(Sound::warp_start); break;
    case 306: start_sound(Sound::warp_whoosh); break;
    default: break;
  }
}

}  // namespace

namespace phase_steps {

void handle_warp(GameState& game) {
  WarpSequence& warp = game.warp;
  // The warp lands when its flight is over (at once when none flies).
  if (warp_active(warp)) {
    warp_cues(warp.ticks_left);
    uint32_t on_board = 0, thrusting = 0;
    for (int32_t p = 0; p < 2; ++p) {
      const PlayerRecord& r = game.players[p];
      if (takes_part(game, p) && r.in_play) on_board |= 1u << p;
      if (r.fire_held) thrusting |= 1u << p;
    }
    warp_flames(warp, game.random, two_at_once(game), game.current_player, on_board, thrusting);
    // The malfunction counts: the current player's, and his partner's when both play at once.
    uint16_t* own = &game.players[game.current_player].word20;
    uint16_t* partner = two_at_once(game) ? &game.players[1 - game.current_player].word20 : nullptr;
    const bool struck_before = warp.malfunction != 0;
    const int landed = warp_update(warp, game.random, game.difficulty, own, partner);
    if (warp.malfunction && !struck_before) flash_start_next(game.flash);
    if (landed == 0) return;
  }
  warp_take_starts(warp);
  reset_board_kinds(game);
  stop_ships(game);
  if (warp.target > 0) game.stage = warp.target;
  if (warp.malfunction) {
    enter_arena(game);
  } else {
    leave_arena(game);
  }
  if (game.arena || !open_shop_sequence(game)) back_to_board(game, kBoardBegin);
}

}  // namespace phase_steps

void enter_arena(GameState& game) {
  game.arena = 1;
  use_warped_sound_pair();
}

void leave_arena(GameState& game) {
  game.arena = 0;
  game.warp.malfunction = 0;
  use_normal_sound_pair();
}

}  // namespace szorbix
