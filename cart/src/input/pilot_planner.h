// The autopilot's flight planner: the costs of each move over the steps ahead, the choice between them and
// the board flight built on them.
#pragma once

#include <cstdint>

namespace szorbix {

struct AutopilotState;
struct GameState;
struct PlayerRecord;

// The planner's view of the ship. Positions are screen x; the box is relative to (x, ship_y).
struct PilotParams {
  float x;
  int32_t speed;
  int32_t left_bound;
  int32_t right_bound;
  int32_t ship_y;
  int32_t box_left;
  int32_t box_top;
  int32_t box_right;
  int32_t box_bottom;
  int32_t protection_steps;
  int32_t mirror_ticks;
  uint8_t mirror_phase;
  int32_t field_width;
  uint8_t flag;
  int32_t goal_low;  // goal_low > goal_high: no goal
  int32_t goal_high;
  int32_t goal_weight;
  int32_t edge_margin;
  int32_t edge_weight;
};

struct Obstacle {
  float x, y, dx, dy;
  int16_t width, height;
  int16_t margin;
  int32_t first_step, last_step;  // 0: no limit
  int32_t hit_weight;
  int32_t near_weight;
};

struct PilotTarget {
  float x;
  float half_width;
  int32_t penalty;
};

inline constexpr int kMaxObstacles = 256;
inline constexpr int kMaxTargets = 48;
inline constexpr int kPlanSteps = 64;
inline constexpr int kSurvivalSteps = 192;

enum PilotMove : int { kMoveStay = 0, kMoveLeft = 1, kMoveRight = 2 };

// The planner, open to tests.
PilotParams pilot_params_defaults();
int move_delta(int move);
// Costs of staying, moving left and moving right over the next 64 steps.
void plan_costs(const PilotParams& params, const Obstacle* obstacles, int count, uint32_t out[3]);
// The cheapest move; with safe flags, unsafe moves only when no move is safe.
int choose_move(const uint32_t costs[3], const bool* safe);
// How many of a pickup type's capsules the ship wants: 0 none, up to 4; -1 avoided.
int drop_value(const GameState& game, int player, uint32_t type, uint32_t value);

// The screens the autopilot plays build their plans from these too.
namespace pilot {

inline constexpr int32_t kShotHitWeight = 16384;
inline constexpr int32_t kShotNearWeight = 128;

struct Plan {
  PilotParams params;
  Obstacle obstacles[kMaxObstacles];
  int obstacle_count;
  PilotTarget targets[kMaxTargets];
  int target_count;
};

void add_obstacle(Plan& plan, const Obstacle& o);
inline float fixed(int32_t v) { return float(v) / 65536.0f; }
bool even_tick(const AutopilotState& s);
PilotParams ship_params(const GameState& game, const PlayerRecord& r);
// The board flight: steers by the plan and fires when a target is under the ship.
void flight_step(AutopilotState& s, const GameState& game, int32_t& dx, bool& fire);

}  // namespace pilot
}  // namespace szorbix
