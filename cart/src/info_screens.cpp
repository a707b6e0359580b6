#include "info_screens.h"

// The screens arrive with their own system.
namespace szorbix {

void toggle_rate_overlay() {}
void draw_rate_overlay(int, int) {}
void statistics_step(GameState&, const InputFrame&) {}
void interlude_close(InterludePicture& picture) { picture.open = 0; }
void interlude_draw(InterludePicture&) {}

}  // namespace szorbix
