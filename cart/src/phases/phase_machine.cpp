#include "phases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "actors.h"
#include "autopilot.h"
#include "bench.h"
#include "blitter_text.h"
#include "debris.h"
#include "formation.h"
#include "game_over_banner.h"
#include "game_state.h"
#include "hiscores.h"
#include "info_screens.h"
#include "house_settings.h"
#include "palette_fade.h"
#include "player_input.h"
#include "prefs.h"
#include "promotion_screen.h"
#include "qvn.h"
#include "sound.h"
#include "stage_table.h"
#include "shop.h"
#include "side_panels.h"
#include "starfields.h"
#include "vector_shapes.h"
#include "video_mode.h"
#include "weapons.h"

namespace szorbix {
namespace {

constexpr uint16_t kGetReadyTicks = 120;
constexpr uint16_t kBoardClearDelay = 49;
constexpr int32_t kContinueTicks = 1500;
constexpr uint8_t kContinueStartWait = 80;
constexpr uint16_t kGameOverCountdown = 50;
constexpr int32_t kFadeToBlack = 1;
constexpr int32_t kFadeIn = 0;
constexpr int32_t kNoRow = -1;
constexpr int kIntroLandedSound = 13;
constexpr int kBonusJingleA = 73;
constexpr int kBonusJingleB = 74;
constexpr int kPerfectJingle = 109;
constexpr int kInterludeJingle = 1;
constexpr int kPromotionJingle = 2;
constexpr int kStormVoice = 106;
constexpr int kStormSecondSound = 30;
constexpr int kStormLostJingle = 2;
constexpr int kGameOverJingles[4] = {45, 48, 49, 50};
constexpr int32_t kBannerContinueYes = 15;
constexpr int32_t kBannerContinueNo = 16;
// The enhancement switch the formation's build reads.
constexpr int kEnhanceFormation = 1;
// The enhancement switch that lets the bonus capsule come once a game.
constexpr int kEnhanceCapsuleFlow = 3;
// Board-clear delay while drops are still falling.
constexpr uint32_t kDropsBusy = 200;
// The title's hiscore page.
constexpr int32_t kTitleHiscorePage = 24;
// The preferences' "Play area borders" option byte.
constexpr int kOptionBorders = 5;
// Offsets of the preferences image's game counters.
constexpr int kPrefsGamesPlayed = 18;
constexpr int kPrefsPlayingTime = 22;

struct IntroMessage {
  const char* text;
  int set;
};
constexpr IntroMessage kIntroMessages[9] = {
    {"                    ", 0}, {"  K A M I K A Z E   ", 0}, {"  JUST WARMING UP   ", 2},
    {" B O N U S  W A V E ", 0}, {" GETTING HARDER ?!  ", 1}, {"   DEJA VU  ??" "?!!   ", 1},
    {"B I G  T R O U B L E", 3}, {" GOING TO THE MOON  ", 2}, {"  WARP MALFUNCTION  ", 0},
};

struct IntroStart {
  int16_t x, y;
  uint16_t script;
};
constexpr IntroStart kIntroLayouts[7][3] = {
    {{80, -55, 0}, {-160, 122, 1}, {80, 300, 2}},   {{80, -55, 0}, {80, -40, 0}, {80, -25, 0}},
    {{80, -55, 3}, {80, -40, 3}, {80, -25, 3}},     {{-160, 107, 1}, {-160, 122, 1}, {-160, 137, 1}},
    {{320, 107, 4}, {320, 122, 4}, {320, 137, 4}},  {{80, 270, 2}, {320, 122, 4}, {-160, 137, 1}},
    {{-160, 107, 1}, {80, -40, 3}, {80, 300, 2}},
};

bool fade_running(const GameState& game) { return palette_fade_active(game.palette_fade) != 0; }
void fade(GameState& game, int32_t code, int32_t target) {
  game.fade_code = code;
  palette_fade_start(game.palette_fade, target);
}

int32_t players_on_board(const GameState& game) { return game.players_mode == kOnePlayer ? 1 : 2; }

void stop_ships(GameState& game) {
  for (int32_t p = 0; p < 2; ++p) {
    if (!takes_part(game, p)) continue;
    PlayerRecord& r = game.players[p];
    ship_home(r.ship);
    r.ship.facing = 0;
    r.fire_latch = 0;
    r.respawn_ticks = 0;
  }
}

void clear_all_shots(GameState& game) {
  for (PlayerRecord& r : game.players) shots_clear(r.loadout);
}

void empty_grid(GameState& game) {
  occupancy_grid_clear(game.grid);
  game.shot_log.grid_stamp = 1;
}

void start_transition(GameState& game) {
  if (!game.flow.transition_started) empty_grid(game);
  game.flow.transition_started = 1;
}

int32_t multiplier_award(int32_t multiplier, int32_t base) {
  return multiplier == 5 ? base * 5 : multiplier == 2 ? base * 2 : base;
}

// The first mixing word's draw that picks the intro layout: an end-around borrow, +7, rotate left by 1.
int32_t intro_layout_row(GameState& game) {
  const uint32_t r = game_random_next(game.random);
  const uint32_t m = game.random.mix_a;
  const uint32_t low = r & 0xFFFF;
  uint32_t v = (m - low) & 0xFFFF;
  if (m < low) v = (v + 1) & 0xFFFF;
  v = (v + 7) & 0xFFFF;
  v = ((v << 1) | (v >> 15)) & 0xFFFF;
  game.random.mix_a = uint16_t(m ^ v);
  return int32_t(v % 7);
}

void start_intro_lines(GameState& game) {
  const IntroStart* row = kIntroLayouts[intro_layout_row(game)];
  for (int i = 0; i < 3; ++i) {
    game.intro_lines.active[i] = 1;
    game.intro_lines.x[i] = row[i].x;
    game.intro_lines.y[i] = row[i].y;
    motion_script_start(game.intro_lines.scripts[i], row[i].script);
  }
  game.intro_lines.landed_sound = 0;
}

void step_intro_lines(GameState& game) {
  for (int i = 0; i < 3; ++i) {
    if (!game.intro_lines.active[i]) continue;
    const int result =
        motion_script_step(game.intro_lines.scripts[i], game.intro_lines.x[i], game.intro_lines.y[i], nullptr,
                           game.random);
    if (result == MOTION_HALTED && !game.intro_lines.landed_sound) {
      game.intro_lines.landed_sound = 1;
      play_sfx(kIntroLandedSound);
    }
    if (result == MOTION_GONE || result == MOTION_WRAPPED) game.intro_lines.active[i] = 0;
  }
}

// The board's enemies for the stage: the formation, or the guardian on a guardian board.
void build_board(GameState& game) {
  const ActorKindId id = current_board_type(game) == kBoardGuardian && !game.arena ? kKindGuardian : kKindFormation;
  if (actor_kind(id).begin_board != nullptr) {
    actor_kind(id).begin_board(game);
  } else if (game.arena) {
    // The warped-beast arena takes what the malfunctioning warp drew.
    formation_spawn_arena(game.formation, game.random, game.current_level, game.difficulty, game.warp.arena_look,
                          game.warp.arena_beasts, int16_t(game.warp.arena_hit_points));
  } else if (id == kKindFormation) {
    formation_spawn_stage(game.formation, game.random, game.stage, game.current_level, game.difficulty,
                          game.enhancements[kEnhanceFormation], 0);
  }
}

bool any_shots_in_flight(const GameState& game) {
  for (int32_t p = 0; p < 2; ++p) {
    if (takes_part(game, p) && game.players[p].in_play && game.players[p].loadout.live_shots > 0) return true;
  }
  return false;
}

uint16_t board_delay_with(GameState& game, uint32_t busy, bool debris) {
  uint32_t d = game.board_clear_delay | busy;
  if (debris) d |= 80;
  if (drops_any_active(game.drops)) d |= kDropsBusy;
  return uint16_t(d);
}

// The pickup banner flies while it shows, else it is hidden.
void pickup_banner_step(GameState& game) {
  if (game.pickup_banner.flying) {
    banner_step(game.pickup_banner, game.random);
  } else {
    banner_hide(game.pickup_banner);
    banner_clear_shown(game.pickup_banner);
  }
}

void handle_get_ready(GameState& game, const InputFrame& input) {
  players_fire_step(game);
  drops_step(game, input);
  ShotContext context;
  build_shot_context(game, context);
  resolve_shots(game, context);
  debris_step(game.debris);
  banner_clear_shown(game.pickup_banner);
  step_intro_lines(game);
  if (game.countdown > 0) --game.countdown;
  if (game.countdown != 0) return;
  for (uint8_t& a : game.intro_lines.active) a = 0;
  game.phase = PHASE_PLAYING;
  build_board(game);
  game.board_clear_delay = kBoardClearDelay;
  if (!two_at_once(game) && !game.players[game.current_player].ship.alive &&
      game.players[game.current_player].respawn_ticks > 0) {
    game.saved_phase = PHASE_PLAYING;
    game.phase = PHASE_DYING;
  }
  for (PlayerRecord& r : game.players) shots_reset(r.loadout);
  debris_clear(game.debris);
  game.flow.transition_started = 0;
}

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
  if (!clearing && game.phase != PHASE_PLAYING) return;
  game.board_clear_delay = board_delay_with(game, busy, debris);
  const bool done = board_clear_done(game);
  // Cleared: nothing on the board in its slots, and no alien or beast still to come.
  const bool cleared = (actor_kind(kKindFormation).alive_mask == nullptr ||
                        actor_kind(kKindFormation).alive_mask(game) == 0) &&
                       formation_cleared(game.formation);
  if (!clearing && !done && game.phase == PHASE_PLAYING && cleared && !game.guardian.active) {
    game.phase = PHASE_BOARD_CLEAR;
  }
}

void handle_dying(GameState& game) {
  const uint32_t busy = dying_step(game, 1);
  const bool debris = debris_step(game.debris);
  pickup_banner_step(game);
  const uint16_t d = board_delay_with(game, busy, debris);
  game.board_clear_delay = uint16_t(d > 0 ? d - 1 : 0);
}

void end_game_for_current(GameState& game) {
  stop_ships(game);
  game.rank_list_pending = uint8_t(1u << game.current_player);
  rank_list_next(game);
}

void open_continue(GameState& game) {
  game.phase = PHASE_CONTINUE;
  PhaseFlow& f = game.flow;
  f.continue_remaining = kContinueTicks;
  f.continue_wait = kContinueStartWait;
  f.continue_choice_timer = game.continue_timers[1];
  f.continue_blink_timer = game.continue_timers[2];
  f.continue_yes = 1;
  f.continue_first_tick = 1;
  f.continue_parked = f.continue_shown;
  f.continue_shown = 30;
  pickup_banner_reset(game.pickup_banner);
}

void handle_continue(GameState& game, const InputFrame& input) {
  PhaseFlow& f = game.flow;
  debris_step(game.debris);
  pickup_banner_step(game);
  if (f.continue_choice_timer == 0 || --f.continue_choice_timer == 0) {
    f.continue_choice_timer = 8;
    if (input.p1_dy != 0) f.continue_yes ^= 1;
  }
  if (f.continue_blink_timer == 0 || --f.continue_blink_timer == 0) {
    f.continue_blink_timer = 2;
    f.continue_blink ^= 1;
  }
  if (f.continue_wait > 0 && --f.continue_wait > 0) return;
  f.continue_shown = f.continue_remaining / 50;
  if (--f.continue_remaining <= 0) {
    f.continue_yes = 0;
    end_game_for_current(game);
    return;
  }
  if (!input.p1_fire_held) return;
  f.continue_shown = f.continue_parked;
  PlayerRecord& r = game.players[game.current_player];
  if (f.continue_yes && f.shared_continues > 0) {
    --f.shared_continues;
    player_continue(r, game.difficulty);
    player_respawn(r);
    resume_after_death(game);
  } else {
    end_game_for_current(game);
  }
}

void handle_game_over(GameState& game, const InputFrame& input) {
  // On the wide screen the curtain closes first; the banner starts when it has finished.
  if (wipe_active(game.wipe) && !wipe_step(game.wipe)) return;
  if (!game.game_over_banner_started) start_game_over_banner(game);
  // The banner flies to its end; FIRE after the countdown leaves at once.
  const bool flying = game_over_banner_step(game.game_over_banner);
  if (game.countdown > 0) --game.countdown;
  if (!flying || (game.countdown == 0 && input_fire_pressed(&input))) {
    stop_all_sounds();
    game_reset(game);
    game.hiscore_cursor = 0;
    enter_hiscores(game);
  }
}

// The random state the shop's decoration draws from: the game counter with its second mix word.
HashRandomState shop_random(const GameState& game) { return HashRandomState{game.random.counter, game.random.mix_b}; }
void keep_shop_random(GameState& game, const HashRandomState& r) {
  game.random.counter = r.counter;
  game.random.mix_b = r.mix;
}

// The next queued shop visit: a pending player in play who can afford something becomes current.
bool shop_visit_next(GameState& game) {
  ShopVisitQueue& q = game.shop_visits;
  while (q.active && q.pending != 0) {
    const int32_t p = (q.pending & 1) ? 0 : 1;
    q.pending = uint8_t(q.pending & ~(1u << p));
    const PlayerRecord& r = game.players[p];
    if (!r.in_play || !shop_affordable(r.purse)) continue;
    game.current_player = uint8_t(p);
    HashRandomState random = shop_random(game);
    shop_open(game.shop, random);
    keep_shop_random(game, random);
    game.phase = PHASE_SHOP;
    fade(game, kFadeNone, kFadeIn);
    return true;
  }
  game.current_player = q.resume_player;
  q.active = 0;
  return false;
}

void handle_shop(GameState& game, const InputFrame& input) {
  PlayerRecord& r = game.players[game.current_player];
  HashRandomState random = shop_random(game);
  // With two players the buyer of an extra life chooses who gets it.
  ExtraLifeChoice& life = game.extra_life;
  life.two_at_once = two_at_once(game) ? 1 : 0;
  extra_life_step(life, input);
  if (life.made) {
    life.made = 0;
    give_extra_life(game, life.choice);
  }
  const bool was_choosing = life.active != 0;
  ExtraLifeChoice* choice = game.players_mode != kOnePlayer ? &life : nullptr;
  const bool open = shop_step(game.shop, shop_input_for(game, input), r, random, game.secrets, choice);
  if (!was_choosing && life.active) extra_life_open(life, game.current_player);
  keep_shop_random(game, random);
  if (game.shop.rank_done && game.promotion.queue_count < kPromotionQueueSize) {
    game.promotion.queue[game.promotion.queue_count++] = r.purse.rank;
  }
  if (!open) fade(game, kFadeShopClosed, kFadeToBlack);
}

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

void handle_meteor_storm(GameState& game, const InputFrame& input) {
  MeteorStorm& storm = game.meteor_storm;
  if (storm_entering(storm)) {
    if (!sound_playing(kStormVoice) && storm_entering_step(storm)) start_meteor_storm(game);
    return;
  }
  if (storm_over(storm)) {
    if (!storm_results_ready(storm)) return;
    if (input_fire_pressed(&input) || storm_result_step(storm, false)) fade(game, kFadeStormLeft, kFadeToBlack);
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
  if (storm.seconds_shown != shown) play_sound(kStormSecondSound);
  if (!(flags & kStormOver)) return;
  if (!storm.success) start_jingle(kStormLostJingle);
  fade(game, kFadeStormDone, kFadeToBlack);
}

// The flight's sounds by the ticks it has left: the start cues (queued like every jingle but the two
// songs), then the engine and the effect.
void warp_cues(uint16_t ticks_left) {
  switch (ticks_left) {
    case 313: play_sound(17); break;
    case 312: play_sound(19); break;
    case 310: play_sfx(2); break;
    case 306: play_sound(19); break;
    default: break;
  }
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

// Each award of the bonus-points page goes to the player whose game it closes.
void handle_rank_list(GameState& game, const InputFrame& input) {
  // The board faded out to open the page; its text needs the colours back before it counts.
  if (!game.rank_list.faded_in) {
    game.rank_list.faded_in = 1;
    fade(game, kFadeNone, kFadeIn);
    return;
  }
  PlayerRecord& r = game.players[game.current_player];
  const RankListStep step = rank_list_step(game.rank_list, input_fire_pressed(&input));
  if (step.award_class >= 0) r.score += int32_t(points_for(step.award_class, r.purse.multiplier));
  if (step.sound >= 0) play_sound(step.sound);
  if (step.done) fade(game, kFadeRankListDone, kFadeToBlack);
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
    play_sound(game.bonus_result.shown & 1 ? kBonusJingleA : kBonusJingleB);
  } else if (step == kBonusPerfect) {
    for (int i = 0; i < 4; ++i) play_sound(kPerfectJingle);
  } else if (step == kBonusDone) {
    fade(game, kFadeBonusDone, kFadeToBlack);
  }
}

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
  game.arena = warp.malfunction;
  if (game.arena || !open_shop_sequence(game)) begin_stage(game, 1);
}

void deaths_step(GameState& game) {
  PhaseFlow& f = game.flow;
  if (f.deaths_pending == 0 || f.transition_started) return;
  f.deaths_pending = 0;
  if (two_at_once(game)) {
    const bool out0 = game.players[0].purse.lives <= 0;
    const bool out1 = game.players[1].purse.lives <= 0;
    if (out0 && out1) {
      game.players[0].in_play = 0;
      game.players[1].in_play = 0;
      game.rank_list_pending = 3;
      rank_list_next(game);
      return;
    }
    for (int32_t p = 0; p < 2; ++p) {
      PlayerRecord& r = game.players[p];
      if (r.purse.lives > 0 || !r.in_play) continue;
      r.in_play = 0;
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
      // A player out of ships rejoins between boards, not inside an open meteor storm.
      if (r.continue_wait && r.fire_latch && f.shared_continues > 0 && game.phase != PHASE_METEOR_STORM) {
        r.continue_wait = 0;
        --f.shared_continues;
        player_continue(r, game.difficulty);
        player_respawn(r);
        continue;
      }
      if (r.respawn_ticks > 0) {
        game.board_clear_delay = 100;
        const int32_t result = respawn_step(r, true);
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
  for (PlayerRecord& r : game.players) r.hit_state = game.hit_mask.hit ? int16_t(r.hit_state - 1) : int16_t(0);
  if (!game.paused) player_tick(game.players[game.current_player]);
  if (two_at_once(game) && !game.paused) player_tick(game.players[1 - game.current_player]);
  if (game.flow.ticks & 1) {
    for (PlayerRecord& r : game.players) r.fire_latch = 0;
  }
  player_fire_input(game.players[0], input.p1_fire_held != 0);
  player_fire_input(game.players[1], (two_at_once(game) ? input.p2_fire_held : input.p1_fire_held) != 0);
  if (collision_mode() == 1 && game.phase != PHASE_INTERLUDE) game.hit_mask.hit = hit_mask_test(game) ? 1 : 0;
}

void pause_step(GameState& game, const InputFrame& input) {
  PhaseFlow& f = game.flow;
  if (game.paused) {
    if (!input.pause_pressed && !input_fire_pressed(&input)) return;
    for (int p = 0; p < 2; ++p) {
      game.players[p].in_play = f.parked_in_play[p];
      game.players[p].respawn_ticks = f.parked_respawn[p];
    }
    pause_screen_close(game.pause_screen);
    game.paused = 0;
    return;
  }
  if (!input.pause_pressed) return;
  for (int p = 0; p < 2; ++p) {
    f.parked_in_play[p] = game.players[p].in_play;
    f.parked_respawn[p] = game.players[p].respawn_ticks;
    game.players[p].in_play = 0;
    game.players[p].respawn_ticks = 0;
  }
  pause_screen_open(game.pause_screen, game.random);
  game.paused = 1;
}

void undo_pause(GameState& game) {
  if (!game.paused) return;
  for (int p = 0; p < 2; ++p) {
    game.players[p].in_play = game.flow.parked_in_play[p];
    game.players[p].respawn_ticks = game.flow.parked_respawn[p];
  }
  pause_screen_close(game.pause_screen);
  game.paused = 0;
}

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
      restore_base_palette();
      reset_board_kinds(game);
      clear_all_shots(game);
      next_substage(game);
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

}  // namespace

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
  game.top_mode = MODE_GAME;
  game.paused = 0;
  palette_fade_reset(game.palette_fade);
  pen_ownership_reset();  // a picture drawn with them before the game (the title's) hands the pens back
  game.fade_code = kFadeNone;
  game.flow = PhaseFlow{};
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
  game.arena = 0;
  empty_grid(game);
  game.game_over_banner_started = 0;
  game.phase = PHASE_WARP;
}

void ingame_update(GameState& game, const InputFrame& input) {
  pause_step(game, input);
  if (input.quit_pressed && game.phase != PHASE_SHOP) {
    undo_pause(game);
    save_on_exit(game);
    game_reset(game);
    return;
  }
  if (input.bench_action != 0) bench_action_step(game, input.bench_action);
  title_starfield_step(game.title_starfield);
  if (!game.paused) players_tick(game);
  ship_input(game, input);
  ++game.flow.ticks;
  game.alternation ^= 1;
  if (game.paused) {
    pause_screen_step(game.pause_screen, game.random);
    return;
  }
  if (fade_running(game)) {
    if (palette_fade_step(game.palette_fade) == 0) after_fade(game);
  } else {
    phase_work(game, input);
  }
  if (game.top_mode == MODE_GAME) deaths_step(game);
  side_panel_snapshot(game);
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
    game.arena = 0;
    game.warp.malfunction = 0;
    game.stage_step = 1;
    game.next_board_kind = game.flow.turn_changed ? 2 : 1;
    next_substage(game);
    return;
  }
  if (stage_board_type(game.stage) == kBoardBonusWave && open_bonus_result(game)) return;
  advance_stage(game);
}

void after_fade(GameState& game) {
  const int32_t code = game.fade_code;
  game.fade_code = kFadeNone;
  switch (code) {
    case kFadeStormOpen:
      storm_set_entering_ticks(game.meteor_storm);
      play_sound(kStormVoice);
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
      restore_base_palette();
      for (PlayerRecord& r : game.players) r.hit_state = 0;
      storm_close(game.meteor_storm);
      reset_board_kinds(game);
      game.meteor_storm_pending = 0;
      game.flash.next_ramp = 0;
      next_substage(game);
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
      restore_base_palette();
      advance_stage(game);
      break;
    case kFadeShopClosed:
      reset_board_kinds(game);
      if (!shop_visit_next(game)) begin_stage(game, 1);
      break;
    case kFadeRankListDone:
      restore_base_palette();
      if (two_at_once(game)) {
        rank_list_next(game);
      } else {
        resume_after_death(game);
      }
      break;
    case kFadePromotionLeft:
      sound_stop_jingles();
      reset_board_kinds(game);
      if (open_next_promotion(game)) break;
      restore_base_palette();
      game.phase = PHASE_GET_READY;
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

bool open_shop_sequence(GameState& game) {
  ShopVisitQueue& q = game.shop_visits;
  q.resume_player = game.current_player;
  q.active = 1;
  q.pending = two_at_once(game) ? 3 : uint8_t(1u << game.current_player);
  return shop_visit_next(game);
}

void enter_game_over(GameState& game) {
  const bool wipe = wide_screen() && game.phase != PHASE_GAME_OVER && game.phase != PHASE_INTERLUDE;
  prefs_set_u32(game.prefs, kPrefsGamesPlayed, prefs_get_u32(game.prefs, kPrefsGamesPlayed) + 1);
  const uint32_t longest =
      std::max(uint32_t(game.players[0].purse.ticks_played), uint32_t(game.players[1].purse.ticks_played));
  prefs_set_u32(game.prefs, kPrefsPlayingTime, prefs_get_u32(game.prefs, kPrefsPlayingTime) + longest);
  game.phase = PHASE_GAME_OVER;
  game.countdown = 0;
  game.game_over_banner_started = 0;
  restore_base_palette();
  if (wipe) {
    wipe_close(game.wipe);
  } else {
    start_game_over_banner(game);
  }
}

void start_game_over_banner(GameState& game) {
  if (game.game_over_banner_started) return;
  for (int jingle : kGameOverJingles) play_sound(jingle);
  game_over_banner_start(game.game_over_banner, game_random_next(game.random));
  game.countdown = kGameOverCountdown;
  game.game_over_banner_started = 1;
}

void rank_list_next(GameState& game) {
  if (game.rank_list_pending == 0) {
    enter_game_over(game);
    return;
  }
  const int32_t p = (game.rank_list_pending & 1) ? 0 : 1;
  game.rank_list_pending = uint8_t(game.rank_list_pending & ~(1u << p));
  game.current_player = uint8_t(p);
  for (PlayerRecord& r : game.players) r.in_play = 0;
  stop_ships(game);
  const Purse& purse = game.players[p].purse;
  rank_list_open(game.rank_list, purse.credits, purse.rank, purse.perfect_count, p + 1);
  game.phase = PHASE_RANK_LIST;
  fade(game, kFadeNone, kFadeToBlack);
}

void resume_after_death(GameState& game) {
  PlayerRecord& current = game.players[game.current_player];
  if (current.purse.lives <= 0) current.in_play = 0;
  if (game.players_mode != kOnePlayer) {
    const int32_t other = 1 - game.current_player;
    if (game.players[other].in_play && game.players[other].purse.lives > 0) {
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
  game.current_level = now.difficulty;
  if (game.players_mode == kOnePlayer) {
    // Capsules and gems go with the lost ship; coins stay.
    drops_after_death(game.drops);
    game.phase = game.saved_phase;
    return;
  }
  reset_board_kinds(game);
  for (PlayerRecord& r : game.players) shots_reset(r.loadout);
  game.stage = wrap_stage(now.level, stage_ring_length(game.option_bytes[3]));
  game.stage_step = 0;
  game.phase = PHASE_PLAYING;
}

void give_extra_life(GameState& game, int32_t player) {
  PlayerRecord& r = game.players[player > 1 ? 0 : player];
  extra_life(r.purse, &r.ship, &r.score, game.option_bytes[6]);
  if (r.purse.lives <= 1 && !r.in_play) player_respawn(r);
}

void enter_hiscores(GameState& game) {
  while (game.hiscore_cursor < players_on_board(game)) {
    const int32_t p = game.hiscore_cursor++;
    const PlayerRecord& r = game.players[p];
    GameResult result{};
    result.score = uint32_t(std::max(r.score, 0));
    result.storm_points = game.flow.storm_best[p];
    result.rank = r.purse.rank;
    result.board = uint16_t(std::max(r.level - 1, 0));
    result.counters = HiscoreCounters{uint32_t(r.purse.ticks_played), r.purse.shots_fired, r.purse.shots_hit};
    // players count from 1 there
    if (hiscore_insert(game.hiscores, game.difficulty, result, p + 1) >= 0) {
      title_show_page(game.title, kTitleHiscorePage);
    }
    if (entry_active_now(game.hiscores)) return;
  }
  const bool hidden_name = hiscore_hidden_name_present(game.hiscores, game.prefs);
  set_hidden_name_flag(hidden_name);
  set_autopilot_hidden_flag(hidden_name);
  if (prefs_hiscore_saving(game.prefs) != 0) save_hiscores(game.hiscores, game.prefs);
  save_on_exit(game);
  StatisticsTotals totals[2];
  for (int p = 0; p < 2; ++p) {
    const Purse& purse = game.players[p].purse;
    totals[p] = {uint32_t(purse.ticks_played), purse.shots_fired, purse.shots_hit};
  }
  statistics_open(game.statistics, players_on_board(game) == 2, totals);
}

void end_special_stages(GameState& game) {
  sound_stop_jingles();
  storm_close(game.meteor_storm);
  game.arena = 0;
  game.flow.turn_changed = 0;
  game.stage_step = 1;
}

bool board_clear_done(GameState& game) {
  if (game.board_clear_delay > 0) {
    --game.board_clear_delay;
    return false;
  }
  if (stage_row(game.stage) != nullptr && stage_board_type(game.stage) != 0 && any_shots_in_flight(game)) {
    game.board_clear_delay = 15;
    return false;
  }
  finish_board(game);
  return true;
}

void draw_get_ready(GameState& game) {
  char line0[21] = "      LEVEL 00      ";
  char line2[21] = " GET READY PLAYER 1 ";
  const int32_t counter = two_at_once(game) ? game.shared_stage : game.players[game.current_player].level;
  char digits[12];
  const int n = std::snprintf(digits, sizeof digits, "%d", counter);
  std::memset(line0 + 12, ' ', 8);
  std::memcpy(line0 + 12, digits, size_t(std::min(n, 8)));
  if (two_at_once(game)) {
    line2[17] = 'S';
    line2[18] = ' ';
  } else {
    line2[18] = char('1' + game.current_player);
  }
  if (game.arena) {
    std::memset(line0, '-', 20);
    std::memset(line2, '-', 20);
  }
  const int set = game.arena ? 3 : 1;
  const IntroLines& lines = game.intro_lines;
  if (lines.active[0]) draw_text(set, line0, lines.x[0], lines.y[0]);
  const StageRow* row = game.arena ? &arena_row() : stage_row(game.stage);
  const int message = row != nullptr ? row->intro_message + 1 : kNoRow;
  if (lines.active[1] && message >= 1 && message <= 8) {
    draw_text(kIntroMessages[message].set, kIntroMessages[message].text, lines.x[1], lines.y[1]);
  }
  if (lines.active[2]) draw_text(set, line2, lines.x[2], lines.y[2]);
}

// What a continue keeps of the player's weapon parts: the special weapon of their combination, then
// the bullets, speed and damage levels they hold and the credits the C parts carry.
void format_prize_text(const WeaponParts& parts, char* out, size_t size) {
  const PartCounts part_counts = parts_counts(parts);
  const int32_t* counts = part_counts.count;  // A bullets, B damage, C speed
  const int32_t combination = parts_combination(part_counts);
  if (combination == kOneOfEach) {
    std::snprintf(out, size, "1 OF EACH + MISSILES + TIME");
    return;
  }
  std::string text;
  if (combination < kOneOfEach) text = weapon_info(weapon_bit_kind(special_weapon_bit(combination))).name;
  const struct {
    int32_t count;
    const char* one;
    const char* many;
  } levels[3] = {{counts[0], "1 BULLET", "BULLETS"}, {counts[2], "1 SPEED", "SPEED"}, {counts[1], "1 DAMAGE", "DAMAGE"}};
  for (const auto& l : levels) {
    if (l.count == 0) continue;
    if (!text.empty()) text += " + ";
    text += l.count == 1 ? l.one : l.many;
  }
  const int32_t credits = parts_total(part_counts);
  if (credits != 0) text += " + " + std::to_string(credits) + " CREDITS";
  std::snprintf(out, size, "%.36s", text.c_str());
}

static void skulls_keep_line(GameState& game) {
  const Loadout& loadout = game.players[game.current_player].loadout;
  if (loadout.parts.count == 0) return;
  char text[40];
  format_prize_text(loadout.parts, text, sizeof text);
  if (text[0] == 0) return;
  draw_text_centred(2, "SKULLS KEEP", 160, 140);
  draw_text_centred(3, text, 160, 150);
}

// The classic rail on the normal screen; the wide screen's frame carries its own panels.
static void draw_score_rail(const GameState& game) {
  if (wide_screen()) return;
  side_panel_draw(game.side_panel);
  side_panel_draw_margins(game.side_panel, 1 | 8);
}

static uint32_t draw_phase_layers(GameState& game);

// The phase's layers, then in every phase of a game the dotted play-area borders when they are on.
uint32_t draw_phase(GameState& game) {
  if (game.top_mode != MODE_GAME) return 0;
  const uint32_t flags = draw_phase_layers(game);
  draw_play_area_borders(game.option_bytes[kOptionBorders] != 0);
  return flags;
}

static uint32_t draw_phase_layers(GameState& game) {
  switch (game.phase) {
    case PHASE_GET_READY:
    case PHASE_PLAYING:
    case PHASE_DYING:
    case PHASE_CONTINUE:
    case PHASE_BOARD_CLEAR:
      drops_draw(game.drops);
      capsule_flow_draw(game.capsule_flow);
      draw_kinds(game);
      players_beams_draw(game);
      for (const PlayerRecord& r : game.players) shots_draw(r.loadout);
      missiles_draw(game.missiles);
      debris_draw(game.debris);
      draw_score_rail(game);
      draw_pickup_banner(game.pickup_banner);
      if (game.phase == PHASE_GET_READY) draw_get_ready(game);
      if (game.phase == PHASE_CONTINUE) {
        char prompt[40];
        const char* text = pickup_name_of(game.flow.continue_yes ? kBannerContinueYes : kBannerContinueNo);
        draw_text_boxed(1, replace_words(text, prompt, sizeof prompt), 80, 128);
        skulls_keep_line(game);
      }
      return 1 | kSceneEscorts | kScenePickupMarks;
    case PHASE_SHOP:
      if (game.extra_life.active) {
        extra_life_draw(game.extra_life);
      } else {
        shop_draw(game.shop, game.players[game.current_player].purse, game.secrets, game.current_player + 1);
      }
      debris_draw(game.debris);
      return 1 | kScenePickupMarks;
    case PHASE_WARP:
      warp_draw(game.warp);
      for (int32_t p = 0; p < 2; ++p) {
        if (takes_part(game, p) && game.players[p].in_play) {
          warp_draw_flame(game.warp, p, ship_screen_x(game.players[p].ship));
        }
      }
      draw_score_rail(game);
      return 3 | kScenePickupMarks;
    case PHASE_METEOR_STORM:
      meteor_storm_draw(game.meteor_storm);
      if (!storm_over(game.meteor_storm) && !storm_entering(game.meteor_storm)) {
        for (const PlayerRecord& r : game.players) shots_draw(r.loadout);
        missiles_draw(game.missiles);
      }
      draw_score_rail(game);
      return 2 | kScenePickupMarks;
    case PHASE_MEMORY_STATION:
      memory_station_draw(game.memory_station);
      if (memory_station_showing(game.memory_station)) draw_score_rail(game);
      return kScenePickupMarks;
    case PHASE_GAME_OVER:
      if (!wipe_active(game.wipe)) game_over_banner_draw(game.game_over_banner, vector_pen(game_over_banner_colour(game.game_over_banner)));
      return 0;
    case PHASE_RANK_LIST:
      rank_list_draw(game.rank_list);
      return 0;
    case PHASE_BONUS_RESULT:
      bonus_result_draw(game.bonus_result);
      return 0;
    case PHASE_PROMOTION:
      promotion_draw(game.promotion);
      return 0;
    default:
      return 0;
  }
}

}  // namespace szorbix
