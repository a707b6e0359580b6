// The title and attract pages and their menu: the page cycle, hotkeys, the GAME CONTROL cursor, the
// QUIT GAME prompt, and the codes the game tick acts on.
#pragma once

#include <cstdint>

#include "info_screens.h"
#include "vector_shapes.h"

namespace szorbix {

struct GameState;
struct InputFrame;
struct HiscoreTables;
struct PrefsImage;

// Codes returned to the game tick (the argument in the high half).
enum TitleResult : int32_t {
  kTitleNothing = 0,
  kTitleCodeStart = 1,
  kTitleCodeDifficulty = 2,
  kTitleCodePlayers = 3,
  kTitleCodeVideo = 4,
  kTitleCodeSong = 5,
  kTitleCodeStyle = 6,
  kTitleCodeSoundMode = 7,
  kTitleCodeQuit = 8,
  kTitleCodeOptions = 9,
  kTitleCodeVoicePack = 10,
  kTitleCodeControls = 11,
};

inline constexpr int32_t kPageGameControl = 12;
inline constexpr int32_t kPageHallOfFame = 24;
inline constexpr int32_t kPageStormHall = 28;
inline constexpr int32_t kPageVectorShow = 36;
inline constexpr int kTwinkles = 58;

// The vector show: the logo's outlines (shapes 0..3) fly toward the viewer one after another, each in a
// colour that drifts up from black.
struct VectorShow {
  int32_t shape;  // 0..3
  int32_t depth;
  ColourDrift drift;
  uint32_t counter;
  uint8_t ended;
};

struct TitleController {
  uint8_t idle;  // the QUIT GAME prompt's twinkles want refilling
  int32_t page;
  int32_t page_time;
  int32_t input_delay;
  uint8_t cursor_line;
  uint8_t cursor_shown;
  char markers[16];
  char players_marks[3];
  char difficulty_marks[3];
  uint8_t page_held;
  int32_t held_key;
  int32_t attract_counter;
  uint8_t title_palette;  // the title picture's palette is installed
  uint8_t saved_palette[1024];
  int32_t intro_step;  // 3 when done
  int32_t intro_countdown;
  uint8_t input_frozen;
  uint8_t quit_prompt;
  uint8_t enhanced_dialog;
  QuitConfirm quit_confirm;  // the ENHANCED edition's quit dialog
  uint8_t twinkles[kTwinkles];
  VectorShow show;
};

// A sprite of a text page's list: sheet rectangle and its place in the current video mode.
struct TitleSprite {
  int32_t sx, sy, w, h;
  int32_t x, y;
};
inline constexpr int kTitlePageSpritesMax = 32;
// The sprites a text page draws beside its rows (bonuses and coins pages; none elsewhere): fills at
// most `max` and returns how many.
int title_page_sprites(int32_t page, TitleSprite* out, int max);

void title_init(TitleController& title, int32_t difficulty, int32_t players);
void title_restart(TitleController& title, int32_t difficulty, int32_t players);
// The dispatcher's name for setting the title up: reads the edition's menu labels too.
void title_setup(TitleController& title, int32_t difficulty, int32_t players_mode);
void title_reset(TitleController& title);
void set_title_page(TitleController& title, int32_t code);
void title_show_page(TitleController& title, int32_t code);
void title_next_page(TitleController& title);
int32_t title_hotkey(TitleController& title, int32_t code);
void title_move_cursor(TitleController& title, int direction);
int32_t title_fire_line(TitleController& title);
int32_t title_menu_update(TitleController& title, const InputFrame& frame);
// The dispatcher's step: the code in the low half of the result, its argument in the high half.
int32_t title_menu_step(TitleController& title, GameState& game, const InputFrame& input);
void title_set_input_frozen(TitleController& title, bool frozen);
bool title_quit_prompt_shown(const TitleController& title);
bool title_shows_prompt(const TitleController& title);
void title_set_enhanced_prompt(TitleController& title, bool on);
int32_t title_page_shown(const TitleController& title);
bool title_page_is_picture(const TitleController& title);
bool title_draws_background(const TitleController& title);
void title_twinkle_step(TitleController& title, uint32_t& random_counter);
void title_idle_step(TitleController& title, uint32_t& random_counter);
void draw_title_screen(TitleController& title, const HiscoreTables& hiscores, const PrefsImage& prefs,
                       int32_t difficulty);
void title_draw(TitleController& title, GameState& game);

}  // namespace szorbix
