// The title starfield and the board starfield.
#pragma once

#include <cstdint>

namespace szorbix {

struct GameState;
struct InputFrame;

// The two init functions set ready to 1; the step and draw functions defined for them leave both
// structs untouched.
struct TitleStarfield {
  uint8_t ready;
};
struct BoardStarfield {
  uint8_t ready;
};

void title_starfield_init(TitleStarfield& field);
// Returns 0 as defined.
uint8_t title_starfield_step(TitleStarfield& field);
void title_starfield_draw(TitleStarfield& field);
void board_starfield_init(BoardStarfield& field);
void board_starfield_step(BoardStarfield& field, int variant, int busy, uint8_t title_result);
void board_starfield_draw(BoardStarfield& field, int variant);

}  // namespace szorbix
