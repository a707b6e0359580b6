// Text of the title, menu and hiscore pages, by colour set, in the game's own font.
#pragma once

#include <cstdint>

namespace szorbix {

void front_draw_text(int32_t x, int32_t y, int colour_set, const char* text);

}  // namespace szorbix
