/*
 * Forwards front-end text drawing to draw_text, reordering its arguments.
 */
#include "front_text.h"

#include "blitter_text.h"

namespace szorbix {

void front_draw_text(int32_t x, int32_t y, int colour_set, const char* text) { draw_text(colour_set, text, x, y); }

}  // namespace szorbix
