/*
 * Sets each in-game information screen's state back to its value-initialised default, and gives
 * the rate overlay toggle and draw, the statistics step and the interlude draw empty bodies;
 * closing the interlude clears only its open flag and leaves the rest of the picture's state.
 */
#include "info_screens.h"

// The screens arrive with their own system.
namespace szorbix {

void extra_life_choice_reset(ExtraLifeChoice& choice) { choice = ExtraLifeChoice{}; }
void bonus_result_clear(BonusResult& result) { result = BonusResult{}; }
void rank_list_init(RankList& list) { list = RankList{}; }
void interlude_init(InterludePicture& picture) { picture = InterludePicture{}; }
void promotion_screen_reset(PromotionScreen& screen) { screen = PromotionScreen{}; }
void pause_screen_init(PauseScreen& screen) { screen = PauseScreen{}; }
void toggle_rate_overlay() {}
void draw_rate_overlay(int, int) {}
void statistics_step(GameState&, const InputFrame&) {}
void interlude_close(InterludePicture& picture) { picture.open = 0; }
void interlude_draw(InterludePicture&) {}

}  // namespace szorbix
