/*
 * Drives the once-a-game bonus capsule and the hiscore banner timer on their own, without a board.
 * capsule_flow_init seeds a flow, capsule_flow_start_round arms it or leaves it off, and
 * capsule_flow_step is called once a tick with the stage counter, whether the board still runs and
 * whether it is live. The tests follow the path Waiting, Sparkling, Falling, Off, and check the
 * drawn threshold, wait and position ranges, loss when the board stops, and a single catch per
 * game.
 */
#include <gtest/gtest.h>

#include "capsule_flow.h"
#include "collision.h"

namespace szorbix {
namespace {

TEST(CapsuleFlow, ComesOnceAfterThresholdAndWait) {
  CapsuleFlow off;
  capsule_flow_init(off, 77);
  capsule_flow_start_round(off, false);
  for (int t = 0; t < 5000; ++t) capsule_flow_step(off, 80, true, true);
  EXPECT_EQ(off.state, kFlowOff);  // without the enhancement no capsule ever comes

  CapsuleFlow flow;
  capsule_flow_init(flow, 77);
  capsule_flow_start_round(flow, true);
  ASSERT_EQ(flow.state, kFlowWaiting);
  ASSERT_GE(flow.threshold, 1);
  ASSERT_LE(flow.threshold, 75);
  ASSERT_GE(flow.wait, 50);
  ASSERT_LE(flow.wait, 600);
  const uint16_t wait = flow.wait;
  for (int t = 0; t < 1000; ++t) capsule_flow_step(flow, flow.threshold - 1, true, true);
  EXPECT_EQ(flow.state, kFlowWaiting);  // an earlier stage never shows it
  // With the live flag false the wait does not count down, so after these ticks the full wait is
  // still owed.
  for (int t = 0; t < wait; ++t) capsule_flow_step(flow, flow.threshold, true, false);
  EXPECT_EQ(flow.wait, wait);  // the wait counts only while the board is live
  // The capsule shows only on the tick after the wait runs out: with a wait of 50, fifty live
  // steps leave it Waiting and the fifty-first turns it Sparkling.
  for (int t = 0; t < wait; ++t) capsule_flow_step(flow, flow.threshold, true, true);
  EXPECT_EQ(flow.state, kFlowWaiting);
  capsule_flow_step(flow, flow.threshold, true, true);
  ASSERT_EQ(flow.state, kFlowSparkling);
  EXPECT_GE(flow.x, 28);
  EXPECT_LE(flow.x, 292);
  EXPECT_GE(flow.y, 4);
  EXPECT_LE(flow.y, 121);
  EXPECT_TRUE(capsule_flow_active(flow));
  // It sparkles for 12 ticks before it starts to fall.
  for (int t = 0; t < 12; ++t) capsule_flow_step(flow, flow.threshold, true, true);
  EXPECT_EQ(flow.state, kFlowFalling);
  int t = 0;
  while (flow.state == kFlowFalling && t < 2000) capsule_flow_step(flow, flow.threshold, true, true), ++t;
  EXPECT_EQ(flow.state, kFlowOff);  // fell through the board
  capsule_flow_start_round(flow, true);
  EXPECT_EQ(flow.state, kFlowWaiting);  // a new game draws a new threshold
}

TEST(CapsuleFlow, LostWhenTheBoardStopsAndCaughtByAShip) {
  CapsuleFlow flow;
  capsule_flow_init(flow, 5);
  capsule_flow_start_round(flow, true);
  capsule_flow_step(flow, 99, true, true);  // a later stage: at once
  ASSERT_EQ(flow.state, kFlowSparkling);
  // A copy is taken so that losing the capsule here leaves the original free to go on and be
  // caught.
  CapsuleFlow lost = flow;
  capsule_flow_step(lost, 99, false, true);
  EXPECT_EQ(lost.state, kFlowOff);

  const int32_t reach = capsule_ticks_until(flow, 200, 400);
  ASSERT_GT(reach, 0);
  for (int t = 0; t < reach; ++t) capsule_flow_step(flow, 99, true, true);
  ASSERT_EQ(flow.state, kFlowFalling);
  EXPECT_GE(falling_capsule_bottom(flow.capsule), 200);
  set_collision_mode(1);
  // Collision mode 1 makes the catch a box test, so a ship 60 pixels to the side misses.
  EXPECT_FALSE(capsule_flow_catch(flow, flow.capsule.x + 60, 200, 0, 0));
  const int32_t top = falling_capsule_bottom(flow.capsule) - falling_capsule_shape(flow.capsule).height;
  EXPECT_TRUE(capsule_flow_catch(flow, flow.capsule.x, top - 2, 0, 0));
  EXPECT_EQ(flow.state, kFlowOff);
  EXPECT_FALSE(capsule_flow_catch(flow, flow.capsule.x, top - 2, 0, 0));  // once per game
  set_collision_mode(0);
}

TEST(CapsuleFlow, HiscoreBannerLasts) {
  HiscoreBanner b;
  hiscore_banner_idle(b);
  EXPECT_FALSE(hiscore_banner_active(b));
  hiscore_banner_step(b);
  EXPECT_FALSE(hiscore_banner_active(b));
  hiscore_banner_start(b);
  int ticks = 0;
  while (hiscore_banner_active(b) && ticks < 1000) hiscore_banner_step(b), ++ticks;
  EXPECT_EQ(ticks, hiscore_banner_length());
  EXPECT_TRUE(ticks == 238 || ticks == 282);
}

}  // namespace
}  // namespace szorbix
