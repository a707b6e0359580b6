/*
 * Runs the promotion screen's life: open clamps the rank to 0..4, arms the kPromotionTicks
 * countdown and reports the screen as shown. Each later step toggles the blink, counts down and
 * keeps reporting the screen while it stays. FIRE held by either player, or the end of the
 * countdown, clears the active flag that every step checks first.
 */
#include "promotion_screen.h"

#include "input_screens.h"
#include "player_input.h"

namespace szorbix {

void promotion_reset(PromotionScreen& screen) {
  screen.active = 0;
  screen.blink = 0;
  screen.ticks_left = 0;
}

void promotion_open(PromotionScreen& screen, int rank) {
  screen.active = 1;
  screen.rank = uint8_t(rank < 0 ? 0 : rank > 4 ? 4 : rank);
  screen.blink = 0;
  screen.ticks_left = kPromotionTicks;
  screen_on_show(Screen::kPromotion);
}

void promotion_clear(PromotionScreen& screen) { screen.active = 0; }

bool promotion_active(const PromotionScreen& screen) { return screen.active != 0; }

namespace {

bool promotion_take(PromotionScreen& screen, const InputFrame* frame) {
  const bool fire = frame != nullptr && (frame->p1_fire_held || frame->p2_fire_held);
  if (fire) {
    screen.active = 0;
    return false;
  }
  screen.blink ^= 1;
  // Post-decrement: from 600 the step that sees 1 closes the screen, so it stays open for 599
  // steps and the 600th ends it.
  const int16_t before = screen.ticks_left--;
  if (before >= 2) return true;
  screen.active = 0;
  return false;
}

}  // namespace

bool promotion_step(PromotionScreen& screen, const InputFrame* frame) {
  if (!screen.active) return false;
  const bool open = promotion_take(screen, frame);
  if (open) screen_on_show(Screen::kPromotion);
  return open;
}

}  // namespace szorbix
