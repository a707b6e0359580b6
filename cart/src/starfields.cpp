#include "starfields.h"

// The stars arrive with the starfield systems.
namespace szorbix {

void title_starfield_init(TitleStarfield& field) { field.ready = 1; }
uint8_t title_starfield_step(TitleStarfield&) { return 0; }
void title_starfield_draw(TitleStarfield&) {}
void board_starfield_init(BoardStarfield& field) { field.ready = 1; }
void board_starfield_step(BoardStarfield&, int, int, uint8_t) {}
void board_starfield_draw(BoardStarfield&, int) {}

}  // namespace szorbix
