/*
 * Carries out the playtest bench actions on the shared GameState. bench_action_step checks the
 * action number, refuses board jumps while the session is ending, then runs a helper that changes
 * the current player's loadout or purse, the stage, or a pending board event. Each outcome prints
 * a flushed "[playtest]" line, with the reason when refused, and the return value says whether the
 * action happened. The skip, shop, warp and guardian actions first clear special stages, the bonus
 * result and the interlude.
 */
#include "bench.h"

#include <cstdio>

#include "game_state.h"
#include "house_settings.h"
#include "motion_script.h"
#include "stage_table.h"

namespace szorbix {
namespace {

constexpr uint32_t kStipend = 10000;
constexpr uint32_t kRaiderPurse = 1000;
constexpr int32_t kTopWeaponBit = 256;  // WAR.I. PLASMA
constexpr int32_t kFullShips = 5;
constexpr int32_t kGuardianBoard = 3;

enum BenchAction : int32_t {
  kMaxLoadout = 1,
  kSkipLevel,
  kOpenShop,
  kMeteorStorm,
  kMemoryStation,
  kNextWeapon,
  kWarpMalfunction,
  kCashSucker,
  kCrossingTarget,
  kGuardian,
};

bool refuse(int32_t action, const char* why) {
  std::printf("[playtest] refused (%s): %s\n", bench_action_name(action), why);
  std::fflush(stdout);
  return false;
}

bool performed(int32_t action) {
  std::printf("[playtest] %s\n", bench_action_name(action));
  std::fflush(stdout);
  return true;
}

// A session that is continuing, ranking or over takes no board jumps.
bool session_ending(const GameState& game) { return game.phase >= PHASE_DYING && game.phase <= PHASE_GAME_OVER; }

// Masking with 1 gives index 0 or 1 whatever current_player holds.
PlayerRecord& current(GameState& game) { return game.players[game.current_player & 1]; }

void clear_bonus_screens(GameState& game) {
  end_special_stages(game);
  bonus_result_clear(game.bonus_result);
  interlude_close(game.interlude);
}

void max_loadout(GameState& game) {
  PlayerRecord& r = current(game);
  set_weapon(r.loadout, kTopWeaponBit);
  // Each add call repeats until it returns false, so bullets, armour and extra damage are filled
  // as far as their add functions allow.
  while (add_bullet(r.loadout)) {
  }
  while (add_armour(r.ship)) {
  }
  r.purse.lives = kFullShips;
  // Extra damage and missiles are given only in the enhanced edition.
  if (edition_is_enhanced(house_get(kHouseEdition))) {
    while (add_extra_damage(r.loadout)) {
    }
    start_missiles(r.loadout);
  }
  add_credits(r.purse, kStipend);
}

void next_weapon(GameState& game) {
  Loadout& l = current(game).loadout;
  set_weapon(l, weapon_bit_of_kind((l.weapon_kind + 1) % kWeaponKinds));
}

// The first guardian board after the current stage in this session's ring; 0 when there is none.
int32_t next_guardian_stage(const GameState& game) {
  const int32_t ring = stage_ring_length(game.option_bytes[3]);
  // Tries each stage after the current one around the ring, wrapping; the last try is the current
  // stage itself, so a guardian board at the current stage is still found.
  for (int32_t i = 1; i <= ring; ++i) {
    const int32_t stage = wrap_stage(game.stage + i, ring);
    if (stage_board_type(stage) == kGuardianBoard) return stage;
  }
  return 0;
}

void fly_to_stage(GameState& game, int32_t stage) {
  clear_bonus_screens(game);
  if (two_at_once(game)) {
    // Each player record's level (or the shared stage) is set one below the target just before
    // advance_stage, the same call kSkipLevel uses alone.
    game.shared_stage = stage - 1;
  } else {
    for (PlayerRecord& r : game.players) r.level = stage - 1;
  }
  advance_stage(game);
}

void warp_malfunction(GameState& game) {
  clear_bonus_screens(game);
  const int32_t ring = stage_ring_length(game.option_bytes[3]);
  warp_start(game.warp, game.random, stage_after_next_special(game.stage, ring));
  warp_force_malfunction(game.warp, game.random, nullptr, nullptr);
  // Only players taking part are sent home, facing 0, for the warp.
  for (int32_t p = 0; p < 2; ++p) {
    if (!takes_part(game, p)) continue;
    ship_home(game.players[p].ship);
    game.players[p].ship.facing = 0;
  }
  flash_start_next(game.flash);
  game.phase = PHASE_WARP;
}

}  // namespace

void print_bench_console_help() { print_bench_console(); }

bool bench_action_step(GameState& game, int32_t action) {
  // Out-of-range numbers, 0 included, return false with no printed line.
  if (action < kMaxLoadout || action > kGuardian) return false;
  // Every action except the two loadout changes counts as a jump and is refused while dying,
  // continuing, ranking or game over.
  const bool jump = action != kMaxLoadout && action != kNextWeapon;
  if (jump && session_ending(game)) return refuse(action, "the session is ending");
  switch (action) {
    case kMaxLoadout: max_loadout(game); break;
    case kSkipLevel:
      clear_bonus_screens(game);
      advance_stage(game);
      break;
    case kOpenShop:
      clear_bonus_screens(game);
      add_credits(current(game).purse, kStipend);
      if (!open_shop_sequence(game)) return refuse(action, "no board is catching pickups");
      break;
    case kMeteorStorm:
    case kMemoryStation:
      if (intro_lines_flying(game)) return refuse(action, "the intro's lines are flying");
      if (game.phase != PHASE_PLAYING && game.phase != PHASE_BOARD_CLEAR) {
        return refuse(action, "no board is catching pickups");
      }
      if (action == kMeteorStorm) {
        game.meteor_storm_pending = 1;
      } else {
        game.memory_station_pending = 1;
        game.memory_station_player = game.current_player;
      }
      flash_start_next(game.flash);
      break;
    case kNextWeapon: next_weapon(game); break;
    case kWarpMalfunction: warp_malfunction(game); break;
    case kCashSucker:
      // A failed summon gives no credits; the refusal names all three reasons because
      // sucker_summon reports none.
      if (!sucker_summon(game.cash_sucker, game.random, game.formation.board_type)) {
        return refuse(action, "this board takes no raider, one is already on it, or the formation pool is full");
      }
      add_credits(current(game).purse, kRaiderPurse);
      break;
    case kCrossingTarget:
      if (!crossing_launch(game.crossing_targets, game.random)) {
        return refuse(action, "the formation pool is full");
      }
      break;
    case kGuardian: {
      const int32_t stage = next_guardian_stage(game);
      if (stage == 0) return refuse(action, "no type-3 board inside this session's level ring");
      fly_to_stage(game, stage);
      break;
    }
  }
  return performed(action);
}

}  // namespace szorbix
