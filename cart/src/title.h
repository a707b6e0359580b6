// The title and attract pages and their menu.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct TitleController {
  uint8_t idle;
};

void title_setup(TitleController& title, int32_t difficulty, int32_t players_mode);
void title_reset(TitleController& title);
bool title_shows_prompt(const TitleController& title);
bool title_draws_background(const TitleController& title);
// One step of the title menu: the code in the low half of the result, its argument in the high half.
int32_t title_menu_step(TitleController& title, GameState& game, const InputFrame& input);
void title_idle_step(TitleController& title, uint32_t& random_counter);
void title_draw(TitleController& title, GameState& game);

}  // namespace szorbix
