// The end of a player's game: the continue screen, GAME OVER, the rank list and the hiscore entry.
#include "phases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "autopilot.h"
#include "game_clock.h"
#include "game_state.h"
#include "hiscores.h"
#include "input_screens.h"
#include "phase_steps.h"
#include "sound.h"
#include "stage_table.h"
#include "video_mode.h"

namespace szorbix {
using namespace phase_steps;

namespace {

constexpr int32_t kContinueTicks = 1500;
constexpr uint8_t kContinueStartWait = 80;
constexpr uint16_t kGameOverCountdown = 50;
constexpr Sound kGameOverJingles[4] = {Sound::game_over, Sound::game_over_bass, Sound::game_over_chord,
                                       Sound::game_over_drone};
// The title's hiscore page.
constexpr int32_t kTitleHiscorePage = 24;
// Offsets of the preferences image's game counters.
constexpr int kPrefsGamesPlayed = 18;
constexpr int kPrefsPlayingTime = 22;

void end_game_for_current(GameState& game) {
  stop_ships(game);
  game.rank_list_pending = uint8_t(1u << game.current_player);
  rank_list_next(game);
}

}  // namespace

namespace phase_steps {

void open_continue(GameState& game) {
  game.phase = PHASE_CONTINUE;
  PhaseFlow& f = game.flow;
  f.continue_remaining = kContinueTicks;
  f.continue_wait = kContinueStartWait;
  f.continue_choice_timer = game.continue_timers[1];
  f.continue_blink_timer = game.continue_timers[2];
  f.continue_yes = 1;
  screen_on_show(Screen::kContinue);
  f.continue_first_tick = 1;
  f.continue_parked = f.continue_shown;
  f.continue_shown = 30;
  pickup_banner_reset(game.pickup_banner);
}

namespace {

void continue_step(GameState& game, const InputFrame& input) {
  PhaseFlow& f = game.flow;
  debris_step(game.debris);
  pickup_banner_step(game);
  if (f.continue_choice_timer == 0 || --f.continue_choice_timer == 0) {
    f.continue_choice_timer = 8;
    if (input.p1_dy != 0) f.continue_yes ^= 1;
  } else {
    screen_waits(Delay::kContinueChoice);
  }
  if (f.continue_blink_timer == 0 || --f.continue_blink_timer == 0) {
    f.continue_blink_timer = 2;
    f.continue_blink ^= 1;
  }
  if (f.continue_wait > 0 && --f.continue_wait > 0) {
    screen_waits(Delay::kContinueStart);
    return;
  }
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
    back_to_board(game, kBoardResume);
  } else {
    end_game_for_current(game);
  }
}

}  // namespace

void handle_continue(GameState& game, const InputFrame& input) {
  continue_step(game, input);
  if (game.top_mode == MODE_GAME && game.phase == PHASE_CONTINUE) screen_on_show(Screen::kContinue);
}

void handle_game_over(GameState& game, const InputFrame& input) {
  // Every tick of GAME OVER is its own: its closing curtain and the tick that leaves it too.
  screen_on_show(Screen::kGameOver);
  // On the wide screen the curtain closes first; the banner starts when it has finished.
  if (wipe_active(game.wipe) && !wipe_step(game.wipe)) {
    screen_waits(Delay::kGameOverCountdown);
    return;
  }
  if (!game.game_over_banner_started) start_game_over_banner(game);
  // The banner flies to its end; FIRE after the countdown leaves at once.
  const bool flying = game_over_banner_step(game.game_over_banner);
  if (game.countdown > 0) --game.countdown;
  if (game.countdown > 0) screen_waits(Delay::kGameOverCountdown);
  if (!flying || (game.countdown == 0 && input_fire_pressed(&input))) {
    stop_all_sounds();
    game_reset(game);
    game.hiscore_cursor = 0;
    enter_hiscores(game);
    if (name_entry_active(game)) screen_on_show(Screen::kNameEntry, uint32_t(name_entry_id(game)));
  }
}

// Each award of the bonus-points page goes to the player whose game it closes.
void handle_rank_list(GameState& game, const InputFrame& input) {
  // The board faded out to open the page; its text needs the colours back before it counts.
  if (!game.rank_list.faded_in) {
    game.rank_list.faded_in = 1;
    fade(game, kFadeNone, kFadeIn);
    screen_on_show(Screen::kRankList);
    screen_waits(Delay::kBonusPointsCount);
    return;
  }
  PlayerRecord& r = game.players[game.current_player];
  const RankListStep step = rank_list_step(game.rank_list, input_fire_pressed(&input));
  if (step.award_class >= 0) r.score += int32_t(points_for(step.award_class, r.purse.multiplier));
  start_sound(step.sound);
  if (step.done) fade(game, kFadeRankListDone, kFadeToBlack);
}

}  // namespace phase_steps

void enter_game_over(GameState& game) {
  const bool wipe = wide_screen() && game.phase != PHASE_GAME_OVER && game.phase != PHASE_INTERLUDE;
  prefs_set_u32(game.prefs, kPrefsGamesPlayed, prefs_get_u32(game.prefs, kPrefsGamesPlayed) + 1);
  // The time the game was played: taking turns only one player's clock runs at a time, so their sum;
  // two at once both run together, so the longer.
  const uint32_t first = uint32_t(game.players[0].purse.ticks_played);
  const uint32_t second = uint32_t(game.players[1].purse.ticks_played);
  const uint32_t played = game.players_mode == kTwoTakingTurns ? first + second : std::max(first, second);
  prefs_set_u32(game.prefs, kPrefsPlayingTime,
                prefs_get_u32(game.prefs, kPrefsPlayingTime) + playing_time(played, preferred_standard(game)));
  leave_arena(game);
  game.phase = PHASE_GAME_OVER;
  screen_on_show(Screen::kGameOver);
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
  for (Sound jingle : kGameOverJingles) start_sound(jingle);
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
  leave_play(game, 0);
  leave_play(game, 1);
  stop_ships(game);
  const Purse& purse = game.players[p].purse;
  rank_list_open(game.rank_list, purse.credits, purse.rank, purse.perfect_count, p + 1);
  game.phase = PHASE_RANK_LIST;
  fade(game, kFadeNone, kFadeToBlack);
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
    totals[p] = {playing_time(uint32_t(purse.ticks_played), preferred_standard(game)), purse.shots_fired,
                 purse.shots_hit};
  }
  statistics_open(game.statistics, players_on_board(game) == 2, totals);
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

}  // namespace szorbix
