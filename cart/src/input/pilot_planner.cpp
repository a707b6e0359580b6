/*
 * Plans the autopilot's horizontal flight each tick. flight_step refreshes per-slot velocity
 * estimates, fills a Plan with moving obstacles (enemy shots, homing-shot path pieces, guardian
 * bullets, diving aliens, unwanted drops) and with targets, then picks a goal window from a wanted
 * drop, the capsule flow or the best-scoring target. plan_costs runs a backward dynamic programme
 * over 64 steps on every ship offset, adding goal and edge cost to step-weighted obstacle overlap,
 * to cost staying, moving left and moving right. When homing shots are out, plan_move also
 * simulates three-part move patterns for up to 192 steps and lets only the longest-surviving first
 * moves count as safe. The chosen pattern, advanced one step, is kept in AutopilotState and tried
 * first on the next tick. While the ship is up, it fires on even ticks when its x lies inside some
 * target's window.
 */
#include "pilot_planner.h"

#include <algorithm>
#include <cmath>

#include "autopilot.h"
#include "controls.h"
#include "game_state.h"
#include "prefs.h"
#include "qvn.h"

namespace szorbix {
namespace pilot {
namespace {

// kCostCap bounds every cell in plan_costs and is also the cost choose_move gives an unsafe move;
// kBaseCap bounds base_cost alone, so goal and edge terms stay far below obstacle hits.
constexpr uint32_t kCostCap = 1u << 30;
constexpr uint32_t kBaseCap = 1u << 20;
constexpr int32_t kDiveHitWeight = 2048;
constexpr int32_t kAvoidHitWeight = 2048;
constexpr int kSeekerPathSteps = 63;
constexpr int kDiveBoxSteps = 22;
// Switch points tried for a pattern's second move. With n of 0 or 1 the second move is never used,
// because step 1 always takes m1.
constexpr int kPatternSwitches[] = {0, 8, 16, 24, 32, 48, 64, 96};

// A move sequence for survival tests: m1 on step 1, m2 on steps 2 through n, m3 on every step
// after that.
struct Pattern {
  uint8_t m1, m2, m3;
  uint16_t n;
};

// Targets beyond kMaxTargets are dropped without notice.
void add_target(Plan& plan, float x, float half_width, int32_t penalty) {
  if (plan.target_count < kMaxTargets) plan.targets[plan.target_count++] = PilotTarget{x, half_width, penalty};
}

int32_t span(const PilotParams& p) { return p.right_bound - p.left_bound; }

int32_t clamp_offset(const PilotParams& p, int32_t offset) { return std::clamp(offset, 0, span(p)); }

// The ship's offset from the left bound.
int32_t ship_offset(const PilotParams& p) {
  // Rounds p.x and clamps it, so a ship outside the bounds counts as sitting on the nearer bound.
  return clamp_offset(p, int32_t(std::lround(p.x)) - p.left_bound);
}

// Goal term: goal_weight per pixel outside [goal_low, goal_high], skipped when goal_low >
// goal_high (the default 1 > 0). Edge term: with edge_margin 32 and edge_weight 8, offset 10 lies
// 10 from the left bound and adds 8 * 22 = 176.
uint32_t base_cost(const PilotParams& p, int32_t offset) {
  const int32_t x = p.left_bound + offset;
  uint64_t cost = 0;
  if (p.goal_low <= p.goal_high) {
    const int32_t d = x < p.goal_low ? p.goal_low - x : (x > p.goal_high ? x - p.goal_high : 0);
    cost += uint64_t(p.goal_weight) * uint64_t(d);
  }
  const int32_t edge = std::min(offset, span(p) - offset);
  if (edge < p.edge_margin) cost += uint64_t(p.edge_weight) * uint64_t(p.edge_margin - edge);
  return uint32_t(std::min<uint64_t>(cost, kBaseCap));
}

// Where the mirrored ship shows: x mirrored about screen x 160, clamped to the bounds.
int32_t mirror_offset(const PilotParams& p, int32_t offset) {
  // Example with left_bound 28: offset 0 is screen x 28, which mirrors to 292, giving offset 264.
  return clamp_offset(p, (320 - (p.left_bound + offset)) - p.left_bound);
}

// Moves in whole speed steps and stops at the bounds rather than wrapping.
int32_t clamp_step(const PilotParams& p, int32_t offset, int move) {
  return clamp_offset(p, offset + move_delta(move) * p.speed);
}

int pattern_move(const Pattern& pattern, int step) {
  if (step == 1) return pattern.m1;
  return step <= pattern.n ? pattern.m2 : pattern.m3;
}

void seeker_ship_box(const PilotParams& p, int32_t offset, float out[4]) {
  const float x = float(p.left_bound + offset);
  out[0] = x + float(p.box_left);
  out[1] = float(p.ship_y + p.box_top);
  out[2] = x + float(p.box_right);
  out[3] = float(p.ship_y + p.box_bottom);
}

// Strict overlap of the seeker's hit box with a ship box given as left, top, right, bottom. Boxes
// that only touch at an edge do not hit.
bool seeker_hits(const Seeker& s, const float box[4]) {
  HitBox hb{};
  seeker_box(s, hb);
  return float(hb.screen_x) < box[2] && float(hb.screen_x + hb.width) > box[0] && float(hb.screen_y) < box[3] &&
         float(hb.screen_y + hb.height) > box[1];
}

// Steps the ship survives the homing shots along a pattern: 193 means no hit.
int survival_steps(const PilotParams& p, const Seeker* seekers, int count, const Pattern& pattern) {
  // Works on a copy, so every pattern tried starts from the same collected shots.
  Seeker shots[kSquadSeekers];
  std::copy(seekers, seekers + count, shots);
  int32_t offset = ship_offset(p);
  const float centre_y = float(p.ship_y + (p.box_top + p.box_bottom) / 2);
  // Each step the ship moves first and is tested against the shots where they stand, once past its
  // protection steps. Only then are the shots steered toward its new x and box centre, and a shot
  // whose steer returns false leaves the test.
  for (int step = 1; step <= kSurvivalSteps; ++step) {
    offset = clamp_step(p, offset, pattern_move(pattern, step));
    if (step > p.protection_steps) {
      float box[4];
      seeker_ship_box(p, offset, box);
      for (int i = 0; i < count; ++i) {
        if (shots[i].state == 1 && seeker_hits(shots[i], box)) return step;
      }
    }
    for (int i = 0; i < count; ++i) {
      if (shots[i].state == 1 && !seeker_move_steer(float(p.left_bound + offset), centre_y, shots[i])) {
        shots[i].state = 0;
      }
    }
  }
  return kSurvivalSteps + 1;
}

// The homing shots aimed at a player.
int collect_seekers(const GameState& game, Seeker* out) {
  int n = 0;
  for (const Seeker& s : game.squad.seekers) {
    // Keeps only flying shots (state 1) whose target is 0 or 1.
    if (s.state == 1 && s.target < 2) out[n++] = s;
  }
  return n;
}

// ---- Flight planner ----------------------------------------------------------------------------

void track_slots(AutopilotState& s, const Formation& f) {
  for (int i = 0; i < kFormationSlots; ++i) {
    const FormationSlot& slot = f.slots[i];
    SlotTracker& t = s.trackers[i];
    const bool alive = slot.state >= 2 && slot.state <= 5;
    const int dx = slot.x - t.x;
    const int dy = slot.y - t.y;
    const bool same = t.alive && alive && t.kind == slot.state && std::abs(dx) <= 8 && std::abs(dy) <= 8;
    t.dx = int8_t(same ? dx : 0);
    t.dy = int8_t(same ? dy : 0);
    t.x = slot.x;
    t.y = slot.y;
    t.kind = slot.state;
    t.alive = alive ? 1 : 0;
  }
}

// Sizes of the formation's shot kinds: aimed bullet, beast bolt, heavy bomb.
void shot_size(uint32_t kind, int16_t& w, int16_t& h) {
  // Any kind above 2 takes the heavy bomb size.
  static constexpr int16_t kSizes[3][2] = {{4, 7}, {8, 8}, {5, 25}};
  const uint32_t k = std::min<uint32_t>(kind, 2);
  w = kSizes[k][0];
  h = kSizes[k][1];
}

// Obstacles are added in a fixed order, and add_obstacle drops any beyond kMaxObstacles. So plain
// shots outrank seeker pieces, guardian bullets and divers, and the drops added later by
// choose_goal come last.
void add_threats(Plan& plan, const AutopilotState& s, const GameState& game) {
  const Formation& f = game.formation;
  for (const EnemyShot& shot : f.shots) {
    if (shot.state != 1) continue;
    Obstacle o{};
    o.x = shot.x;
    o.y = shot.y;
    o.dx = shot.dx;
    o.dy = shot.dy;
    shot_size(shot.kind, o.width, o.height);
    o.margin = 3;
    o.hit_weight = kShotHitWeight;
    o.near_weight = kShotNearWeight;
    add_obstacle(plan, o);
  }
  // Homing shots as straight pieces of their simulated path, one per step.
  const PlayerRecord& target = game.players[1];
  const float tx = float(ship_screen_x(target.ship));
  const float ty = float(ship_y() + 8);
  const int16_t piece_h = f.board_type == 3 ? 14 : 10;
  for (const Seeker& seeker : game.squad.seekers) {
    if (seeker.state != 1 || seeker.target >= 2) continue;
    Seeker path = seeker;
    for (int step = 1; step <= kSeekerPathSteps; ++step) {
      Obstacle o{};
      o.x = path.x;
      o.y = path.y;
      o.width = 16;
      o.height = piece_h;
      o.margin = 3;
      o.first_step = step;
      o.last_step = step;
      o.hit_weight = kShotHitWeight;
      o.near_weight = kShotNearWeight;
      add_obstacle(plan, o);
      if (!seeker_move_steer(tx, ty, path)) break;
    }
  }
  for (int i = 0; i < kGuardianBullets; ++i) {
    HitBox box{};
    int32_t dx = 0, dy = 0;
    if (!guardian_box(game.guardian, i, box, dx, dy)) continue;
    Obstacle o{};
    o.x = float(box.screen_x);
    o.y = float(box.screen_y);
    // The velocities are scaled by 1/65536 into the float units obstacles use.
    o.dx = fixed(dx);
    o.dy = fixed(dy);
    o.width = int16_t(box.width);
    o.height = int16_t(box.height);
    o.margin = 3;
    o.hit_weight = kShotHitWeight;
    o.near_weight = kShotNearWeight;
    add_obstacle(plan, o);
  }
  // Aliens on the move, while the formation attacks.
  if (!formation_busy(f)) return;
  for (int i = 0; i < kFormationSlots; ++i) {
    const uint8_t state = f.slots[i].state;
    if (state != 2 && state != 4 && state != 5) continue;
    const SlotTracker& t = s.trackers[i];
    for (int step = 1; step <= kDiveBoxSteps; ++step) {
      Obstacle o{};
      o.x = float(f.slots[i].x + t.dx * step);
      o.y = float(f.slots[i].y + t.dy * step);
      o.width = 16;
      o.height = 13;
      o.first_step = step;
      o.last_step = step;
      o.hit_weight = kDiveHitWeight;
      add_obstacle(plan, o);
    }
  }
}

constexpr float kGuardianAimHalfWidth = 24.0f;

// A wanderer counts as a target only while it is on the field, where the ship's shots can reach it: a
// beast or a squad member roaming above the top or beyond a side would hold the ship under it for good.
bool target_on_field(float centre_x, int32_t top, int32_t height) {
  // Centre x must lie in [16, 303], and the vertical extent must overlap rows 0 to 271.
  return centre_x >= 16.0f && centre_x <= 303.0f && top + height > 0 && top < 272;
}

void add_targets(Plan& plan, const AutopilotState& s, const GameState& game) {
  const float sy = float(plan.params.ship_y);
  const Formation& f = game.formation;
  for (int i = 0; i < kFormationSlots; ++i) {
    const FormationSlot& slot = f.slots[i];
    // Skips dead slots, slots above the top, and slots whose 13-pixel-high body reaches the ship
    // line.
    if (slot.state < 2 || slot.state > 5 || slot.y < 0 || float(slot.y + 13) >= sy) continue;
    // Lead is the vertical gap from the slot's centre divided by 4, times the slot's dx. Example:
    // y 100, ship_y 200, dx 2 gives (200 - 100 - 6.5) / 4 * 2 = 46.75 pixels.
    const float lead = s.trackers[i].dx * std::max(0.0f, (sy - float(slot.y) - 6.5f) / 4.0f);
    const bool mover = slot.state != 3;
    // Divers low on the screen come first.
    add_target(plan, float(slot.x) + 8.0f + lead, 8.0f, mover && slot.y >= 120 ? 0 : 48);
  }
  for (const FormationBeast& beast : f.beasts) {
    if (beast.live && float(beast.y) <= sy && target_on_field(float(beast.x) + 16.0f, beast.y, f.beast_height)) {
      add_target(plan, float(beast.x) + 16.0f, 16.0f, 0);
    }
  }
  for (const SquadMember& m : game.squad.members) {
    if (!m.live || float(m.y) > sy) continue;
    const float lead = float(m.dx) * std::max(0.0f, (sy - float(m.y)) / 4.0f);
    const bool straight = m.kind == SQUAD_STRAIGHT;
    const float half = straight ? 16.0f : 15.5f;
    if (!target_on_field(float(m.x) + half, m.y, straight ? 14 : 31)) continue;
    // A straight squad member's -320 penalty beats a zero-penalty target unless that target is
    // over 320 pixels nearer.
    add_target(plan, float(m.x) + half + lead, half, straight ? -320 : 0);
  }
  for (const CrossingShip& ship : game.crossing_targets.ships) {
    if (ship.live && float(ship.y) <= sy) add_target(plan, float(ship.x) + 16.0f, 16.0f, 48);
  }
  const CashSucker& sucker = game.cash_sucker;
  if (sucker_live(sucker) && float(sucker.y) <= sy) add_target(plan, float(sucker.x) + 26.5f, 26.5f, 0);
  const Guardian& guardian = game.guardian;
  // Aim at the guardian's middle: its 128-pixel box is empty art near the sides, where shots pass by.
  if (guardian_alive(guardian) && float(guardian.y) < sy) {
    add_target(plan, float(guardian.x) + 64.0f, kGuardianAimHalfWidth, 0);
  }
}

// Difficulty 0 to 3 gives 1.0, 1.5, 2.0 or 2.5; values outside are clamped.
float default_fall_speed(int32_t difficulty) { return 1.0f + 0.5f * float(std::clamp(difficulty, 0, 3)); }

// Chooses the goal window: a drop worth catching, else the falling capsule, else the best target.
void choose_goal(Plan& plan, const GameState& game) {
  PilotParams& p = plan.params;
  const float x = p.x;
  int best_value = 0;
  int best_steps = 0;
  for (const CapsuleSlot& c : game.drops.capsules) {
    if (!c.active) continue;
    const float cx = fixed(c.x);
    const float cy = fixed(c.y);
    const int value = drop_value(game, 1, c.type, c.value);
    // A drop rated negative becomes a falling obstacle to dodge instead of a goal.
    if (value < 0) {
      Obstacle o{};
      o.x = cx;
      o.y = cy;
      o.dy = c.vy != 0 ? fixed(c.vy) : default_fall_speed(game.difficulty);
      o.width = int16_t(c.box.width);
      o.height = int16_t(c.box.height);
      o.hit_weight = kAvoidHitWeight;
      add_obstacle(plan, o);
      continue;
    }
    if (value < 2) continue;
    const float fall = c.vy != 0 ? fixed(c.vy) : default_fall_speed(game.difficulty);
    if (fall <= 0.0f) continue;
    const float gap = float(p.ship_y + p.box_top) - cy - float(c.box.height);
    // Example: a gap of 30 at fall speed 1.5 gives 20 + 2 = 22 steps. A capsule already level with
    // the box top needs 1 step.
    const int steps = gap <= 0.0f ? 1 : int(gap / fall) + 2;
    if (steps > 62) continue;
    const float low = cx - 8.0f + 1.0f;
    const float high = cx + float(c.box.width) + 9.0f;
    const float distance = x < low ? low - x : (x > high ? x - high : 0.0f);
    // Only drops the ship can reach at its speed in time are kept. With speed 2 and 22 steps, the
    // window must be at most 44 pixels away.
    if (distance > float(p.speed * steps)) continue;
    // A higher value wins, and at equal value the sooner drop wins.
    if (value > best_value || (value == best_value && steps < best_steps)) {
      best_value = value;
      best_steps = steps;
      p.goal_low = int32_t(std::lround(low));
      p.goal_high = int32_t(std::lround(high));
    }
  }
  // A drop goal, once found, overrides both the capsule flow and the targets.
  if (best_value > 0) return;
  if (capsule_flow_active(game.capsule_flow)) {
    // Ticks until it reaches the ship's top; -1 once it would pass below the ship.
    const int32_t k = capsule_ticks_until(game.capsule_flow, p.ship_y + p.box_top, p.ship_y + p.box_bottom);
    const float cx = float(game.capsule_flow.x);
    if (k >= 0 && std::fabs(cx - x) <= float(p.speed * (k + 1))) {
      p.goal_low = int32_t(std::lround(cx - float(p.speed) / 2.0f));
      p.goal_high = int32_t(std::lround(cx + float(p.speed) / 2.0f));
      const float nearer = std::min(cx - float(p.left_bound), float(p.right_bound) - cx);
      // The edge margin shrinks to the capsule's distance from the nearer bound, so the edge term
      // does not push the ship away from it. Example: cx 40 with left_bound 28 gives margin 12.
      p.edge_margin = std::min(p.edge_margin, std::max(0, int32_t(nearer)));
      return;
    }
  }
  int best = -1;
  float best_score = 0.0f;
  for (int i = 0; i < plan.target_count; ++i) {
    // Score is the horizontal distance plus the target's penalty; the lowest score wins.
    const float score = std::fabs(plan.targets[i].x - x) + float(plan.targets[i].penalty);
    if (best < 0 || score < best_score) {
      best = i;
      best_score = score;
    }
  }
  if (best < 0) return;
  // The window is 2 pixels narrower than the target on each side, and never negative.
  const float half = std::max(0.0f, plan.targets[best].half_width - 2.0f);
  p.goal_low = int32_t(std::lround(plan.targets[best].x - half));
  p.goal_high = int32_t(std::lround(plan.targets[best].x + half));
}

// The move for this tick, safe against the homing shots where any move is.
int plan_move(AutopilotState& s, const Plan& plan, const GameState& game) {
  uint32_t costs[3];
  plan_costs(plan.params, plan.obstacles, plan.obstacle_count, costs);
  Seeker seekers[kSquadSeekers];
  const int count = collect_seekers(game, seekers);
  Pattern chosen[3];
  // Without a pattern search, each first move is followed by staying still.
  for (int m = 0; m < 3; ++m) chosen[m] = Pattern{uint8_t(m), kMoveStay, kMoveStay, 0};
  // With no homing shots, costs alone decide, and the stored pattern is dropped.
  if (count == 0) {
    const int move = choose_move(costs, nullptr);
    s.plan_valid = 0;
    return move;
  }
  int survival[3];
  for (int m = 0; m < 3; ++m) {
    survival[m] = 0;
    // The stored pattern is reused only when it starts with this move and still survives every
    // step.
    if (s.plan_valid && s.plan_moves[0] == m) {
      const Pattern kept{s.plan_moves[0], s.plan_moves[1], s.plan_moves[2], s.plan_switch};
      const int steps = survival_steps(plan.params, seekers, count, kept);
      if (steps > kSurvivalSteps) {
        survival[m] = steps;
        chosen[m] = kept;
        continue;
      }
    }
    // Searches up to 3 * 3 * 8 = 72 patterns per first move, stopping at the first that survives
    // all 192 steps.
    for (int m2 = 0; m2 < 3 && survival[m] <= kSurvivalSteps; ++m2) {
      for (int m3 = 0; m3 < 3 && survival[m] <= kSurvivalSteps; ++m3) {
        for (int n : kPatternSwitches) {
          const Pattern pattern{uint8_t(m), uint8_t(m2), uint8_t(m3), uint16_t(n)};
          const int steps = survival_steps(plan.params, seekers, count, pattern);
          if (steps > survival[m]) {
            survival[m] = steps;
            chosen[m] = pattern;
          }
          if (steps > kSurvivalSteps) break;
        }
      }
    }
  }
  const int best = std::max({survival[0], survival[1], survival[2]});
  // When no move survives every step, the moves that last longest still count as safe.
  const bool safe[3] = {survival[0] == best, survival[1] == best, survival[2] == best};
  const int move = choose_move(costs, safe);
  // Remembered for the next tick, one step on.
  Pattern next = chosen[move];
  // Advancing the pattern one step: for example {L, R, S, 8} becomes {R, R, S, 7}. With n below 2,
  // the third move comes next.
  if (next.n >= 2) {
    next.m1 = next.m2;
    --next.n;
  } else {
    next.m1 = next.m3;
  }
  s.plan_valid = 1;
  s.plan_moves[0] = next.m1;
  s.plan_moves[1] = next.m2;
  s.plan_moves[2] = next.m3;
  s.plan_switch = next.n;
  return move;
}

}  // namespace

void add_obstacle(Plan& plan, const Obstacle& o) {
  if (plan.obstacle_count < kMaxObstacles) plan.obstacles[plan.obstacle_count++] = o;
}

bool even_tick(const AutopilotState& s) { return (s.ticks & 1u) == 0; }

PilotParams ship_params(const GameState& game, const PlayerRecord& r) {
  PilotParams p = pilot_params_defaults();
  const ShipState& ship = r.ship;
  // Uses mirror_base instead of x while mirroring is on, and subtracts 120 from it.
  p.x = std::round((mirror_on(ship) ? ship.mirror_base : ship.x) - 120.0f);
  p.speed = r.loadout.speed;
  p.ship_y = ship_y();
  // Widens the box to cover 8 pixels above and below the hit line, never narrower than rows 1 to
  // 18.
  p.box_top = std::min(1, ship_hit_y() - ship_y() - 8);
  p.box_bottom = std::max(18, ship_hit_y() - ship_y() + 8);
  // The plan ignores obstacles for the steps the shield still covers.
  p.protection_steps = ship.shield_ticks - 1;
  p.mirror_ticks = ship.mirror_ticks;
  p.mirror_phase = ship.mirror_phase;
  (void)game;
  return p;
}

void flight_step(AutopilotState& s, const GameState& game, int32_t& dx, bool& fire) {
  track_slots(s, game.formation);
  // In the two-at-once mode the record used is always players[1].
  const PlayerRecord& r = game.players[game.players_mode == kTwoAtOnce ? 1 : game.current_player];
  // With the ship down, dx is left untouched and the autopilot fires on even ticks.
  if (!player_ship_up(r)) {
    fire = even_tick(s);
    return;
  }
  // The Plan holds 256 obstacles, so it is kept static and reset to empty on each call.
  static Plan plan;
  plan = Plan{};
  plan.params = ship_params(game, r);
  add_threats(plan, s, game);
  add_targets(plan, s, game);
  choose_goal(plan, game);
  const int move = plan_move(s, plan, game);
  dx = move_delta(move);
  // The planned move's delta is negated while drunk_ticks is positive.
  if (r.ship.drunk_ticks > 0) dx = -dx;
  const float x = plan.params.x;
  bool aimed = false;
  // Aimed when x lies inside any target's window, not only the goal's.
  for (int i = 0; i < plan.target_count; ++i) {
    aimed = aimed || std::fabs(plan.targets[i].x - x) <= plan.targets[i].half_width;
  }
  fire = aimed && even_tick(s);
}

}  // namespace pilot

using namespace pilot;

PilotParams pilot_params_defaults() {
  PilotParams p{};
  p.left_bound = 28;
  p.right_bound = 292;
  p.box_left = -10;
  p.box_top = 1;
  p.box_right = 8;
  p.box_bottom = 18;
  p.field_width = 320;
  p.flag = 1;
  p.goal_low = 1;
  p.goal_high = 0;
  p.goal_weight = 4;
  p.edge_margin = 32;
  p.edge_weight = 8;
  return p;
}

int move_delta(int move) { return move == kMoveLeft ? -1 : (move == kMoveRight ? 1 : 0); }

void plan_costs(const PilotParams& p, const Obstacle* obstacles, int count, uint32_t out[3]) {
  out[0] = out[1] = out[2] = 0;
  const int32_t width = span(p);
  // Checks that the span fits the 320-entry tables and that the speed is positive, else all costs
  // stay 0.
  if (width > 319 || width < 0 || p.speed <= 0) return;
  // Every offset is evaluated: the lattice the ship can reach only ever refers to itself.
  static uint32_t next[320];
  static uint32_t cost[320];
  static uint32_t occupancy[320];
  std::fill(next, next + width + 1, 0u);
  // Runs backward from step 64, so next[x] holds the cheapest cost from step t + 1 onward for a
  // ship at offset x.
  for (int t = kPlanSteps; t >= 1; --t) {
    std::fill(occupancy, occupancy + width + 1, 0u);
    for (int i = 0; i < count; ++i) {
      const Obstacle& o = obstacles[i];
      if ((o.first_step != 0 && t < o.first_step) || (o.last_step != 0 && t > o.last_step)) continue;
      // Step 1 uses the obstacle's current position.
      const float bx = o.x + float(t - 1) * o.dx;
      const float by = o.y + float(t - 1) * o.dy;
      if (!(by < float(p.ship_y + p.box_bottom) && by + float(o.height) > float(p.ship_y + p.box_top))) continue;
      // lo..hi are the offsets where the ship box overlaps the obstacle. Example: box -10..8,
      // left_bound 28, bx 100, width 4 gives lo 65 and hi 85, i.e. ship x 93 to 113.
      const int32_t lo = int32_t(std::floor(bx - float(p.box_right))) + 1 - p.left_bound;
      const int32_t hi = int32_t(std::ceil(bx + float(o.width) - float(p.box_left))) - 1 - p.left_bound;
      for (int32_t x = std::max(0, lo - o.margin); x <= std::min(width, hi + o.margin); ++x) {
        const bool hit = x >= lo && x <= hi;
        occupancy[x] += uint32_t(hit ? o.hit_weight : o.near_weight);
      }
    }
    // On mirrored steps only the goal and edge cost is taken where the mirrored ship shows;
    // obstacle overlap still uses x.
    const bool mirrored_step = p.mirror_ticks >= t && (t & 1) != (p.mirror_phase & 1);
    const bool counts = t > p.protection_steps;
    for (int32_t x = 0; x <= width; ++x) {
      uint64_t c = base_cost(p, mirrored_step ? mirror_offset(p, x) : x);
      // Earlier steps weigh more: step 1 counts 64 times, step 64 once.
      if (counts) c += uint64_t(65 - t) * occupancy[x];
      // The ship can next stay or shift by speed either way, clamped at the ends.
      const uint32_t ahead =
          std::min({next[x], next[std::max(0, x - p.speed)], next[std::min(width, x + p.speed)]});
      c += ahead;
      cost[x] = uint32_t(std::min<uint64_t>(c, kCostCap));
    }
    std::copy(cost, cost + width + 1, next);
  }
  // Each result is the total cost from step 1 at the offset that move leads to.
  const int32_t o = ship_offset(p);
  out[0] = next[o];
  out[1] = next[clamp_offset(p, o - p.speed)];
  out[2] = next[clamp_offset(p, o + p.speed)];
}

int choose_move(const uint32_t costs[3], const bool* safe) {
  uint32_t c[3];
  // Unsafe moves cost kCostCap. Ties go to staying, then to moving left; right must be strictly
  // cheapest.
  for (int m = 0; m < 3; ++m) c[m] = safe != nullptr && !safe[m] ? kCostCap : costs[m];
  int move = kMoveStay;
  if (c[1] < c[0]) move = kMoveLeft;
  if (c[2] < c[0] && c[2] < c[1]) move = kMoveRight;
  return move;
}

int drop_value(const GameState& game, int player, uint32_t type, uint32_t value) {
  // Only the low bit of player picks the record.
  const PlayerRecord& r = game.players[player & 1];
  const Loadout& l = r.loadout;
  switch (type) {
    case 1:
    case 10: return 1;
    case 2:
      if (value == 0) return -1;
      return l.weapon_kind < int32_t(value) && l.weapon_kind < 16 ? 3 : 0;
    case 3: return bullets_full(l) ? 0 : 3;
    case 4: return speed_full(l) ? 0 : 3;
    case 21: return l.autofire ? 0 : 3;
    case 23: return extra_damage_full(l) ? 0 : 3;
    case 5: return int32_t(value) > r.purse.multiplier ? 2 : 0;
    case 6: return has_all_parts(l, uint16_t(value)) ? 0 : 3;
    case 7: return armour_full(r.ship) ? 0 : 4;
    // Letters already held, by bit value of purse.extra_letters, rate 1; others, and values 8 and
    // up, rate 2.
    case 8: return value < 8 && (r.purse.extra_letters >> value & 1u) ? 1 : 2;
    case 9:
      if (value == 6) return -1;
      return value > 5 || (value < 8 && (r.purse.rank_marks >> value & 1u)) ? 1 : 2;
    case 11:
    case 16: return 4;
    case 12:
    case 13: return 2;
    // Below 5 lives it always rates 4; otherwise it rates 4 only while armour is not full.
    case 14: return r.purse.lives < 5 ? 4 : (armour_full(r.ship) ? 0 : 4);
    case 22:
    case 24: return 3;
    case 15:
    case 17:
    case 18:
    case 19:
    case 20: return -1;
    default: return 0;
  }
}

}  // namespace szorbix
