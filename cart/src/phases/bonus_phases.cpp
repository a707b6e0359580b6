// The bonus phases: the meteor storm and its pay-out, the bonus wave's result and the promotion screens.
#include "phases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "game_state.h"
#include "house_settings.h"
#include "input_screens.h"
#include "phase_steps.h"
#include "player_input.h"
#include "promotion_screen.h"
#include "sound.h"
#include "stage_table.h"

namespace szorbix {
using namespace phase_steps;

namespace {

constexpr int kPromotionJingle = 2;
constexpr int kStormLostJingle = 2;

// The players the storm counts: both in play two at once, else the current player.
uint8_t storm_players(const GameState& game) {
  uint8_t bits = 0;
  for (int32_t p = 0; p < 2; ++p) {
    if (takes_part(game, p) && game.players[p].in_play && (two_at_once(game) || p == game.current_player)) {
      bits = uint8_t(bits | (1u << p));
    }
  }
  return bits;
}

// A storm tick's points, or its end's bonus, for every player still in the storm, each under his own
// multiplier; the tick's points also count as storm points.
void pay_storm(GameState& game, const StormResult& paid, bool storm_points) {
  for (int32_t p = 0; p < 2; ++p) {
    if (!storm_has_player(game.meteor_storm, p)) continue;
    PlayerRecord& r = game.players[p];
    const int32_t points = multiplier_award(r.purse.multiplier, paid.points);
    r.score += points;
    if (storm_points) storm_add_points(game.meteor_storm, p, points);
    if (paid.credits > 0) add_credits(r.purse, uint32_t(paid.credits));
  }
}

void start_meteor_storm(GameState& game) {
  reset_board_kinds(game);
  sound_stop_jingles();
  for (int32_t p = 0; p < 2; ++p) game.flow.storm_saved_score[p] = game.players[p].score;
  const PlayerRecord& r = game.players[game.current_player];
  // Option byte 1 is "Money bonus in meteorstorm": 0 pays it.
  meteor_storm_open(game.meteor_storm, game.random, game.option_bytes[1] == 0 ? 1 : 0,
                    edition_is_enhanced(house_get(kHouseEdition)), storm_players(game), r.loadout.weapon_bits);
}

}  // namespace

namespace phase_steps {

void handle_meteor_storm(GameState& game, const InputFrame& input) {
  MeteorStorm& storm = game.meteor_storm;
  if (storm_entering(storm)) {
    if (!sound_playing(Sound::say_warning) && storm_entering_step(storm)) start_meteor_storm(game);
    return;
  }
  if (storm_over(storm)) {
    if (!storm_results_ready(storm)) return;
    if (input_fire_pressed(&input) || storm_result_step(storm, false)) {
      fade(game, kFadeStormLeft, kFadeToBlack);
    } else {
      screen_on_show(Screen::kStormPoints);
    }
    return;
  }
  if (!storm.running) {
    // No storm to play: leave the stage as if it had been played.
    game.meteor_storm_pending = 0;
    next_substage(game);
    return;
  }
  const bool both = two_at_once(game);
  const bool boost = both ? (input.p1_fire_pressed || input.p2_fire_pressed) : input.p1_fire_held != 0;
  const int32_t shown = storm.seconds_shown;
  // The tick pays its base points; each player gets them under his own multiplier.
  StormResult tick = meteor_storm_step(storm, game.random, boost, 0);
  pay_storm(game, tick, (tick.flags & kStormOver) == 0);
  int32_t flags = tick.flags;
  for (int32_t p = 0; p < 2 && !(flags & kStormOver); ++p) {
    PlayerRecord& r = game.players[p];
    if (!storm_has_player(storm, p) || !player_ship_up(r) || !box_or_pixel_rule(r.hit_state)) continue;
    const StormResult caught =
        storm_hit_test(storm, p, r.hit_state, true, ship_screen_x(r.ship), ship_y(), r.purse.multiplier);
    r.score += caught.points;
    storm_add_points(storm, p, caught.points);
    if (caught.credits > 0) add_credits(r.purse, uint32_t(caught.credits));
    flags |= caught.flags;
  }
  if (storm.seconds_shown != shown) start_sound(Sound::second_beep);
  if (!(flags & kStormOver)) return;
  if (!storm.success) start_jingle(kStormLostJingle);
  fade(game, kFadeStormDone, kFadeToBlack);
}

// A bonus wave in which something was shot ends in its result page.
bool open_bonus_result(GameState& game) {
  stop_ships(game);
  const StageRow* row = stage_row(game.stage);
  int32_t aliens = row != nullptr ? row->count : 0;
  int32_t left = 0;
  if (game.formation.row != nullptr && game.formation.stage == game.stage) {
    aliens = int32_t(game.formation.placed_count);
    left = game.formation.escaped;
  }
  if (!bonus_result_open(game.bonus_result, aliens, aliens - left)) return false;
  game.phase = PHASE_BONUS_RESULT;
  fade(game, kFadeNone, kFadeIn);
  return true;
}

// The first queued rank, when there is one, opens the promotion screen.
bool open_next_promotion(GameState& game) {
  PromotionScreen& screen = game.promotion;
  if (screen.queue_count <= 0) {
    promotion_clear(screen);
    return false;
  }
  const int32_t rank = screen.queue[0];
  std::memmove(screen.queue, screen.queue + 1, sizeof(int32_t) * size_t(kPromotionQueueSize - 1));
  --screen.queue_count;
  promotion_open(screen, rank);
  start_jingle(kPromotionJingle);
  fade(game, kFadeNone, kFadeIn);
  return true;
}

void handle_bonus_result(GameState& game, const InputFrame& input) {
  const int32_t step = bonus_result_step(game.bonus_result, input_fire_pressed(&input));
  if (step == kBonusPoints || step == kBonusPerfect) {
    for (int32_t p = 0; p < 2; ++p) {
      PlayerRecord& r = game.players[p];
      if (!takes_part(game, p) || !r.in_play) continue;
      r.score += multiplier_award(r.purse.multiplier, step == kBonusPoints ? 500 : 10000);
      if (step == kBonusPerfect) count_perfect(r.purse);
    }
  }
  if (step == kBonusPoints) {
    start_sound(game.bonus_result.shown & 1 ? Sound::bonus_jingle_a : Sound::bonus_jingle_b);
  } else if (step == kBonusPerfect) {
    start_sound(Sound::fanfare, SoundStart::queued, 4);
  } else if (step == kBonusDone) {
    fade(game, kFadeBonusDone, kFadeToBlack);
  }
}

}  // namespace phase_steps

void end_special_stages(GameState& game) {
  sound_stop_jingles();
  storm_close(game.meteor_storm);
  leave_arena(game);
  game.flow.turn_changed = 0;
  game.stage_step = 1;
}

}  // namespace szorbix
