/*
 * Plays whole test games through the harness and reports what happened in a GameRun. play_game
 * seeds the entropy from the run's seed, loads the built data, presses the title key, and then
 * ticks until the game is over, max_ticks pass or the stage counter reaches stop_at. Along the way
 * it logs each change of mode and phase, and opens a BoardRecord for each board it enters. Each
 * tick's input comes from fly for player one, and in an autopilot run also from autopilot_tick.
 * board_contents writes out what was left on the board when the run ended.
 */
#include "board_runs.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "actors.h"
#include "autopilot.h"
#include "formation.h"
#include "hurry_up_squad.h"
#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "phases.h"
#include "player_input.h"
#include "players.h"
#include "quarn/console_memory.h"
#include "qvn.h"

namespace szorbix_test {

using namespace szorbix;

namespace {


// These are the phases in which a board is being flown. Outside them, an autopilot run still uses
// fly to press on through the screens.
bool on_board(int32_t phase) {
  return phase == PHASE_GET_READY || phase == PHASE_PLAYING || phase == PHASE_DYING || phase == PHASE_BOARD_CLEAR;
}

constexpr uint8_t kSpace = 32;

// The aliens, beasts, squad members and guardian still on the board, with where they are.
std::string board_contents(const GameState& game) {
  const Formation& f = game.formation;
  std::string s = "stage " + std::to_string(game.stage) + " phase " + std::to_string(game.phase) + ", to release " +
                  std::to_string(f.to_release) + ", beasts " + std::to_string(f.beasts_count) + "/" +
                  std::to_string(f.beasts_max) + ", sway " + std::to_string(f.sway_offset) + ";";
  for (const FormationSlot& a : f.slots) {
    // Only slots with a state of 2 or more are listed.
    if (a.state < 2) continue;
    s += " alien(" + std::to_string(a.state) + ")@" + std::to_string(a.x) + "," + std::to_string(a.y);
  }
  for (const FormationBeast& b : f.beasts) {
    if (b.live) s += " beast@" + std::to_string(b.x) + "," + std::to_string(b.y) + " hp " + std::to_string(b.hit_points);
  }
  for (const SquadMember& m : game.squad.members) {
    if (m.live) {
      s += " squad(" + std::to_string(m.kind) + ")@" + std::to_string(m.x) + "," + std::to_string(m.y) + " hp " +
           std::to_string(m.hit_points);
    }
  }
  if (game.guardian.active) {
    s += " guardian@" + std::to_string(game.guardian.x) + "," + std::to_string(game.guardian.y) + " hp " +
         std::to_string(game.guardian.hit_points);
  }
  for (int p = 0; p < 2; ++p) {
    s += "; ship " + std::to_string(p) + " at " + std::to_string(ship_screen_x(game.players[p].ship)) + " lives " +
         std::to_string(game.players[p].purse.lives) + " in play " + std::to_string(game.players[p].in_play);
  }
  return s;
}

}  // namespace

void fly(GameState& game, Script& script, Trigger& trigger, int32_t player, bool dodge_shots, int32_t& dx,
         uint8_t& held, uint8_t& pressed) {
  PlayerRecord& p = game.players[player];
  const int32_t x = ship_screen_x(p.ship);
  TargetQuery query{float(x), float(ship_y()), 1e30f, 0, 0, -1, 0};
  // Seven ticks in eight, when a target is found, the pilot steers toward it with a dead zone of 2
  // pixels. For example, x 100 and target 105 give dx 1, while target 101 gives 0. Otherwise it
  // wanders by -1, 0 or +1.
  if (script.below(8) != 0 && choose_missile_target(game, query)) {
    const int32_t target = int32_t(query.target_x);
    dx = x < target - 2 ? 1 : x > target + 2 ? -1 : 0;
  } else {
    dx = script.below(3) - 1;
  }
  // A shot or a seeker coming down close above the ship: step away from it.
  const int32_t top = ship_y() - 80;
  // A threat counts if it is less than 80 rows above the ship (and less than 8 below ship_y) and
  // within 20 pixels to either side. The pilot steps away from it. Later threats overwrite dx, so
  // the last one scanned wins.
  auto dodge = [&](int32_t sx, int32_t sy) {
    if (dodge_shots && sy > top && sy < ship_y() + 8 && sx > x - 20 && sx < x + 20) dx = sx < x ? 1 : -1;
  };
  for (const EnemyShot& shot : game.formation.shots) {
    if (shot.state) dodge(shot.x, shot.y);
  }
  for (const Seeker& seeker : game.squad.seekers) {
    if (seeker.state) dodge(int32_t(seeker.x) + 8, int32_t(seeker.y));
  }
  for (const FormationSlot& alien : game.formation.slots) {
    if (alien.state == 2 || alien.state == 4 || alien.state == 5) dodge(alien.x + 8, alien.y + 8);
  }
  // The trigger alternates between on spells of 10 to 309 ticks and rests of 10 to 159 ticks.
  // While it is on, fire is held three ticks in four, and half of those also count as a press.
  if (--trigger.left <= 0) {
    trigger.on = !trigger.on;
    trigger.left = 10 + script.below(trigger.on ? 300 : 150);
  }
  const bool fire = trigger.on && script.below(4) != 0;
  held = fire;
  pressed = fire && script.below(2) == 0;
}

std::string cart_data_dir() { return SZORBIX_CART_DATA_DIR; }

GameRun play_game(const char* seed, Pilot pilot, int32_t max_ticks, int32_t stop_at,
                  const std::function<void(const GameState&, const InputFrame&)>& watch) {
  setenv("QUARN_ENTROPY_SEED", seed, 1);
  GameRun run;
  {
    GameHarness harness;
    harness.init_quietly();
    run.banks_loaded = load_built_data();
    GameState& game = mutable_game_state();
    game.first_tick = 0;
    game.no_prefs_file = 0;
    game.players_mode = pilot == Pilot::kAutopilot ? kTwoAtOnce : kOnePlayer;
    // The | 1u keeps the xorshift state nonzero, since a zero state would stay zero forever.
    Script script{uint32_t(std::strtoul(seed, nullptr, 10)) | 1u};
    Trigger trigger;
    AutopilotState autopilot{};
    autopilot_reset(&autopilot);
    autopilot.active = pilot == Pilot::kAutopilot ? 1 : 0;

    for (int i = 0; i < 100; ++i) harness.frame(2);
    harness.press_key(kSpace);
    for (int i = 0; i < 10; ++i) harness.frame(2);
    harness.release_key(kSpace);
    for (int i = 0; i < 900 && game.top_mode == MODE_TITLE; ++i) harness.frame(2);

    int32_t last = -1;
    BoardRecord* board = nullptr;
    for (int i = 0; i < max_ticks && game.top_mode == MODE_GAME; ++i) {
      // The trace records only changes of this mode * 100 + phase key, not every tick.
      const int32_t key = game.top_mode * 100 + game.phase;
      if (key != last) {
        run.trace.push_back(key);
        // A new record opens only when PLAYING follows GET READY directly. board then points into
        // run.boards until the next push.
        if (game.phase == PHASE_PLAYING && last == MODE_GAME * 100 + PHASE_GET_READY) {
          run.boards.push_back(BoardRecord{game.stage, 0, false});
          board = &run.boards.back();
        }
        // Each record counts toward boards_cleared once, at its first BOARD_CLEAR.
        if (board != nullptr && game.phase == PHASE_BOARD_CLEAR && !board->cleared) {
          board->cleared = true;
          ++run.boards_cleared;
        }
        last = key;
      }
      // Only PLAYING and DYING ticks before the clear add to a board's time.
      if (board != nullptr && (game.phase == PHASE_PLAYING || game.phase == PHASE_DYING) && !board->cleared) {
        ++board->ticks;
        run.longest_board = std::max(run.longest_board, board->ticks);
      }
      if (game.phase == PHASE_GAME_OVER) {
        run.game_over = true;
        run.ticks = i;
        break;
      }
      InputFrame in{};
      if (pilot == Pilot::kScripted || !on_board(game.phase)) {
        // Player one flies the scripted pilot; off the board he only presses on through the screens.
        fly(game, script, trigger, game.current_player, true, in.p1_dx, in.p1_fire_held, in.p1_fire_pressed);
        // In an autopilot run, player one's steering is zeroed so only the autopilot moves a ship.
        // Vertical input still comes one tick in sixteen.
        if (pilot == Pilot::kAutopilot) in.p1_dx = 0;
        if (script.below(16) == 0) in.p1_dy = script.below(3) - 1;
      }
      if (pilot == Pilot::kAutopilot) autopilot_tick(&autopilot, &game, &in);
      if (watch) watch(game, in);
      game_tick(game, in);
      // Every fifth tick is drawn, alternating between host framebuffers 0 and 1.
      if (i % 5 == 0) {
        qvn_host_select_framebuffer(uint32_t(i / 5) % 2);
        game_draw(game);
      }
      // With two at once the counter is the shared stage; otherwise it is the current player's
      // level.
      const int32_t counter = two_at_once(game) ? game.shared_stage : game.players[game.current_player].level;
      run.highest_counter = std::max(run.highest_counter, counter);
      run.ticks = i + 1;
      // The stop check comes after the tick, so ticks includes the tick that reached stop_at.
      if (stop_at > 0 && run.highest_counter >= stop_at) break;
    }
    run.last_board = board_contents(game);
    testing::internal::CaptureStdout();  // the shutdown's farewell line
    harness.shutdown();
    testing::internal::GetCapturedStdout();
  }
  // The harness has already shut down and gone out of scope before the seed variable is removed.
  unsetenv("QUARN_ENTROPY_SEED");
  return run;
}

}  // namespace szorbix_test
