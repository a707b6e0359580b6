#include <gtest/gtest.h>

#include <algorithm>

#include "pilot_planner.h"

namespace szorbix {
namespace {

// Flies the planner alone: each step applies the chosen move to the ship.
float fly(PilotParams p, int steps, const Obstacle* obstacles = nullptr, int count = 0) {
  for (int i = 0; i < steps; ++i) {
    uint32_t costs[3];
    plan_costs(p, obstacles, count, costs);
    p.x = std::clamp(p.x + float(move_delta(choose_move(costs, nullptr)) * p.speed), float(p.left_bound),
                     float(p.right_bound));
  }
  return p.x;
}

TEST(AutopilotPlanner, WithNothingAroundTheShipKeepsOutOfTheEdgeMargins) {
  PilotParams p = pilot_params_defaults();
  p.speed = 2;
  p.ship_y = 240;
  for (float start : {28.0f, 40.0f, 160.0f, 280.0f, 292.0f}) {
    SCOPED_TRACE(start);
    p.x = start;
    const float end = fly(p, 40);
    EXPECT_GE(end, 28.0f + 32.0f);
    EXPECT_LE(end, 292.0f - 32.0f);
    // Once clear of the margins it stays put.
    p.x = end;
    EXPECT_EQ(fly(p, 10), end);
  }
}

TEST(AutopilotPlanner, GoalWindowAndAShotFallingOnTheShip) {
  PilotParams p = pilot_params_defaults();
  p.speed = 3;
  p.ship_y = 240;
  p.x = 100.0f;
  p.goal_low = 200;
  p.goal_high = 210;
  const float end = fly(p, 60);
  EXPECT_GE(end, 200.0f - 3.0f);
  EXPECT_LE(end, 210.0f + 3.0f);

  // A bullet about to reach the ship's left half: only a step to the right clears it in time.
  p.goal_low = 1;
  p.goal_high = 0;
  p.x = 160.0f;
  Obstacle shot{};
  shot.x = 147.0f;
  shot.y = 236.0f;
  shot.dy = 4.0f;
  shot.width = 4;
  shot.height = 7;
  shot.margin = 3;
  shot.hit_weight = 16384;
  shot.near_weight = 128;
  uint32_t costs[3];
  plan_costs(p, &shot, 1, costs);
  EXPECT_GT(costs[kMoveStay], costs[kMoveRight]);
  EXPECT_GT(costs[kMoveLeft], costs[kMoveRight]);
  EXPECT_EQ(choose_move(costs, nullptr), kMoveRight);
  // While the shield lasts the shot does not count.
  p.protection_steps = 64;
  plan_costs(p, &shot, 1, costs);
  EXPECT_EQ(costs[kMoveStay], costs[kMoveRight]);
}

TEST(AutopilotPlanner, ChoiceOrderAndSafety) {
  const uint32_t even[3] = {5, 5, 5};
  EXPECT_EQ(choose_move(even, nullptr), kMoveStay);
  const uint32_t left[3] = {5, 4, 4};
  EXPECT_EQ(choose_move(left, nullptr), kMoveLeft);  // right only when cheaper than both
  const uint32_t right[3] = {5, 4, 3};
  EXPECT_EQ(choose_move(right, nullptr), kMoveRight);
  const bool only_stay[3] = {true, false, false};
  EXPECT_EQ(choose_move(right, only_stay), kMoveStay);
  const bool none[3] = {false, false, false};
  EXPECT_EQ(choose_move(right, none), kMoveStay);
  EXPECT_EQ(move_delta(kMoveLeft), -1);
  EXPECT_EQ(move_delta(kMoveRight), 1);
  // No speed: nothing to plan.
  PilotParams p = pilot_params_defaults();
  p.x = 30.0f;
  uint32_t costs[3] = {1, 1, 1};
  plan_costs(p, nullptr, 0, costs);
  EXPECT_EQ(costs[0] + costs[1] + costs[2], 0u);
}

// One step's choice in the situations the planner meets most, from a ship at rest on the bottom row.
struct ChoiceCase {
  const char* name;
  float x;
  int32_t goal_low, goal_high;  // low > high: no goal
  float shot_x;                 // < 0: no shot
  int32_t protection_steps;
  int expected;
};

TEST(AutopilotPlanner, ChoicesByTable) {
  const ChoiceCase kCases[] = {
      {"nothing near, mid field: stay", 160.0f, 1, 0, -1.0f, 0, kMoveStay},
      {"at the left edge: away from it", 30.0f, 1, 0, -1.0f, 0, kMoveRight},
      {"at the right edge: away from it", 290.0f, 1, 0, -1.0f, 0, kMoveLeft},
      {"goal to the left", 160.0f, 60, 70, -1.0f, 0, kMoveLeft},
      {"goal to the right", 160.0f, 230, 240, -1.0f, 0, kMoveRight},
      {"already in the goal", 160.0f, 150, 170, -1.0f, 0, kMoveStay},
      {"shot on the left half: step right", 160.0f, 1, 0, 147.0f, 0, kMoveRight},
      {"shot on the left half, goal to the left: the shot wins", 160.0f, 60, 70, 147.0f, 0, kMoveRight},
      {"shot while shielded: the goal wins", 160.0f, 60, 70, 147.0f, 64, kMoveLeft},
  };
  for (const ChoiceCase& c : kCases) {
    SCOPED_TRACE(c.name);
    PilotParams p = pilot_params_defaults();
    p.speed = 3;
    p.ship_y = 240;
    p.x = c.x;
    p.goal_low = c.goal_low;
    p.goal_high = c.goal_high;
    p.protection_steps = c.protection_steps;
    Obstacle shot{};
    shot.x = c.shot_x;
    shot.y = 236.0f;
    shot.dy = 4.0f;
    shot.width = 4;
    shot.height = 7;
    shot.margin = 3;
    shot.hit_weight = pilot::kShotHitWeight;
    shot.near_weight = pilot::kShotNearWeight;
    uint32_t costs[3];
    plan_costs(p, &shot, c.shot_x < 0.0f ? 0 : 1, costs);
    EXPECT_EQ(choose_move(costs, nullptr), c.expected);
  }
}

}  // namespace
}  // namespace szorbix
