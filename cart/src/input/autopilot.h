// The player-two autopilot: flies player two's ship, shops for it and plays its bonus stages.
#pragma once

#include <cstdint>

#include "formation.h"
#include "player_input.h"

namespace szorbix {

struct GameState;

struct SlotTracker {
  int16_t x;
  int16_t y;
  int8_t dx;
  int8_t dy;
  uint8_t kind;
  uint8_t alive;
};

inline constexpr int kMemoryCells = 25;

struct AutopilotState {
  uint8_t active;  // the on flag
  uint64_t ticks;
  uint8_t plan_valid;
  uint8_t plan_moves[3];
  uint16_t plan_switch;
  uint8_t in_shop;
  uint32_t shop_tried;
  int32_t pending_shop_entry;
  uint32_t pending_credits;
  uint8_t in_station;
  int32_t reveal_counter;
  int32_t reveal_stamps[kMemoryCells];
  uint8_t faces[kMemoryCells];
  uint8_t face_up[kMemoryCells];
  SlotTracker trackers[kFormationSlots];
};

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

void autopilot_reset(AutopilotState* state);
void toggle_autopilot(AutopilotState* state, GameState* game);
bool autopilot_separate_input(const AutopilotState* state, int32_t players_mode);
void autopilot_tick(AutopilotState* state, GameState* game, InputFrame* frame);
void print_autopilot_help();
void set_autopilot_edition_flag(bool flag);
// The hidden mode that the hiscore name 58K2 unlocks, recomputed with the hiscores.
void set_autopilot_hidden_flag(bool flag);

// The planner, open to tests.
PilotParams pilot_params_defaults();
int move_delta(int move);
// Costs of staying, moving left and moving right over the next 64 steps.
void plan_costs(const PilotParams& params, const Obstacle* obstacles, int count, uint32_t out[3]);
// The cheapest move; with safe flags, unsafe moves only when no move is safe.
int choose_move(const uint32_t costs[3], const bool* safe);
// How many of a pickup type's capsules the ship wants: 0 none, up to 4; -1 avoided.
int drop_value(const GameState& game, int player, uint32_t type, uint32_t value);

}  // namespace szorbix
