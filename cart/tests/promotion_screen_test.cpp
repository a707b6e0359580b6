/*
 * Tests the rank promotion screen: opening it at a rank, stepping it to its close, and clearing or
 * resetting it.
 */
#include <gtest/gtest.h>

#include "player_input.h"
#include "promotion_screen.h"

namespace szorbix {
namespace {

// Counts steps including the one that closes the screen, and gives -1 after 10000.
int steps_until_closed(PromotionScreen& screen, const InputFrame* frame) {
  int steps = 0;
  while (true) {
    ++steps;
    if (!promotion_step(screen, frame)) return steps;
    if (steps > 10000) return -1;
  }
}

TEST(PromotionScreen, LastsSixHundredStepsUnlessFireIsHeld) {
  PromotionScreen screen{};
  promotion_open(screen, 2);
  EXPECT_EQ(steps_until_closed(screen, nullptr), 600);
  EXPECT_FALSE(promotion_active(screen));
  EXPECT_FALSE(promotion_step(screen, nullptr));  // closed stays closed

  InputFrame held{};
  held.p2_fire_held = 1;
  promotion_open(screen, 2);
  // Player 2 holding fire closes it on the first step.
  EXPECT_EQ(steps_until_closed(screen, &held), 1);
  InputFrame none{};
  promotion_open(screen, 2);
  // One quiet step sets blink to 1 and ticks_left from 600 to 599.
  EXPECT_TRUE(promotion_step(screen, &none));
  EXPECT_EQ(screen.blink, 1);
  EXPECT_EQ(screen.ticks_left, 599);
  promotion_clear(screen);
  EXPECT_FALSE(promotion_active(screen));
}

TEST(PromotionScreen, RankIsClamped) {
  // Ranks are held within 0 to 4.
  const int cases[][2] = {{7, 4}, {-3, 0}, {3, 3}};
  for (const auto& c : cases) {
    PromotionScreen screen{};
    promotion_open(screen, c[0]);
    EXPECT_EQ(screen.rank, c[1]) << c[0];
  }
  PromotionScreen screen{};
  promotion_open(screen, 1);
  // Reset closes the screen and zeroes ticks_left but keeps the rank.
  promotion_reset(screen);
  EXPECT_FALSE(promotion_active(screen));
  EXPECT_EQ(screen.ticks_left, 0);
  EXPECT_EQ(screen.rank, 1);
}

}  // namespace
}  // namespace szorbix
