// Drawing of the in-game phases: each phase's layers, the score rail and the play-area borders.
#include "phases.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "game_state.h"
#include "phase_steps.h"
#include "video_mode.h"

namespace szorbix {
using namespace phase_steps;

namespace {

// The preferences' "Play area borders" option byte.
constexpr int kOptionBorders = 5;

}  // namespace

// Drawn under the continue prompt. Nothing shows when the current player has no weapon parts or
// when their formatted text comes out empty.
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
  // On the wide screen, neither the panel nor its margins are drawn here.
  if (wide_screen()) return;
  side_panel_draw(game.side_panel);
  side_panel_draw_margins(game.side_panel, 1 | 8);
}

// Declared ahead so that draw_phase can come before it.
static uint32_t draw_phase_layers(GameState& game);

// The phase's layers, then in every phase of a game the dotted play-area borders when they are on.
uint32_t draw_phase(GameState& game) {
  // Outside game mode nothing is drawn, and the ships get no scene flags.
  if (game.top_mode != MODE_GAME) return 0;
  const uint32_t flags = draw_phase_layers(game);
  // The borders go on after every layer and in every phase, including those that return 0; any
  // nonzero option byte turns them on.
  draw_play_area_borders(game.option_bytes[kOptionBorders] != 0);
  return flags;
}

// Each phase draws its own layers and returns the scene flags for its ships. The low value is 1
// for the board phases and the shop, 3 for the warp, 2 for the storm and 0 for the rest; some
// phases add pickup marks, and the board phases also add escorts.
static uint32_t draw_phase_layers(GameState& game) {
  switch (game.phase) {
    case PHASE_GET_READY:
    case PHASE_PLAYING:
    case PHASE_DYING:
    case PHASE_CONTINUE:
    case PHASE_BOARD_CLEAR:
      // Only the play-field layers are clipped below the rail. The rail, the banners and the phase
      // text are drawn after unclipping.
      clip_below_rail();
      drops_draw(game.drops);
      capsule_flow_draw(game.capsule_flow);
      draw_kinds(game);
      players_beams_draw(game);
      // Both players' shots are drawn, not only the current player's.
      for (const PlayerRecord& r : game.players) shots_draw(r.loadout);
      missiles_draw(game.missiles);
      debris_draw(game.debris);
      unclip_rail();
      draw_score_rail(game);
      draw_pickup_banner(game.pickup_banner);
      // The GET READY lines go on top of the board's layers.
      if (game.phase == PHASE_GET_READY) draw_get_ready(game);
      if (game.phase == PHASE_CONTINUE) {
        char text[24];
        char prompt[40];
        // The prompt is built from continue_yes and the current player, then passed through
        // replace_words into prompt before it is boxed.
        continue_prompt(game.flow.continue_yes != 0, game.current_player, text, sizeof text);
        draw_text_boxed(1, replace_words(text, prompt, sizeof prompt), 80, 128);
        skulls_keep_line(game);
      }
      return 1 | kSceneEscorts | kScenePickupMarks;
    case PHASE_SHOP:
      // While the extra-life choice is active, it takes the shop's place.
      if (game.extra_life.active) {
        extra_life_draw(game.extra_life);
      } else {
        // The shop gets the player's number counted from 1.
        shop_draw(game.shop, game.players[game.current_player].purse, game.secrets, game.current_player + 1);
      }
      debris_draw(game.debris);
      return 1 | kScenePickupMarks;
    case PHASE_WARP:
      warp_draw(game.warp);
      for (int32_t p = 0; p < 2; ++p) {
        // Flames are drawn only for players who both take part and are in play.
        if (takes_part(game, p) && game.players[p].in_play) {
          warp_draw_flame(game.warp, p, ship_screen_x(game.players[p].ship));
        }
      }
      draw_score_rail(game);
      return 3 | kScenePickupMarks;
    case PHASE_METEOR_STORM:
      meteor_storm_draw(game.meteor_storm);
      // Shots and missiles show only while the storm is neither entering nor over.
      if (!storm_over(game.meteor_storm) && !storm_entering(game.meteor_storm)) {
        for (const PlayerRecord& r : game.players) shots_draw(r.loadout);
        missiles_draw(game.missiles);
      }
      draw_score_rail(game);
      return 2 | kScenePickupMarks;
    case PHASE_MEMORY_STATION:
      memory_station_draw(game.memory_station);
      // The rail appears only while the station is showing.
      if (memory_station_showing(game.memory_station)) draw_score_rail(game);
      return kScenePickupMarks;
    case PHASE_GAME_OVER:
      // The game-over banner is held back while a wipe runs.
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
