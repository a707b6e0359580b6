// The board in play, a ship's death and the wait for a cleared board: ships, pause, deaths and respawns.
#include "phases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "game_state.h"
#include "input_screens.h"
#include "phase_steps.h"
#include "player_input.h"
#include "stage_table.h"

namespace szorbix {
using namespace phase_steps;

namespace {

// Board-clear delay while drops are still falling.
constexpr uint32_t kDropsBusy = 200;

// Shots of the players in play fired before `serial` was given out and still flying.
bool shots_in_flight_before(const GameState& game, uint64_t serial) {
  // Returns at the first active slot with a serial at or below `serial`. For example, with a wait
  // that began at serial 40, a shot of serial 38 holds the board and one of serial 41 does not.
  for (int32_t p = 0; p < 2; ++p) {
    const PlayerRecord& r = game.players[p];
    if (!takes_part(game, p) || !r.in_play || r.loadout.live_shots <= 0) continue;
    for (const ShotSlot& s : r.loadout.shots) {
      if (s.active && s.serial <= serial) return true;
    }
  }
  return false;
}

// Each player's half of the input: two at once player two has his own.
bool fire_held_by(const GameState& game, const InputFrame& input, int32_t player) {
  // Two at once, player two reads the second fire button. Taking turns, both players read player
  // one's button, so the ship not in play sees the same input.
  return (player == 1 && two_at_once(game) ? input.p2_fire_held : input.p1_fire_held) != 0;
}

void fire_input(GameState& game, const InputFrame& input) {
  for (int32_t p = 0; p < 2; ++p) player_fire_input(game.players[p], fire_held_by(game, input, p));
}

// The parts are OR-ed, not added. For example, a delay of 0 with no busy bits, debris and falling
// drops gives 80 | 200 = 216 ticks.
uint16_t board_delay_with(GameState& game, uint32_t busy, bool debris) {
  uint32_t d = game.board_clear_delay | busy;
  if (debris) d |= 80;
  if (drops_any_active(game.drops)) d |= kDropsBusy;
  return uint16_t(d);
}

}  // namespace

namespace phase_steps {

// The pickup banner flies while it shows, else it is hidden.
void pickup_banner_step(GameState& game) {
  if (game.pickup_banner.flying) {
    banner_step(game.pickup_banner, game.random);
  } else {
    banner_hide(game.pickup_banner);
    banner_clear_shown(game.pickup_banner);
  }
}

// Fire and drops run before the forced finish so that this tick's shots and drops count. A forced
// finish skips the board update and the clear check entirely.
void handle_board(GameState& game, const InputFrame& input, bool clearing) {
  players_fire_step(game);
  drops_step(game, input);
  if (game.flow.finish_board_now) {
    game.flow.finish_board_now = 0;
    finish_board(game);
    return;
  }
  const uint32_t busy = update_board(game, 1);
  const bool debris = debris_step(game.debris);
  pickup_banner_step(game);
  // The clear delay only runs while playing or when the caller is clearing. Other phases still
  // update the board but never start a clear.
  if (!clearing && game.phase != PHASE_PLAYING) return;
  game.board_clear_delay = board_delay_with(game, busy, debris);
  // board_clear_done counts the delay down and may itself call finish_board. That is why `done`
  // blocks the switch to PHASE_BOARD_CLEAR below.
  const bool done = board_clear_done(game);
  // Cleared: nothing on the board in its slots, and no alien or beast still to come.
  const bool cleared = (actor_kind(kKindFormation).alive_mask == nullptr ||
                        actor_kind(kKindFormation).alive_mask(game) == 0) &&
                       formation_cleared(game.formation);
  // A kind with no alive_mask counts as empty. An active guardian keeps the board in play even
  // with the formation gone.
  if (!clearing && !done && game.phase == PHASE_PLAYING && cleared && !game.guardian.active) {
    game.phase = PHASE_BOARD_CLEAR;
  }
}

void handle_dying(GameState& game) {
  const uint32_t busy = dying_step(game, 1);
  const bool debris = debris_step(game.debris);
  pickup_banner_step(game);
  const uint16_t d = board_delay_with(game, busy, debris);
  // The delay shrinks by one each dying tick and stops at 0. Bits that are still busy are OR-ed
  // back in on the next tick.
  game.board_clear_delay = uint16_t(d > 0 ? d - 1 : 0);
}

void deaths_step(GameState& game) {
  PhaseFlow& f = game.flow;
  // Deaths are handled as one batch. The batch waits while a transition has started, and the
  // counter is cleared before it is acted on.
  if (f.deaths_pending == 0 || f.transition_started) return;
  f.deaths_pending = 0;
  if (two_at_once(game)) {
    const bool out0 = game.players[0].purse.lives <= 0;
    const bool out1 = game.players[1].purse.lives <= 0;
    if (out0 && out1) {
      // Setting both bits queues a rank list for each player. rank_list_next takes player 0's bit
      // first.
      game.rank_list_pending = 3;
      rank_list_next(game);
      return;
    }
    for (int32_t p = 0; p < 2; ++p) {
      PlayerRecord& r = game.players[p];
      if (r.purse.lives > 0 || !r.in_play) continue;
      // A player with no lives leaves play but, while shared continues remain, waits to rejoin by
      // pressing fire.
      leave_play(game, p);
      if (f.shared_continues > 0) {
        r.continue_wait = 1;
        r.continue_costs = 1;
      }
    }
    return;
  }
  const PlayerRecord& r = game.players[game.current_player];
  if (r.purse.lives > 0) {
    resume_after_death(game);
  } else if (f.shared_continues <= 0) {
    stop_ships(game);
    game.rank_list_pending = uint8_t(1u << game.current_player);
    rank_list_next(game);
  } else {
    open_continue(game);
  }
}

void players_tick(GameState& game) {
  PhaseFlow& f = game.flow;
  if (two_at_once(game)) {
    for (int32_t p = 0; p < 2; ++p) {
      PlayerRecord& r = game.players[p];
      // A player who rejoins this tick skips the respawn count.
      if (rejoin(game, p)) continue;
      if (r.respawn_ticks > 0) {
        game.board_clear_delay = 100;
        const int32_t result = respawn_step(r, true);
        // respawn_step result 2 counts a death for deaths_step. Result 1 brings the ship back,
        // which only happens two at once.
        if (result == 2) ++f.deaths_pending;
        if (result == 1) player_respawn(r);
      }
    }
    return;
  }
  PlayerRecord& r = game.players[game.current_player];
  if (r.respawn_ticks > 0 && respawn_step(r, false) == 2) ++f.deaths_pending;
}

void ship_input(GameState& game, const InputFrame& input) {
  for (int32_t p = 0; p < 2; ++p) {
    PlayerRecord& r = game.players[p];
    if (!takes_part(game, p) || !r.in_play) continue;
    const bool second = two_at_once(game) && p == 1;
    const int32_t dx = second ? input.p2_dx : input.p1_dx;
    ship_move(r.ship, dx, r.loadout.speed);
  }
  // hit_state counts down every tick the hit mask reports a hit, and snaps back to 0 on the first
  // tick without one.
  for (PlayerRecord& r : game.players) r.hit_state = game.hit_mask.hit ? int16_t(r.hit_state - 1) : int16_t(0);
  if (!game.paused) player_tick(game.players[game.current_player]);
  if (two_at_once(game) && !game.paused) player_tick(game.players[1 - game.current_player]);
  // The fire latch is cleared only on odd ticks.
  if (game.flow.ticks & 1) {
    for (PlayerRecord& r : game.players) r.fire_latch = 0;
  }
  fire_input(game, input);
  // Only collision mode 1 refreshes the hit mask here, and never during the interlude.
  if (collision_mode() == 1 && game.phase != PHASE_INTERLUDE) game.hit_mask.hit = hit_mask_test(game) ? 1 : 0;
}

namespace {

// Returns true only on the tick that unpauses. Pausing returns false, so the caller treats it as
// an ordinary paused tick.
bool pause_take(GameState& game, const InputFrame& input) {
  PhaseFlow& f = game.flow;
  if (game.paused) {
    if (!input.pause_pressed && !input_fire_pressed(&input)) return false;
    undo_pause(game);
    // The button that unpaused counts as already down, so holding it on fires nothing.
    fire_input(game, input);
    for (PlayerRecord& r : game.players) r.fire_latch = 0;
    return true;
  }
  if (!input.pause_pressed) return false;
  // Each player's state is parked into paused_players, and undo_pause restores it from there. The
  // screen that was showing is recorded before the pause screen opens.
  for (int p = 0; p < 2; ++p) park_player(game.players[p], f.paused_players[p]);
  f.paused_over = current_showing();
  pause_screen_open(game.pause_screen, game.random);
  game.paused = 1;
  return false;
}

}  // namespace

bool pause_step(GameState& game, const InputFrame& input) {
  const bool unpaused = pause_take(game, input);
  if (game.paused) screen_on_show(Screen::kPause);
  return unpaused;
}

void leave_play(GameState& game, int32_t player) { game.players[player].in_play = 0; }

bool can_still_play(const GameState& game, int32_t player) {
  return takes_part(game, player) && game.players[player].purse.lives > 0;
}

bool game_lost(const GameState& game) {
  return game.rank_list_pending != 0 || game.phase == PHASE_RANK_LIST || game.phase == PHASE_GAME_OVER;
}

void ship_at_board_end(GameState& game, int32_t player) {
  PlayerRecord& r = game.players[player];
  const bool down = r.respawn_ticks > 0 || !r.ship.alive;
  // A downed ship that still has lives comes back at once. Otherwise its respawn ticks are left
  // running.
  if (down && player_acts(game, player)) {
    if (can_still_play(game, player)) {
      r.respawn_ticks = 0;
      player_respawn(r);
    }
    // A last ship's explosion runs on and ends as it would on the board.
    return;
  }
  r.respawn_ticks = 0;
}

bool rejoin(GameState& game, int32_t player) {
  PlayerRecord& r = game.players[player];
  PhaseFlow& f = game.flow;
  // Rejoining needs all three at once: waiting for a continue, a latched fire, and a shared
  // continue left. It is refused during the meteor storm and once the game is lost.
  if (!r.continue_wait || !r.fire_latch || f.shared_continues <= 0) return false;
  if (game.phase == PHASE_METEOR_STORM || game_lost(game)) return false;
  r.continue_wait = 0;
  --f.shared_continues;
  player_continue(r, game.difficulty);
  player_respawn(r);
  StationPartner& partner = game.memory_station.partner;
  // A partner the memory station parked for this player is parked again on the fresh ship.
  if (partner.parked && partner.player == player) park_player(r, partner);
  return true;
}

void undo_pause(GameState& game) {
  if (!game.paused) return;
  for (int p = 0; p < 2; ++p) unpark_player(game.players[p], game.flow.paused_players[p]);
  pause_screen_close(game.pause_screen);
  game.paused = 0;
}

}  // namespace phase_steps

void board_takes_input(GameState& game, const InputFrame& input) {
  if (game.top_mode != MODE_GAME) return;
  for (int32_t p = 0; p < 2; ++p) player_fire_held_in(game.players[p], fire_held_by(game, input, p));
}

void resume_after_death(GameState& game) {
  PlayerRecord& current = game.players[game.current_player];
  if (current.purse.lives <= 0) leave_play(game, game.current_player);
  if (game.players_mode != kOnePlayer) {
    const int32_t other = 1 - game.current_player;
    // The turn passes to the other player whenever they can still play. Game over comes only if
    // neither can and the current ship is not alive.
    if (can_still_play(game, other)) {
      game.current_player = uint8_t(other);
      game.flow.turn_changed = 1;
    } else if (!player_alive(current)) {
      enter_game_over(game);
      return;
    }
  } else if (!player_alive(current)) {
    enter_game_over(game);
    return;
  }
  PlayerRecord& now = game.players[game.current_player];
  player_respawn(now);
  // The level follows the difficulty of the player now on the board.
  game.current_level = now.difficulty;
  // One player keeps the board and returns to the phase saved before the death.
  if (game.players_mode == kOnePlayer) {
    // Capsules and gems go with the lost ship; coins stay.
    drops_after_death(game.drops);
    game.phase = game.saved_phase;
    return;
  }
  // The board is rebuilt for the player now on it: an arena board ends here.
  leave_arena(game);
  reset_board_kinds(game);
  for (PlayerRecord& r : game.players) shots_reset(r.loadout);
  // The stage is wrapped by the ring length taken from option byte 3, and the board restarts at
  // step 0.
  game.stage = wrap_stage(now.level, stage_ring_length(game.option_bytes[3]));
  game.stage_step = 0;
  game.phase = PHASE_PLAYING;
}

void give_extra_life(GameState& game, int32_t player) {
  // Any player index above 1 pays player 0.
  PlayerRecord& r = game.players[player > 1 ? 0 : player];
  extra_life(r.purse, &r.ship, &r.score, game.option_bytes[6]);
  // A player out of play whose lives are now at most one is respawned and stops waiting for a
  // continue.
  if (r.purse.lives <= 1 && !r.in_play) {
    player_respawn(r);
    r.continue_wait = 0;
  }
}

bool board_clear_done(GameState& game) {
  if (game.board_clear_delay > 0) {
    --game.board_clear_delay;
    return false;
  }
  // A special board waits for the shots that were flying when its wait began; shots fired after that
  // do not hold it, or a player who keeps firing would never leave it.
  PhaseFlow& f = game.flow;
  // Only a stage with a row and a nonzero board type waits for shots. The serial is taken once, on
  // the first tick after the delay ran out.
  if (stage_row(game.stage) != nullptr && stage_board_type(game.stage) != 0) {
    if (!f.clear_wait_started) {
      f.clear_wait_started = 1;
      f.clear_wait_serial = game.shot_log.serial_counter;
    }
    if (shots_in_flight_before(game, f.clear_wait_serial)) {
      // Shots still flying recheck every 15 ticks until they land or leave.
      game.board_clear_delay = 15;
      return false;
    }
  }
  finish_board(game);
  return true;
}

}  // namespace szorbix
