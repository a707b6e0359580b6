// In-game information screens: the rate overlay, statistics, bonus and rank pages, the interlude
// picture, the promotion and pause screens and the extra-life choice.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct StatisticsPage {
  uint8_t shown;
};
struct InterludePicture {
  uint8_t open;
};

struct ExtraLifeChoice {
  uint8_t active;
};
struct BonusResult {
  uint8_t active;
};
struct RankList {
  uint8_t active;
};
inline constexpr int kPromotionQueueSize = 10;
struct PromotionScreen {
  uint8_t active;
  uint8_t rank;  // 0..4
  uint8_t blink;
  int16_t ticks_left;
  int32_t queue[kPromotionQueueSize];
  int32_t queue_count;
};
struct PauseScreen {
  uint8_t active;
};

void extra_life_choice_reset(ExtraLifeChoice& choice);
void bonus_result_clear(BonusResult& result);
void rank_list_init(RankList& list);
void interlude_init(InterludePicture& picture);
void promotion_screen_reset(PromotionScreen& screen);
void pause_screen_init(PauseScreen& screen);
void toggle_rate_overlay();
void draw_rate_overlay(int edition, int standard);
void statistics_step(GameState& game, const InputFrame& input);
void interlude_close(InterludePicture& picture);
void interlude_draw(InterludePicture& picture);

}  // namespace szorbix
