// In-game information screens: the rate overlay, the statistics page and the interlude picture.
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

void toggle_rate_overlay();
void draw_rate_overlay(int edition, int standard);
void statistics_step(GameState& game, const InputFrame& input);
void interlude_close(InterludePicture& picture);
void interlude_draw(InterludePicture& picture);

}  // namespace szorbix
