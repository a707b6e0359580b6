// Text of the title, menu and hiscore pages, by colour set. One place to switch to the game's own
// font once it is available; until then the console font draws it.
#pragma once

#include <cstdint>

namespace szorbix {

void front_draw_text(int32_t x, int32_t y, int colour_set, const char* text);

}  // namespace szorbix
