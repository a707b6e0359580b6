// In-game information screens: the rate overlay, the statistics page, the extra-life choice, the bonus
// wave's result, the bonus-points page (rank list), the interlude picture, the promotion and pause
// screens and the title's quit confirmation. Each is a plain record with open, step and draw.
#pragma once

#include <cstdint>

#include "motion_script.h"
#include "sound.h"

namespace szorbix {

struct GameRandom;
struct HashRandomState;
struct InputFrame;

// ---- Statistics page (after a game's hiscore entry) ----
struct StatisticsTotals {
  uint32_t ticks;  // playing time in ticks of 50 a second (playing_time)
  uint32_t shots;
  uint32_t hits;
};
struct StatisticsPage {
  uint8_t shown;
  uint8_t two;
  uint16_t timer;
  StatisticsTotals players[2];
};
inline constexpr uint16_t kStatisticsTicks = 750;
void statistics_open(StatisticsPage& page, bool two, const StatisticsTotals totals[2]);
// One tick; true while the page stays.
bool statistics_step(StatisticsPage& page, const InputFrame& input);
void statistics_hide(StatisticsPage& page);
bool statistics_shown(const StatisticsPage& page);
void statistics_draw(const StatisticsPage& page);
// Hits per hundred shots, 0..100.
uint32_t accuracy(uint32_t hits, uint32_t shots);

// ---- Extra-life choice (a shop's extra life when two players take part) ----
struct ExtraLifeChoice {
  uint8_t two_at_once;
  uint8_t active;
  uint8_t chooser;  // whose input decides
  uint8_t choice;   // 0 player one, 1 player two
  int32_t cooldown;
  uint8_t made;
};
void extra_life_choice_reset(ExtraLifeChoice& choice);
void extra_life_open(ExtraLifeChoice& choice, int chooser);
void extra_life_step(ExtraLifeChoice& choice, const InputFrame& input);
void extra_life_draw(const ExtraLifeChoice& choice);

// ---- Bonus wave result ----
enum BonusResultStep : int32_t { kBonusNothing = 0, kBonusPoints = 1, kBonusPerfect = 2, kBonusDone = 3 };
struct BonusResult {
  int32_t state;  // 0 closed, 1 wait, 2 counting, 3 pause, 4 showing
  uint16_t timer;
  uint16_t aliens;
  uint16_t got;
  uint16_t shown;
  uint8_t perfect;
};
void bonus_result_clear(BonusResult& result);
// Opens only when at least one alien was got; true when it opened.
bool bonus_result_open(BonusResult& result, int32_t aliens, int32_t got);
int32_t bonus_result_step(BonusResult& result, bool fire);
void bonus_result_draw(const BonusResult& result);

// ---- Bonus-points page (the rank list that closes a player's game) ----
struct RankList {
  int32_t state;  // 0 closed, 1 counting, 2 pause, 3 showing
  uint16_t timer;
  int32_t linger;
  uint8_t player;  // 1 or 2
  uint32_t credits_left;
  uint32_t credits_counted;
  uint32_t credit_points;
  uint8_t denomination;  // index into 10,000 / 1,000 / 100 / 10 / 1
  uint8_t rank_left;
  uint8_t rank_given;
  uint32_t rank_points;
  uint16_t perfects_left;
  uint16_t perfects_given;
  uint32_t total;
  uint8_t faded_in;  // the page's colours are back after the board faded out
};
struct RankListStep {
  int32_t award_class;  // score class to pay, -1 none
  Sound sound;          // Sound::none for none
  bool done;
};
void rank_list_init(RankList& list);
void rank_list_open(RankList& list, uint32_t credits, int32_t rank, int32_t perfects, int32_t player);
RankListStep rank_list_step(RankList& list, bool fire);
void rank_list_draw(const RankList& list);

// ---- Interlude picture (after a promotion, on the doubled screen) ----
struct InterludePicture {
  uint8_t open;
  uint8_t with_second;
  uint8_t palette_saved;
  int16_t y;
  uint16_t scroll_timer;
  uint16_t wait;
  uint8_t saved_palette[1024];
};
void interlude_init(InterludePicture& picture);
// Keeps the colours on screen before the fade to black that leads into the picture: its close gives them back.
void interlude_keep_colours(InterludePicture& picture);
void interlude_open(InterludePicture& picture, bool with_second);
// One tick; true while the picture still runs (it closes itself, restoring the palette, at the end).
bool interlude_step(InterludePicture& picture, const InputFrame& input);
// Also lets go of colours kept for a picture whose fade was cut short before it opened.
void interlude_close(InterludePicture& picture);
void interlude_draw(const InterludePicture& picture);

// ---- Promotion screen (its timer lives with promotion_screen.h) ----
inline constexpr int kPromotionQueueSize = 10;
struct PromotionScreen {
  uint8_t active;
  uint8_t rank;  // 0..4
  uint8_t blink;
  int16_t ticks_left;
  int32_t queue[kPromotionQueueSize];
  int32_t queue_count;
};
void promotion_screen_reset(PromotionScreen& screen);
void promotion_draw(const PromotionScreen& screen);

// ---- Pause screen: the drifting sprite field over the frozen game ----
struct PauseScreen {
  uint8_t active;
  PauseField field;
};
void pause_screen_init(PauseScreen& screen);
void pause_screen_open(PauseScreen& screen, GameRandom& random);
void pause_screen_step(PauseScreen& screen, GameRandom& random);
void pause_screen_close(PauseScreen& screen);
void pause_screen_draw(const PauseScreen& screen);

// ---- The title's quit confirmation ----
enum QuitAnswer : int32_t { kQuitUndecided = 0, kQuitStay = 1, kQuitLeave = 2 };
inline constexpr int kQuitTwinkles = 29;
struct QuitConfirm {
  uint8_t answer;  // 0 yes, 1 no
  uint8_t reveal;
  uint16_t ticks;
  int16_t left_x;
  int16_t right_x;
  uint8_t left_squash;
  uint8_t right_squash;
  uint8_t left_glyph;
  uint8_t right_glyph;
};
void quit_confirm_open(QuitConfirm& q);
int32_t quit_confirm_step(QuitConfirm& q, const InputFrame& input);
// New pointer glyphs while the title idles.
void quit_confirm_glyphs(QuitConfirm& q, HashRandomState& random);
// `glyphs`: the twinkle numbers of the two rows, 2 x 29.
void quit_confirm_draw(const QuitConfirm& q, const uint8_t glyphs[2 * kQuitTwinkles]);

// ---- Background dot patterns shared by several pages ----
// 32 rows of 32-bit masks, the top bit being the leftmost cell.
void background_pattern(const uint32_t bits[32]);
void background_cell(int32_t column, int32_t row, int32_t y0, uint8_t colour);
extern const uint32_t kStatisticsPattern[32];
extern const uint32_t kPromotionPattern[32];

// ---- Frame-rate overlay ----
void rate_overlay_toggle();
bool rate_overlay_on();
void rate_overlay_draw(int edition, int standard);
// Writes the overlay's line (at most 40 characters and a terminator) for a given host frame rate.
void rate_overlay_text(int edition, int standard, uint32_t fps, char out[41]);

}  // namespace szorbix
