// The game state's life: start, options applied, back to the title, the title's and the options screen's
// ticks, the per-frame draw and what is kept on exit. The tick itself is game_tick.cpp.
#include <cstring>

#include "autopilot.h"
#include "blitter_text.h"
#include "controls.h"
#include "game_clock.h"
#include "game_state.h"
#include "game_tick.h"
#include "house_settings.h"
#include "input_screens.h"
#include "motion_script.h"
#include "music.h"
#include "palette_fade.h"
#include "phases.h"
#include "playfield_params.h"
#include "player_input.h"
#include "qvn.h"
#include "save_files.h"
#include "sound.h"
#include "video_mode.h"

namespace szorbix {
namespace {

constexpr uint16_t kRandomMixA = 6132;
constexpr uint16_t kRandomMixB = 16993;
constexpr uint8_t kNoHiscoreInsertion = 2;
constexpr uint8_t kContinueTimers[4] = {0, 8, 2, 15};
constexpr int32_t kWipeWhole = -1;
// The wipe's progress as the side panels take it: how far they are pushed out, 0 to 99.
constexpr int32_t kWipeProgressEnd = 99;

// Title menu codes.
enum TitleCode : int32_t {
  kTitleStart = 1,
  kTitleDifficulty = 2,
  kTitlePlayers = 3,
  kTitleVideo = 4,
  kTitleSoundtrack = 5,
  kTitleStyle = 6,
  kTitleMusicKey = 7,
  kTitleQuit = 8,
  kTitleOptions = 9,
  kTitleVoicePack = 10,
  kTitleControls = 11,
};

// Without a preferences file the editions other than PRESERVATION start in NTSC, PRESERVATION in PAL.
void match_video_to_edition(GameState& game) {
  if (prefs_is_ntsc(game.prefs) != edition_not_preservation(house_get(kHouseEdition))) {
    prefs_toggle_video(game.prefs);
  }
}

// Writes the preferences file when the image differs from the saved copy (or, when asked, when no copy
// was ever saved). The copy follows only a write that succeeded, and from then on counts as saved.
void save_prefs_if_changed(GameState& game, bool when_never_saved = false) {
  const bool differs = !prefs_equal(game.prefs, game.prefs_saved);
  if (!differs && !(when_never_saved && !game.prefs_saved_valid)) return;
  if (!save_prefs_file(game.prefs)) return;
  game.prefs_saved = game.prefs;
  game.prefs_saved_valid = 1;
}

void act_on_title_code(GameState& game, int32_t result) {
  const int32_t code = result & 0xFFFF;
  const int32_t arg = (result >> 16) & 0xFFFF;
  switch (code) {
    case kTitleStart:
      if (wide_screen()) {
        setup_players(game);
        wipe_open(game.wipe, kWipeTitle);
      } else {
        game_start(game);
      }
      break;
    case kTitleDifficulty:
      game.difficulty = arg;
      game.current_level = arg;
      game.side_panel.best_score = hiscore_best(game.hiscores, arg);
      store_house_settings(game);
      break;
    case kTitlePlayers:
      game.players_mode = arg;
      game.side_panel.two_at_once = arg == kTwoAtOnce ? 1 : 0;
      break;
    case kTitleVideo:
      prefs_toggle_video(game.prefs);
      switch_video_standard(preferred_standard(game));
      save_prefs_if_changed(game);
      break;
    case kTitleSoundtrack:
      next_soundtrack();
      store_house_settings(game);
      break;
    case kTitleStyle:
      toggle_title_style();
      store_house_settings(game);
      break;
    case kTitleMusicKey:
      apply_music_key(5);
      store_house_settings(game);
      break;
    case kTitleQuit:
      save_on_exit(game);
      game.quit_request = 1;
      break;
    case kTitleOptions:
      save_on_exit(game);
      open_options(game);
      break;
    case kTitleVoicePack: {
      const int pack = (house_get(kHouseVoicePack) + 1) % sound_voice_pack_count();
      house_set(kHouseVoicePack, pack);
      sound_set_voice_pack(pack);
      save_house_file();
      break;
    }
    case kTitleControls:
      game.open_controls_request = 1;
      break;
    default:
      break;
  }
}

}  // namespace

void open_options(GameState& game) {
  title_reset(game.title);
  options_screen_open(game.options, game.prefs);
  game.top_mode = MODE_OPTIONS;
  qvn_gfx_set_resolution(kOptionsWidth, kOptionsHeight);
  screen_on_show(Screen::kOptions);
}

// The board starfield's variant, shared by the tick and the draw.
int starfield_variant(const GameState& game) {
  const bool wiping = (game.top_mode == MODE_TITLE && wipe_active(game.wipe)) ||
                      (in_game(game) && game.phase == kPhaseGameOver);
  if (wiping) return 3;
  if (in_game(game) && game.phase == kPhaseWarp && warp_active(game.warp)) return 0;
  return in_game(game) && game.phase != kPhaseGameOver && game.phase != kPhaseInterlude ? 1 : 2;
}

int starfield_busy(const GameState& game) {
  if (!in_game(game) || phase_in(game.phase, {0, 4, 5, 7, 10, 11})) return 2 - (board_busy(game) ? 1 : 0);
  return 0;
}

void title_tick(GameState& game, const InputFrame& input) {
  game.title_star_result = title_starfield_step(game.title_starfield);
  if (wipe_active(game.wipe)) {
    if (wipe_step(game.wipe)) {
      game_start(game);
    } else if (wipe_in_second_half(game.wipe)) {
      palette_step_to_black(game);
    }
  } else if (game.statistics.shown) {
    statistics_step(game.statistics, input);
  } else if (name_entry_active(game)) {
    if (name_entry_step(game, input)) enter_hiscores(game);
    if (name_entry_active(game)) screen_on_show(Screen::kNameEntry, uint32_t(name_entry_id(game)));
  } else if (input.game_options_pressed && !title_shows_prompt(game.title)) {
    save_on_exit(game);
    open_options(game);
  } else {
    act_on_title_code(game, title_menu_step(game.title, game, input));
    if (game.top_mode == MODE_TITLE && game.title.idle) title_idle_step(game.title, game.random.counter);
  }
  // The title lies beneath every page shown over it: a tick that closes one is the title's, never the board's.
  if (game.top_mode == MODE_TITLE) screen_on_show(Screen::kTitle);
}

void options_tick(GameState& game, const InputFrame& input) {
  // The tick that closes the screen is its own too.
  screen_on_show(Screen::kOptions);
  if (options_screen_update(game.options, input, game.prefs)) return;
  if (!game.prefs_saved_valid) match_video_to_edition(game);
  if (options_screen_wants_save(game.options)) {
    save_prefs_if_changed(game);
    save_house_file();
  }
  apply_options(game);
  game_reset(game);
}

int screen_reader(const GameState& game) {
  const Screen screen = screen_shown();
  if (!kScreens[int(screen)].in_order) return -1;
  // Two at once each player has his own controls: the shop's visitor and the life's buyer read theirs.
  if (game.players_mode != kTwoAtOnce) return 0;
  if (screen == Screen::kShop || screen == Screen::kSecretChooser) return game.current_player == 1 ? 1 : 0;
  if (screen == Screen::kExtraLifeChoice) return game.extra_life.chooser == 1 ? 1 : 0;
  return 0;
}

int preferred_standard(const GameState& game) { return prefs_is_ntsc(game.prefs) ? kNtsc : kPal; }

uint32_t game_random_next(GameRandom& random) { return lowbias32(random.counter++); }

void game_init(GameState& game, uint32_t seed) {
  std::memset(&game, 0, sizeof game);
  game.random = {seed, kRandomMixA, kRandomMixB};

  debris_init(game.debris, game.random);
  capsule_flow_init(game.capsule_flow, seed);
  banner_clear(game.board_banner);
  hiscore_banner_idle(game.hiscore_banner);
  sound_start(game);

  title_starfield_init(game.title_starfield);
  board_starfield_init(game.board_starfield);
  game.prefs = prefs_defaults();
  const bool read = load_prefs_file(game.prefs);
  game.no_prefs_file = read ? 0 : 1;
  game.prefs_saved = game.prefs;
  game.prefs_saved_valid = read ? 1 : 0;

  house_defaults();
  load_house_file();
  if (!read) match_video_to_edition(game);

  side_panel_init(game.side_panel);
  shop_reset_tables();
  palette_tables_reset();
  options_screen_init(game.options);
  game.first_tick = 0;
  drops_init(game.drops);
  cash_sucker_init(game.cash_sucker);
  crossing_targets_init(game.crossing_targets);
  game.statistics = StatisticsPage{};
  shop_init(game.shop);
  game.shop_visits = ShopVisitQueue{};

  apply_options(game);
  game.side_panel.channel_mask = effect_channel_mask();

  game.secrets = SecretChooser{};
  extra_life_choice_reset(game.extra_life);
  game.hiscore_cursor = kNoHiscoreInsertion;
  hurry_up_squad_reset(game.squad);
  missiles_init(game.missiles);
  cash_sucker_reset(game.cash_sucker);
  warp_init(game.warp);
  pickup_banner_reset(game.pickup_banner);
  storm_init(game.meteor_storm);
  memory_station_init(game.memory_station);
  guardian_init(game.guardian);
  bonus_result_clear(game.bonus_result);
  rank_list_init(game.rank_list);
  interlude_init(game.interlude);
  promotion_screen_reset(game.promotion);
  pause_screen_init(game.pause_screen);
  flash_init(game.flash);
  palette_fade_init(game.palette_fade);
  game.fade_code = 0;
  game.promotion.queue_count = 0;

  game.phase = 0;
  game.saved_phase = 1;
  game.stage = 1;
  game.shared_stage = 1;
  game.countdown = 0;
  game.arena = 0;
  game.stage_step = 1;
  game.game_over_banner_started = 0;
  game_over_banner_reset(game.game_over_banner);
  formation_reset(game.formation, game.random, 0, game.difficulty, 0);

  occupancy_grid_clear(game.grid);
  game.shot_log.grid_stamp = 1;
  game.intro_lines = IntroLines{};
  std::memcpy(game.continue_timers, kContinueTimers, sizeof kContinueTimers);
  game_reset(game);
}

void apply_options(GameState& game) {
  prefs_option_bytes(game.prefs, game.option_bytes);
  const int edition = house_get(kHouseEdition);
  const bool modern = edition_not_preservation(edition);
  const bool enhanced = edition_is_enhanced(edition);

  set_playfield_params(prefs_board_setting(game.prefs), enhanced);
  title_starfield_init(game.title_starfield);
  board_starfield_init(game.board_starfield);
  game.side_panel.shows_clock = game.option_bytes[0];

  game.difficulty = house_get(kHouseDifficulty);
  load_hiscores(game.hiscores, game.prefs, enhanced ? 1 : 0);
  game.side_panel.best_score = hiscore_best(game.hiscores, game.difficulty);
  const bool hidden_name = hiscore_hidden_name_present(game.hiscores, game.prefs);
  set_hidden_name_flag(hidden_name);
  set_autopilot_hidden_flag(hidden_name);

  game.players_mode = prefs_players_mode(game.prefs);
  for (int p = 0; p < 2; ++p) player_setup(game.players[p], p, game.players_mode, game.difficulty);
  game.current_level = game.difficulty;

  // Option byte 6 is "ship armour": 0 keeps the armour items.
  const bool armour = game.option_bytes[6] == 0;
  drops_configure(game.drops, armour, enhanced);
  set_shot_names(enhanced);
  set_word_replacement(modern);
  shop_configure(game.shop, armour, enhanced);
  // Option byte 4 is "sampled speech": 0 keeps it on.
  sound_set_speech(game.option_bytes[4] == 0);

  const int standard = preferred_standard(game);
  set_video_modern(modern, standard);
  set_wide_screen(enhanced);
  set_video_mode(standard);

  set_collision_mode(modern ? 0 : 1);
  std::memset(game.enhancements, enhanced ? 1 : 0, sizeof game.enhancements);
  sound_configure(modern, house_get(kHouseSoundMode), house_get(kHouseVolume), house_get(kHouseVoicePack),
                  house_get(kHouseSong));
  set_title_style(modern, house_get(kHouseTitleStyle));
  set_autopilot_edition_flag(modern);
  title_setup(game.title, game.difficulty, game.players_mode);
}

void game_reset(GameState& game) {
  sound_stop_jingles();
  storm_close(game.meteor_storm);
  const bool interlude_shown = game.interlude.open;
  interlude_close(game.interlude);
  if (interlude_shown) set_video_mode(preferred_standard(game));
  promotion_screen_reset(game.promotion);
  game.promotion.queue_count = 0;
  game.shop_visits = ShopVisitQueue{};
  game.statistics.shown = 0;
  wipe_stop(game.wipe);
  game.top_mode = MODE_TITLE;
  game.paused = 0;
  // A game left anywhere (in a fade, in the interlude's picture) leaves the title its colours.
  restore_base_palette();
  palette_fade_reset(game.palette_fade);
  game.fade_code = 0;
  memory_station_unpark(game);
  game.meteor_storm.running = 0;
  memory_station_init(game.memory_station);
  game.guardian.active = 0;
  bonus_result_clear(game.bonus_result);
  rank_list_init(game.rank_list);
  game.saved_phase = 1;
  leave_arena(game);
  game.game_over_banner_started = 0;
  title_setup(game.title, game.difficulty, game.players_mode);
}

void game_draw(GameState& game) {
  palette_frame_start(game);
  if (game.top_mode == MODE_OPTIONS) {
    options_screen_draw(game.options);
    return;
  }

  const bool side = wide_screen() && in_game(game) && game.phase != kPhaseGameOver && game.phase != kPhaseInterlude;
  const bool wipe = (game.top_mode == MODE_TITLE && wipe_active(game.wipe)) ||
                    (in_game(game) && game.phase == kPhaseGameOver && wipe_in_second_half(game.wipe));
  if (side || wipe) draw_wide_frame(game);
  enter_playfield_view();

  if (in_game(game) && game.phase == kPhaseInterlude) {
    interlude_draw(game.interlude);
    // The view is left even here, so the next frame's drawing starts from the whole screen.
    leave_playfield_view();
    return;
  }

  if (qvn_framebuffer != nullptr) {
    std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * size_t(qvn_screen_height));
  }
  if (!(game.top_mode == MODE_TITLE && title_draws_background(game.title))) {
    if (wide_screen()) {
      const int variant = starfield_variant(game);
      banner_draw(game.board_banner, true);
      draw_starfields(game.board_starfield, game.title_starfield, variant);
    } else {
      title_starfield_draw(game.title_starfield);
    }
  }

  // The statistics page takes the place of the title pages while it shows.
  if (game.top_mode == MODE_TITLE && statistics_shown(game.statistics)) {
    statistics_draw(game.statistics);
  } else if (game.top_mode == MODE_TITLE && !(wipe_active(game.wipe) && !wipe_in_second_half(game.wipe))) {
    // The title pages leave the screen for the first half of the title wipe.
    title_draw(game.title, game);
  }
  draw_players(game, draw_phase(game));
  if (in_game(game) && game.paused) {
    clip_below_rail();
    pause_screen_draw(game.pause_screen);
    unclip_rail();
  }
  rate_overlay_draw(house_get(kHouseEdition), video_standard());

  leave_playfield_view();
  if (side) draw_side_panels(game, kWipeWhole);
  if (wipe) {
    const int32_t progress = wipe_offset(game.wipe, kWipeProgressEnd);
    if (progress < kWipeProgressEnd) draw_side_panels(game, progress);
  }
}

// Every save still pending is tried here: a table saved in the game stays dirty only when that save failed.
void save_on_exit(GameState& game) {
  prefs_set_players_mode(game.prefs, game.players_mode);
  save_hiscores(game.hiscores, game.prefs);
  save_prefs_if_changed(game, true);
  save_house_file();
  save_controls_file();
  save_song_choice();
}

void store_house_settings(GameState& game) {
  // A stored mode this edition cannot play shows as another one; it is kept until the player changes it.
  const int live_mode = sound_live_mode();
  if (live_mode != clamp_sound_mode(house_get(kHouseSoundMode), extended_sound_modes())) {
    house_set(kHouseSoundMode, live_mode);
  }
  house_set(kHouseSong, sound_live_song());
  house_set(kHouseVolume, sound_live_volume());
  house_set(kHouseTitleStyle, title_style_setting());
  house_set(kHouseDifficulty, game.difficulty);
  save_house_file();
}

bool take_quit_request(GameState& game) {
  const bool set = game.quit_request != 0;
  game.quit_request = 0;
  return set;
}

bool take_controls_request(GameState& game) {
  const bool set = game.open_controls_request != 0;
  game.open_controls_request = 0;
  return set;
}

bool board_busy(const GameState& game) {
  return in_game(game) && phase_in(game.phase, {0, 1, 2, 3, 6}) && board_has_movement(game);
}

}  // namespace szorbix
