// The game's tick: every step of one update in the order it runs, each a call into the system that owns
// it, and in `tick_stop` every rule by which a tick of a game in play stops short.
#include "game_tick.h"

#include "bench.h"
#include "game_state.h"
#include "hiscores.h"
#include "house_settings.h"
#include "info_screens.h"
#include "input_screens.h"
#include "music.h"
#include "palette_fade.h"
#include "phase_steps.h"
#include "phases.h"
#include "player_input.h"
#include "sound.h"
#include "title.h"
#include "video_mode.h"

namespace szorbix {
using namespace phase_steps;

namespace {


// A first start (no preferences file) or FIRE held from the start opens the options screen.
void first_tick_step(GameState& game, const InputFrame& input) {
  if (!game.first_tick) return;
  game.first_tick = 0;
  const bool first_start = game.no_prefs_file != 0;
  game.no_prefs_file = 0;
  if (first_start || input_fire_pressed(&input)) open_options(game);
}

// The music keys; a sound setting they changed is stored.
void music_keys_step(GameState& game, const InputFrame& input) {
  const int mode = sound_live_mode();
  const int song = sound_live_song();
  const int volume = sound_live_volume();
  for (int i = 0; i < input.music_keys.count; ++i) apply_music_key(input.music_keys.codes[i]);
  if (mode != sound_live_mode() || song != sound_live_song() || volume != sound_live_volume()) {
    store_house_settings(game);
  }
  game.side_panel.channel_mask = effect_channel_mask();
}

void panels_step(GameState& game) {
  if (game.top_mode == MODE_OPTIONS) return;
  side_panel_step(game);
  flash_step(game.flash);
}

void top_mode_step(GameState& game, const InputFrame& input) {
  switch (game.top_mode) {
    case MODE_OPTIONS: options_tick(game, input); break;
    case MODE_GAME: ingame_update(game, input); break;
    case MODE_TITLE: title_tick(game, input); break;
  }
}

void board_starfield_tick(GameState& game) {
  if (wide_screen()) {
    board_starfield_step(game.board_starfield, game.title_star_result, starfield_variant(game), starfield_busy(game));
  }
  game.title_star_result = 0;
}

// The falling capsule and the fading board banner, outside a pause.
void round_pieces_step(GameState& game) {
  if (game.paused) return;
  const bool moving = in_game(game) && phase_in(game.phase, {0, 1, 2, 3, 6});
  // The stage counter, never the board number it wraps to under a level limit.
  const int32_t stage = game.players_mode == kTwoAtOnce ? game.shared_stage : game.players[game.current_player & 1].level;
  capsule_flow_step(game.capsule_flow, stage, moving, board_busy(game));
  banner_step(game.board_banner);
}

void panel_trails_step(GameState& game) {
  if (!wide_screen()) return;
  for (int p = 0; p < 2; ++p) trails_update(game.trails[p], game.players[p]);
}

// NEW HI SCORE, once a game, when a player first passes the best score of the table.
void hiscore_banner_tick(GameState& game) {
  if (game.paused) return;
  hiscore_banner_step(game.hiscore_banner);
  if (game.enhancements[kEnhanceHiscoreBanner] && in_game(game) && !game.new_hiscore_shown &&
      game.side_panel.best_score != 0 && player_score_above(game, game.side_panel.best_score)) {
    game.new_hiscore_shown = 1;
    start_sound(Sound::say_new_high_score);
    hiscore_banner_start(game.hiscore_banner);
  }
}

// The screen mask the next tick's pixel collisions test against.
void hit_mask_step(GameState& game) {
  if (collision_mode() == 1 && in_game(game) && game.phase != kPhaseInterlude) {
    capture_scene(game);
  } else {
    game.hit_mask.valid = 0;
  }
}

void players_step(GameState& game, const InputFrame& input) {
  title_starfield_step(game.title_starfield);
  if (!game.paused) players_tick(game);
  ship_input(game, input);
  ++game.flow.ticks;
  game.alternation ^= 1;
}

}  // namespace

TickStop tick_stop(const GameState& game, const InputFrame& input, TickPoint point, bool unpaused) {
  switch (point) {
    case kAfterPause:
      if (unpaused) return kTickUnpaused;
      if (input.quit_pressed && game.phase != PHASE_SHOP) return kTickQuit;
      return kTickGoesOn;
    case kAfterPlayers:
      if (game.paused) return kTickPaused;
      if (palette_fade_active(game.palette_fade)) return kTickFading;
      return kTickGoesOn;
  }
  return kTickGoesOn;
}

void game_tick(GameState& game, const InputFrame& input) {
  first_tick_step(game, input);
  music_keys_step(game, input);
  panels_step(game);
  top_mode_step(game, input);
  board_starfield_tick(game);
  round_pieces_step(game);
  panel_trails_step(game);
  hiscore_banner_tick(game);
  hit_mask_step(game);
  audio_tick(game);
}

void ingame_update(GameState& game, const InputFrame& input) {
  const bool unpaused = pause_step(game, input);
  switch (tick_stop(game, input, kAfterPause, unpaused)) {
    // What the pause covered is on show anew: the press that ended the pause is the pause's.
    case kTickUnpaused: screen_on_show_again(game.flow.paused_over); return;
    case kTickQuit: leave_game(game); return;
    default: break;
  }
  // QUIT in the shop ends the visit, not the game: the press waits for the shop's next paced step. Made
  // during a pause it belongs to the pause.
  if (input.quit_pressed && game.phase == PHASE_SHOP && !game.paused) game.shop.leave_asked = 1;
  if (input.bench_action != 0) bench_action_step(game, input.bench_action);
  players_step(game, input);
  switch (tick_stop(game, input, kAfterPlayers, unpaused)) {
    case kTickPaused: pause_screen_step(game.pause_screen, game.random); return;
    case kTickFading:
      screens_keep();
      fade_step(game);
      break;
    default: phase_work(game, input); break;
  }
  if (game.top_mode == MODE_GAME) deaths_step(game);
  side_panel_snapshot(game);
}

}  // namespace szorbix
