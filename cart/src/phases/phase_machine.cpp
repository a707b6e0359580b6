// The phase machine: a game's start, the per-tick dispatch to the phase handlers, and the moves between
// boards, stages and fades.
#include "phases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bench.h"
#include "game_state.h"
#include "phase_steps.h"
#include "player_input.h"
#include "promotion_screen.h"
#include "qvn.h"
#include "sound.h"
#include "stage_table.h"
#include "video_mode.h"

namespace szorbix {
using namespace phase_steps;

namespace {

constexpr uint16_t kGetReadyTicks = 120;
constexpr int kInterludeJingle = 1;
// The enhancement switch that lets the bonus capsule come once a game.
constexpr int kEnhanceCapsuleFlow = 3;

bool fade_running(const GameState& game) { return palette_fade_active(game.palette_fade) != 0; }

void clear_all_shots(GameState& game) {
  for (PlayerRecord& r : game.players) shots_clear(r.loadout);
}

void empty_grid(GameState& game) {
  occupancy_grid_clear(game.grid);
  game.shot_log.grid_stamp = 1;
}

void start_transition(GameState& game) {
  for (int32_t p = 0; p < 2; ++p) ship_at_board_end(game, p);
  if (!game.flow.transition_started) empty_grid(game);
  game.flow.transition_started = 1;
  game.flow.clear_wait_started = 0;
}

// Every value that lives for one game starts again, so nothing of a game left early (or of one played
// to its end) reaches the next: what was pending, the stage step, a fade, the screens between boards.
void reset_game_values(GameState& game) {
  game.paused = 0;
  palette_fade_reset(game.palette_fade);
  game.fade_code = kFadeNone;
  game.flow = PhaseFlow{};
  game.countdown = 0;
  game.board_clear_delay = 0;
  game.intro_lines = IntroLines{};
  leave_arena(game);
  game.stage_step = 1;
  game.next_board_kind = 0;
  game.promotion_pending = 0;
  game.meteor_storm_pending = 0;
  game.memory_station_pending = 0;
  game.memory_station_player = 0;
  game.warp_pending = 0;
  game.rank_list_pending = 0;
  game.game_over_banner_started = 0;
  game.shop_visits = ShopVisitQueue{};
  extra_life_choice_reset(game.extra_life);
  promotion_screen_reset(game.promotion);
  bonus_result_clear(game.bonus_result);
  rank_list_init(game.rank_list);
  storm_close(game.meteor_storm);
  interlude_close(game.interlude);
  flash_init(game.flash);
}

}  // namespace

namespace phase_steps {

void phase_work(GameState& game, const InputFrame& input) {
  const int32_t phase = game.phase;
  if (phase == PHASE_PLAYING || phase == PHASE_DYING || phase == PHASE_BOARD_CLEAR) ++game.shot_log.grid_stamp;
  if (phase <= PHASE_DYING || phase == PHASE_BOARD_CLEAR) {
    kinds_tick_flags(game);
    resolve_player_hits(game);
  } else if (phase == PHASE_CONTINUE) {
    if (!game.flow.continue_first_tick) kinds_tick_flags(game);
    game.flow.continue_first_tick = 0;
  }
  switch (game.phase) {
    case PHASE_GET_READY: handle_get_ready(game, input); break;
    case PHASE_PLAYING: handle_board(game, input, false); break;
    case PHASE_DYING: handle_dying(game); break;
    case PHASE_CONTINUE: handle_continue(game, input); break;
    case PHASE_RANK_LIST: handle_rank_list(game, input); break;
    case PHASE_GAME_OVER: handle_game_over(game, input); break;
    case PHASE_BOARD_CLEAR: handle_board(game, input, true); break;
    case PHASE_SHOP: handle_shop(game, input); break;
    case PHASE_WARP: handle_warp(game); break;
    case PHASE_MEMORY_STATION: memory_station_phase_step(game, input); break;
    case PHASE_BONUS_RESULT: handle_bonus_result(game, input); break;
    case PHASE_INTERLUDE:
      if (interlude_step(game.interlude, input)) break;
      sound_stop_jingles();
      set_video_mode(preferred_standard(game));
      reset_board_kinds(game);
      // Shots still counted from before the picture would hold back the first shots on the next board.
      clear_all_shots(game);
      back_to_board(game, kBoardNextSubstage);
      break;
    case PHASE_METEOR_STORM: handle_meteor_storm(game, input); break;
    case PHASE_PROMOTION:
      if (!promotion_step(game.promotion, &input)) fade(game, kFadePromotionLeft, kFadeToBlack);
      break;
    default:
      // Bonus stages this player does not run end at once.
      next_substage(game);
      break;
  }
}

void fade_step(GameState& game) {
  if (palette_fade_step(game.palette_fade) == 0) after_fade(game);
}

void leave_game(GameState& game) {
  undo_pause(game);
  save_on_exit(game);
  game_reset(game);
}

void fade(GameState& game, int32_t code, int32_t target) {
  game.fade_code = code;
  palette_fade_start(game.palette_fade, target);
}

int32_t players_on_board(const GameState& game) { return game.players_mode == kOnePlayer ? 1 : 2; }

void stop_ships(GameState& game) {
  for (int32_t p = 0; p < 2; ++p) {
    if (!takes_part(game, p)) continue;
    // A waiting player's FIRE on the board's last tick is his rejoin, read before the stop clears it.
    rejoin(game, p);
    ship_at_board_end(game, p);
    PlayerRecord& r = game.players[p];
    ship_home(r.ship);
    r.ship.facing = 0;
    r.fire_latch = 0;
  }
}

int32_t multiplier_award(int32_t multiplier, int32_t base) {
  return multiplier == 5 ? base * 5 : multiplier == 2 ? base * 2 : base;
}

}  // namespace phase_steps

void setup_players(GameState& game) {
  game.current_player = 0;
  for (int p = 0; p < 2; ++p) player_setup(game.players[p], p, game.players_mode, game.difficulty);
  game.players[0].in_play = 1;
  game.players[1].in_play = game.players_mode != kOnePlayer ? 1 : 0;
  for (TimerTrails& t : game.trails) trails_clear(t);
  missiles_init(game.missiles);
  game.current_level = game.difficulty;
  side_panel_reset(game.side_panel);
  game.flow.shared_continues = game.players_mode == kOnePlayer ? 2 : 4;
  game.side_panel.two_at_once = two_at_once(game) ? 1 : 0;
  game.side_panel.best_score = hiscore_best(game.hiscores, game.difficulty);
  game.new_hiscore_shown = 0;
  game.stage = 1;
  game.shared_stage = 1;
}

void game_start(GameState& game) {
  // Whoever begins the game, the title's colours come down and the game's own go up, so every game
  // looks as one begun from the title does (its curtain wipe darkens them as it closes).
  title_reset(game.title);
  restore_base_palette();
  game.top_mode = MODE_GAME;
  pen_ownership_reset();  // a picture drawn with them before the game (the title's) hands the pens back
  reset_game_values(game);
  setup_players(game);
  set_shield_palette();
  capsule_flow_start_round(game.capsule_flow, game.enhancements[kEnhanceCapsuleFlow] != 0);
  banner_clear(game.board_banner);
  hiscore_banner_idle(game.hiscore_banner);
  drops_clear(game.drops);
  debris_clear(game.debris);
  pickup_banner_reset(game.pickup_banner);
  warp_reset(game.warp);
  warp_start_safe(game.warp, game.random, game.stage);
  stop_ships(game);
  reset_board_kinds(game);
  memory_station_unpark(game);
  memory_station_init(game.memory_station);
  game.guardian.active = 0;
  game.saved_phase = PHASE_PLAYING;
  empty_grid(game);
  game.game_over_banner_started = 0;
  game.phase = PHASE_WARP;
}

void begin_stage(GameState& game, int32_t kind) {
  // Ranks earned so far join the queue before a regular board, not before the arena.
  if (kind == 1 && !game.warp.malfunction) {
    for (int32_t p = 0; p < 2; ++p) {
      PlayerRecord& r = game.players[p];
      if (!takes_part(game, p) || !r.in_play) continue;
      if (promote_rank(r.purse, r.score) && game.promotion.queue_count < kPromotionQueueSize) {
        game.promotion.queue[game.promotion.queue_count++] = r.purse.rank;
      }
    }
  }
  const bool promotion = open_next_promotion(game);
  game.phase = PHASE_GET_READY;
  game.countdown = kGetReadyTicks;
  formation_empty(game.formation);
  reset_board_kinds(game);
  start_intro_lines(game);
  memory_station_unpark(game);
  memory_station_init(game.memory_station);
  game.guardian.active = 0;
  game.saved_phase = PHASE_PLAYING;
  if (actor_kind(kKindSquad).begin_board != nullptr) actor_kind(kKindSquad).begin_board(game);
  if (promotion) game.phase = PHASE_PROMOTION;
}

void advance_stage(GameState& game) {
  start_transition(game);
  const int32_t ring = stage_ring_length(game.option_bytes[3]);
  const bool special = stage_board_type(game.stage) != 0;
  int32_t counter = 0;
  if (two_at_once(game)) {
    counter = ++game.shared_stage;
    for (int32_t p = 0; p < 2; ++p) {
      if (game.players[p].in_play) game.players[p].level = counter;
    }
  } else {
    PlayerRecord& r = game.players[game.current_player];
    r.level += game.stage_step;
    counter = r.level;
  }
  game.stage = wrap_stage(counter, ring);
  for (int32_t p = 0; p < 2; ++p) {
    PlayerRecord& r = game.players[p];
    if (!takes_part(game, p) || !r.in_play || !promotion_due(r.level, ring, game.difficulty)) continue;
    r.score += multiplier_award(r.purse.multiplier, 1000000);
    // His difficulty level rises with the promotion, up to 3.
    if (r.difficulty <= 2) game.current_level = ++r.difficulty;
    game.flow.interlude_pending = 1;
  }
  game.stage_step = 1;
  game.next_board_kind = game.flow.turn_changed ? 2 : special ? 1 : 0;
  next_substage(game);
}

void next_substage(GameState& game) {
  if (game.meteor_storm_pending) {
    stop_ships(game);
    clear_all_shots(game);
    game.phase = PHASE_METEOR_STORM;
    storm_start_entering(game.meteor_storm);
    fade(game, kFadeStormOpen, kFadeToBlack);
    return;
  }
  if (game.memory_station_pending) {
    game.memory_station_pending = 0;
    stop_ships(game);
    memory_station_park_partner(game);
    clear_all_shots(game);
    reset_board_kinds(game);
    game.phase = PHASE_MEMORY_STATION;
    const PlayerRecord& r = game.players[game.current_player];
    memory_station_open(game.memory_station, game.random, r.purse.multiplier_duration);
    return;
  }
  if (game.flow.interlude_pending) {
    game.flow.interlude_pending = 0;
    game.phase = PHASE_INTERLUDE;
    interlude_keep_colours(game.interlude);
    fade(game, kFadeInterlude, kFadeToBlack);
    return;
  }
  if (game.next_board_kind == 1) {
    game.next_board_kind = 0;
    warp_start(game.warp, game.random, game.stage);
    stop_ships(game);
    reset_board_kinds(game);
    game.phase = PHASE_WARP;
    return;
  }
  begin_stage(game, game.next_board_kind);
}

void finish_board(GameState& game) {
  start_transition(game);
  if (game.arena) {
    leave_arena(game);
    game.stage_step = 1;
    game.next_board_kind = game.flow.turn_changed ? 2 : 1;
    next_substage(game);
    return;
  }
  if (stage_board_type(game.stage) == kBoardBonusWave && open_bonus_result(game)) return;
  advance_stage(game);
}

void back_to_board(GameState& game, BoardReturn next) {
  switch (next) {
    case kBoardResume: resume_after_death(game); break;
    case kBoardBegin: begin_stage(game, 1); break;
    case kBoardNextSubstage: next_substage(game); break;
    case kBoardAdvance: advance_stage(game); break;
    case kBoardGetReady: game.phase = PHASE_GET_READY; break;
  }
  // The screen left may have faded the colours out or laid its own over them. A step that opened another
  // screen with a fade leaves them to that fade.
  if (!fade_running(game)) restore_base_palette();
}

void after_fade(GameState& game) {
  const int32_t code = game.fade_code;
  game.fade_code = kFadeNone;
  switch (code) {
    case kFadeStormOpen:
      storm_set_entering_ticks(game.meteor_storm);
      start_sound(Sound::say_warning);
      fade(game, kFadeNone, kFadeIn);
      break;
    case kFadeStormDone:
      for (int32_t p = 0; p < 2; ++p) {
        const int32_t gain = game.players[p].score - game.flow.storm_saved_score[p];
        if (gain > 0) game.flow.storm_best[p] = std::max(game.flow.storm_best[p], uint32_t(gain));
      }
      // The points page shows in the game's own colours: the palette from before the storm, faded in.
      if (game.meteor_storm.palette_saved) qvn_palette_restore(game.meteor_storm.saved_palette);
      palette_scale(0, 1);
      storm_palette_done(game.meteor_storm);
      fade(game, kFadeNone, kFadeIn);
      break;
    case kFadeStormLeft:
      sound_stop_jingles();
      for (PlayerRecord& r : game.players) r.hit_state = 0;
      storm_close(game.meteor_storm);
      reset_board_kinds(game);
      game.meteor_storm_pending = 0;
      game.flash.next_ramp = 0;
      back_to_board(game, kBoardNextSubstage);
      break;
    case kFadeStationReset:
      reset_board_kinds(game);
      memory_station_resume(game.memory_station);
      break;
    case kFadeStation:
      memory_station_resume(game.memory_station);
      break;
    case kFadeBonusDone:
      reset_board_kinds(game);
      back_to_board(game, kBoardAdvance);
      break;
    case kFadeShopClosed:
      reset_board_kinds(game);
      if (!shop_visit_next(game)) back_to_board(game, kBoardBegin);
      break;
    case kFadeRankListDone:
      if (two_at_once(game)) {
        // The next player's rank list, or the game's end: not yet the board.
        restore_base_palette();
        rank_list_next(game);
      } else {
        back_to_board(game, kBoardResume);
      }
      break;
    case kFadePromotionLeft:
      sound_stop_jingles();
      reset_board_kinds(game);
      if (!open_next_promotion(game)) back_to_board(game, kBoardGetReady);
      break;
    case kFadeInterlude:
      // The second part of the picture belongs to games without a level limit.
      interlude_open(game.interlude, game.option_bytes[3] == 0);
      start_jingle(kInterludeJingle);
      set_video_mode_scaled(preferred_standard(game), 2, 2);
      break;
    default:
      break;
  }
}

}  // namespace szorbix
