// The title's attract pages apart from the title itself: the text pages and the vector show.
#pragma once

#include <cstdint>

#include "prefs.h"
#include "title.h"

namespace szorbix {

// Draws a text page (instructions, bonuses, coins, credits, version).
void title_page_draw(int32_t page, const PrefsImage& prefs);

// The vector show: the title logo's outlines flying toward the viewer.
void show_start(VectorShow& show, int32_t attract_counter);
void show_step(VectorShow& show);
void show_draw(const VectorShow& show);

}  // namespace szorbix
