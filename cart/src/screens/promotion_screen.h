// The promotion screen's timer: how long a player's new rank stays announced.
#pragma once

#include "info_screens.h"

namespace szorbix {

struct InputFrame;

inline constexpr int16_t kPromotionTicks = 600;

void promotion_reset(PromotionScreen& screen);
void promotion_open(PromotionScreen& screen, int rank);
void promotion_clear(PromotionScreen& screen);
bool promotion_active(const PromotionScreen& screen);
// One tick; true while the screen stays. FIRE held by either player ends it; a null frame holds nothing.
bool promotion_step(PromotionScreen& screen, const InputFrame* frame);

}  // namespace szorbix
