// The wide screen's side panels and the classic score rail.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

struct SidePanel {
  uint32_t best_score;
  uint32_t channel_mask;
  uint8_t two_at_once;
  uint8_t shows_clock;
};

void side_panel_init(SidePanel& panel);
void side_panel_step(GameState& game);
void draw_wide_frame(GameState& game);
void draw_side_panels(GameState& game, int split);

}  // namespace szorbix
