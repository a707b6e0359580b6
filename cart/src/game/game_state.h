// The one record that holds the whole game between ticks, and the game's top modes.
#pragma once

#include <cstdint>

#include "actors.h"
#include "capsule_flow.h"
#include "cash_sucker.h"
#include "debris.h"
#include "drops.h"
#include "formation.h"
#include "game_over_banner.h"
#include "gameplay_helpers.h"
#include "guardian.h"
#include "hiscores.h"
#include "hurry_up_squad.h"
#include "info_screens.h"
#include "memory_station.h"
#include "meteor_storm.h"
#include "options_screen.h"
#include "palette_fade.h"
#include "phases.h"
#include "pickups.h"
#include "players.h"
#include "prefs.h"
#include "shop.h"
#include "side_panels.h"
#include "starfields.h"
#include "title.h"
#include "warp.h"

namespace szorbix {

enum TopMode : int32_t {
  MODE_TITLE = 0,    // title, attract pages, menus, hiscore entry, statistics page
  MODE_GAME = 1,     // a game in progress, run by the phase machine
  MODE_OPTIONS = 2,  // the options screen at 640 x 200
};

// The game's random state: every draw takes the counter, advances it, and mixes it through lowbias32.
struct GameRandom {
  uint32_t counter;
  uint16_t mix_a;
  uint16_t mix_b;
};

inline constexpr int kEnhancementSwitchCount = 13;

// The fields keep the order in which the systems were laid out; a system still to come takes its
// place here when it lands.
struct GameState {
  TopMode top_mode;
  TitleStarfield title_starfield;
  BoardStarfield board_starfield;
  uint8_t title_star_result;  // read by the wide-screen board starfield
  TimerTrails trails[2];  // the side panels' timer trails, one per player
  TitleController title;
  ScreenWipe wipe;
  PlayerRecord players[2];
  int32_t players_mode;
  uint8_t current_player;
  uint8_t alternation;  // flipped every playing tick of a two-at-once game
  ScreenHitMask hit_mask;
  ShotLog shot_log;
  OccupancyGrid grid;
  DropSystem drops;
  ShopState shop;
  ShopVisitQueue shop_visits;
  SecretChooser secrets;
  ExtraLifeChoice extra_life;
  HurryUpSquad squad;
  CashSucker cash_sucker;
  CrossingTargets crossing_targets;
  MissilePool missiles;
  DebrisPool debris;
  WarpSequence warp;
  PickupBanner pickup_banner;
  MeteorStorm meteor_storm;
  MemoryStation memory_station;
  Guardian guardian;
  BonusResult bonus_result;
  RankList rank_list;
  InterludePicture interlude;
  PromotionScreen promotion;
  HiscoreTables hiscores;
  StatisticsPage statistics;
  PrefsImage prefs;
  PrefsImage prefs_saved;
  uint8_t prefs_saved_valid;
  OptionsScreen options;
  PauseScreen pause_screen;
  BackgroundFlash flash;
  PaletteFade palette_fade;
  int32_t fade_code;
  uint8_t option_bytes[kOptionByteCount];
  uint8_t first_tick;
  uint8_t no_prefs_file;
  SidePanel side_panel;
  int32_t phase;
  int32_t saved_phase;
  int32_t stage;
  int32_t shared_stage;
  uint16_t countdown;
  uint16_t board_clear_delay;
  Formation formation;
  IntroLines intro_lines;
  PhaseFlow flow;
  uint8_t arena;
  int32_t stage_step;
  uint8_t game_over_banner_started;
  GameOverBanner game_over_banner;
  int32_t next_board_kind;
  uint8_t promotion_pending;
  uint8_t meteor_storm_pending;
  uint8_t memory_station_pending;
  uint8_t memory_station_player;
  uint8_t warp_pending;
  uint8_t grid_cleared;
  uint8_t continue_timers[4];
  uint8_t rank_list_pending;
  uint8_t new_hiscore_shown;
  uint8_t hiscore_cursor;
  int32_t difficulty;
  int32_t current_level;
  uint8_t enhancements[kEnhancementSwitchCount];
  uint8_t paused;
  GameRandom random;
  CapsuleFlow capsule_flow;
  FadingBanner board_banner;
  HiscoreBanner hiscore_banner;
  uint8_t quit_request;
  uint8_t open_controls_request;
};

// Enhancement switch that lets the NEW HI SCORE banner show.
inline constexpr int kEnhanceHiscoreBanner = 0;

// Phases that the dispatcher tells apart.
inline constexpr int32_t kPhaseGameOver = 5;
inline constexpr int32_t kPhaseWarp = 8;
inline constexpr int32_t kPhaseInterlude = 12;

void game_init(GameState& game, uint32_t seed);
void apply_options(GameState& game);
void game_reset(GameState& game);
void game_tick(GameState& game, const InputFrame& input);
void game_draw(GameState& game);
void save_on_exit(GameState& game);
void store_house_settings(GameState& game);
bool take_quit_request(GameState& game);
bool take_controls_request(GameState& game);
bool board_busy(const GameState& game);
uint32_t game_random_next(GameRandom& random);
int preferred_standard(const GameState& game);

}  // namespace szorbix
