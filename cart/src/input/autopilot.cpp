#include "autopilot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "controls.h"
#include "game_state.h"
#include "prefs.h"
#include "qvn.h"

namespace szorbix {
namespace {

constexpr uint32_t kCostCap = 1u << 30;
constexpr uint32_t kBaseCap = 1u << 20;
constexpr int32_t kShotHitWeight = 16384;
constexpr int32_t kShotNearWeight = 128;
constexpr int32_t kDiveHitWeight = 2048;
constexpr int32_t kAvoidHitWeight = 2048;
constexpr int kSeekerPathSteps = 63;
constexpr int kDiveBoxSteps = 22;
constexpr int kPatternSwitches[] = {0, 8, 16, 24, 32, 48, 64, 96};
// Shop ranks by action: lower is bought first.
constexpr int kShopRank[] = {6, 6, 8, 1, 0, 7, 9, 5, 2, 10, 3, 4};

bool g_edition_flag = false;
bool g_hidden_flag = false;

struct Pattern {
  uint8_t m1, m2, m3;
  uint16_t n;
};

struct Plan {
  PilotParams params;
  Obstacle obstacles[kMaxObstacles];
  int obstacle_count;
  PilotTarget targets[kMaxTargets];
  int target_count;
};

void add_obstacle(Plan& plan, const Obstacle& o) {
  if (plan.obstacle_count < kMaxObstacles) plan.obstacles[plan.obstacle_count++] = o;
}

void add_target(Plan& plan, float x, float half_width, int32_t penalty) {
  if (plan.target_count < kMaxTargets) plan.targets[plan.target_count++] = PilotTarget{x, half_width, penalty};
}

float fixed(int32_t v) { return float(v) / 65536.0f; }

bool even_tick(const AutopilotState& s) { return (s.ticks & 1u) == 0; }

int32_t span(const PilotParams& p) { return p.right_bound - p.left_bound; }

int32_t clamp_offset(const PilotParams& p, int32_t offset) { return std::clamp(offset, 0, span(p)); }

// The ship's offset from the left bound.
int32_t ship_offset(const PilotParams& p) {
  return clamp_offset(p, int32_t(std::lround(p.x)) - p.left_bound);
}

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
  return clamp_offset(p, (320 - (p.left_bound + offset)) - p.left_bound);
}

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

bool seeker_hits(const Seeker& s, const float box[4]) {
  HitBox hb{};
  seeker_box(s, hb);
  return float(hb.screen_x) < box[2] && float(hb.screen_x + hb.width) > box[0] && float(hb.screen_y) < box[3] &&
         float(hb.screen_y + hb.height) > box[1];
}

// Steps the ship survives the homing shots along a pattern: 193 means no hit.
int survival_steps(const PilotParams& p, const Seeker* seekers, int count, const Pattern& pattern) {
  Seeker shots[kSquadSeekers];
  std::copy(seekers, seekers + count, shots);
  int32_t offset = ship_offset(p);
  const float centre_y = float(p.ship_y + (p.box_top + p.box_bottom) / 2);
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
    if (s.state == 1 && s.target < 2) out[n++] = s;
  }
  return n;
}

// ---- Frame output ------------------------------------------------------------------------------

struct Move {
  int32_t dx;
  int32_t dy;
  bool fire;
};

// One player's half of the frame, horizontal first as the sampled input has it.
void write_half(const Move& m, int32_t& dx, int32_t& dy, uint8_t& left, uint8_t& right, uint8_t& fire_held,
                uint8_t& fire_pressed) {
  dx = m.dx;
  dy = m.dx != 0 ? 0 : m.dy;
  left = m.dx < 0 ? 1 : 0;
  right = m.dx > 0 ? 1 : 0;
  fire_held = m.fire ? 1 : 0;
  fire_pressed = 0;
}

// Two at once it flies player two's half; a turn-taking pair share player one's controls.
void write_move(const GameState& game, InputFrame& f, const Move& m) {
  if (game.players_mode == kTwoAtOnce) {
    write_half(m, f.p2_dx, f.p2_dy, f.p2_left, f.p2_right, f.p2_fire_held, f.p2_fire_pressed);
  } else {
    write_half(m, f.p1_dx, f.p1_dy, f.p1_left, f.p1_right, f.p1_fire_held, f.p1_fire_pressed);
  }
}

// The station's card memory: reveal counter, stamps and faces.
void forget_cards(AutopilotState& s) {
  s.reveal_counter = 0;
  std::fill(std::begin(s.reveal_stamps), std::end(s.reveal_stamps), 0);
  std::fill(std::begin(s.faces), std::end(s.faces), 0);
}

void clear_memories(AutopilotState& s) {
  s.plan_valid = 0;
  s.in_shop = 0;
  s.shop_tried = 0;
  s.pending_shop_entry = -1;
  s.pending_credits = 0;
  s.in_station = 0;
  forget_cards(s);
  std::fill(std::begin(s.face_up), std::end(s.face_up), 0);
  std::fill(std::begin(s.trackers), std::end(s.trackers), SlotTracker{});
}

// ---- Shop --------------------------------------------------------------------------------------

bool weapon_worth_buying(const ShopState& shop, const PlayerRecord& r, const ShopItem& item) {
  for (int i = 0; i < shop_exit_index(shop); ++i) {
    const ShopItem* owned = shop_item(shop, i);
    if (owned == nullptr || (owned->action != kShopWeapon && owned->action != kShopWeaponSuper)) continue;
    if (has_weapon(r.loadout, uint16_t(owned->value)) && owned->price >= item.price) return false;
  }
  return true;
}

bool armour_wanted(const ShopState& shop, const PlayerRecord& r) { return !shop.no_armour && !armour_full(r.ship); }

bool shop_candidate(const ShopState& shop, const PlayerRecord& r, const ShopItem& item) {
  switch (item.action) {
    case kShopExtraLife: return r.purse.lives < 5 || armour_wanted(shop, r);
    case kShopArmour: return armour_wanted(shop, r);
    case kShopRankMarker: return !(rank_marks_complete(r.purse) && r.purse.rank > 3);
    case kShopAutoFire: return r.loadout.autofire == 0;
    case kShopSpeed: return !speed_full(r.loadout);
    case kShopBullet: return !bullets_full(r.loadout);
    case kShopExtraDamage: return !extra_damage_full(r.loadout);
    case kShopWeapon:
    case kShopWeaponSuper: return weapon_worth_buying(shop, r, item);
    case kShopMultiplierTime:
    case kShopGameSecret: return true;
    default: return false;
  }
}

int shop_rank(int32_t action) { return action >= 0 && action < 12 ? kShopRank[action] : 10; }

// The entry the autopilot heads for: the best-ranked affordable candidate, else the exit.
int32_t shop_choice(const AutopilotState& s, const ShopState& shop, const PlayerRecord& r) {
  const int32_t exit = shop_exit_index(shop);
  int32_t choice = exit;
  int best_rank = 1 << 30;
  uint32_t best_price = 0;
  for (int32_t i = 0; i < exit; ++i) {
    const ShopItem* item = shop_item(shop, i);
    if (item == nullptr || i >= 32 || (s.shop_tried >> i & 1u) || !has_credits(r.purse, item->price)) continue;
    if (!shop_candidate(shop, r, *item)) continue;
    const int rank = shop_rank(item->action);
    if (rank < best_rank || (rank == best_rank && item->price > best_price)) {
      choice = i;
      best_rank = rank;
      best_price = item->price;
    }
  }
  return choice;
}

void shop_step(AutopilotState& s, const GameState& game, int32_t& dy, bool& fire) {
  const bool second = game.current_player == 1;
  if (!second) {
    fire = even_tick(s);
    return;
  }
  if (game.secrets.state != 0 || game.shop.life_waiting) {
    fire = even_tick(s);
    return;
  }
  const ShopState& shop = game.shop;
  if (!shop_ready(shop)) return;
  const PlayerRecord& r = game.players[1];
  if (s.pending_shop_entry >= 0) {
    if (r.purse.credits == s.pending_credits && s.pending_shop_entry < 32) s.shop_tried |= 1u << s.pending_shop_entry;
    s.pending_shop_entry = -1;
  }
  const int32_t choice = shop_choice(s, shop, r);
  const int32_t entries = shop_exit_index(shop) + 1;
  if (shop.cursor != choice) {
    const int32_t down_steps = ((choice - shop.cursor) % entries + entries) % entries;
    dy = down_steps < entries - down_steps ? 1 : -1;
    return;
  }
  fire = true;
  if (choice == shop_exit_index(shop)) return;
  const ShopItem* item = shop_item(shop, choice);
  if (item != nullptr && (item->action == kShopMultiplierTime || item->action == kShopGameSecret)) {
    s.shop_tried |= 1u << choice;
  } else {
    s.pending_shop_entry = choice;
    s.pending_credits = r.purse.credits;
  }
}

// ---- Memory station ----------------------------------------------------------------------------

constexpr int kRememberedReveals = 6;
constexpr int kNoCandidate = 99;

// The face of the open card, or -1 when none is open.
int open_face(const MemoryStation& station) {
  for (const MemoryCard& c : station.cards) {
    if (c.face_up && !c.removed) return c.face;
  }
  return -1;
}

bool card_moving(const MemoryStation& station) {
  for (const MemoryCard& c : station.cards) {
    if (c.turning) return true;
  }
  return false;
}

int cell_class(const AutopilotState& s, const MemoryStation& station, int cell, int open) {
  const bool remembered = s.reveal_stamps[cell] != 0 && s.reveal_counter - s.reveal_stamps[cell] <= kRememberedReveals;
  if (!remembered) return 3;
  const int face = s.faces[cell];
  if (face == 27) return 5;
  if (open >= 0) return face == open ? 0 : 4;
  if (face == 28 || face == 29) return 2;
  if (face > 29) return kNoCandidate;
  for (int other = 0; other < kMemoryCells; ++other) {
    const MemoryCard& c = station.cards[other];
    if (other == cell || c.removed || c.face_up) continue;
    const bool known = s.reveal_stamps[other] != 0 && s.reveal_counter - s.reveal_stamps[other] <= kRememberedReveals;
    if (known && s.faces[other] == face) return 1;
  }
  return kNoCandidate;
}

// The cell to turn next: the lowest class, then the nearest to the cursor, then the lowest cell.
int memory_pick_cell(const AutopilotState& s, const MemoryStation& station) {
  const int open = open_face(station);
  const int cursor_row = station.cursor / kStationColumns;
  const int cursor_col = station.cursor % kStationColumns;
  int best = -1, best_class = kNoCandidate, best_distance = 0;
  for (int cell = 0; cell < kMemoryCells; ++cell) {
    const MemoryCard& c = station.cards[cell];
    if (c.removed || c.face_up) continue;
    const int cls = cell_class(s, station, cell, open);
    if (cls == kNoCandidate) continue;
    const int distance = std::abs(cell / kStationColumns - cursor_row) + std::abs(cell % kStationColumns - cursor_col);
    if (best < 0 || cls < best_class || (cls == best_class && distance < best_distance)) {
      best = cell;
      best_class = cls;
      best_distance = distance;
    }
  }
  return best;
}

void station_step(AutopilotState& s, const GameState& game, int32_t& dx, int32_t& dy, bool& fire) {
  if (game.current_player != 1) {
    fire = even_tick(s);
    return;
  }
  const MemoryStation& station = game.memory_station;
  if (!s.in_station) {
    forget_cards(s);
    s.in_station = 1;
  }
  for (int cell = 0; cell < kMemoryCells; ++cell) {
    const MemoryCard& c = station.cards[cell];
    if (c.face_up && !s.face_up[cell]) {
      s.reveal_stamps[cell] = ++s.reveal_counter;
      s.faces[cell] = c.face;
    }
    s.face_up[cell] = c.face_up;
  }
  if (memory_station_in_instructions(station)) {
    fire = even_tick(s);
    return;
  }
  if (!memory_station_playing(station) || card_moving(station)) return;
  const int cell = memory_pick_cell(s, station);
  if (cell < 0) return;
  const int col_step = cell % kStationColumns - station.cursor % kStationColumns;
  const int row_step = cell / kStationColumns - station.cursor / kStationColumns;
  dx = col_step < 0 ? -1 : (col_step > 0 ? 1 : 0);
  dy = dx != 0 ? 0 : (row_step < 0 ? -1 : (row_step > 0 ? 1 : 0));
  fire = cell == station.cursor;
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

PilotParams ship_params(const GameState& game, const PlayerRecord& r) {
  PilotParams p = pilot_params_defaults();
  const ShipState& ship = r.ship;
  p.x = std::round((mirror_on(ship) ? ship.mirror_base : ship.x) - 120.0f);
  p.speed = r.loadout.speed;
  p.ship_y = ship_y();
  p.box_top = std::min(1, ship_hit_y() - ship_y() - 8);
  p.box_bottom = std::max(18, ship_hit_y() - ship_y() + 8);
  p.protection_steps = ship.shield_ticks - 1;
  p.mirror_ticks = ship.mirror_ticks;
  p.mirror_phase = ship.mirror_phase;
  (void)game;
  return p;
}

// Sizes of the formation's shot kinds: aimed bullet, beast bolt, heavy bomb.
void shot_size(uint32_t kind, int16_t& w, int16_t& h) {
  static constexpr int16_t kSizes[3][2] = {{4, 7}, {8, 8}, {5, 25}};
  const uint32_t k = std::min<uint32_t>(kind, 2);
  w = kSizes[k][0];
  h = kSizes[k][1];
}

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
  return centre_x >= 16.0f && centre_x <= 303.0f && top + height > 0 && top < 272;
}

void add_targets(Plan& plan, const AutopilotState& s, const GameState& game) {
  const float sy = float(plan.params.ship_y);
  const Formation& f = game.formation;
  for (int i = 0; i < kFormationSlots; ++i) {
    const FormationSlot& slot = f.slots[i];
    if (slot.state < 2 || slot.state > 5 || slot.y < 0 || float(slot.y + 13) >= sy) continue;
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
    const int steps = gap <= 0.0f ? 1 : int(gap / fall) + 2;
    if (steps > 62) continue;
    const float low = cx - 8.0f + 1.0f;
    const float high = cx + float(c.box.width) + 9.0f;
    const float distance = x < low ? low - x : (x > high ? x - high : 0.0f);
    if (distance > float(p.speed * steps)) continue;
    if (value > best_value || (value == best_value && steps < best_steps)) {
      best_value = value;
      best_steps = steps;
      p.goal_low = int32_t(std::lround(low));
      p.goal_high = int32_t(std::lround(high));
    }
  }
  if (best_value > 0) return;
  if (capsule_flow_active(game.capsule_flow)) {
    // Ticks until it reaches the ship's top; -1 once it would pass below the ship.
    const int32_t k = capsule_ticks_until(game.capsule_flow, p.ship_y + p.box_top, p.ship_y + p.box_bottom);
    const float cx = float(game.capsule_flow.x);
    if (k >= 0 && std::fabs(cx - x) <= float(p.speed * (k + 1))) {
      p.goal_low = int32_t(std::lround(cx - float(p.speed) / 2.0f));
      p.goal_high = int32_t(std::lround(cx + float(p.speed) / 2.0f));
      const float nearer = std::min(cx - float(p.left_bound), float(p.right_bound) - cx);
      p.edge_margin = std::min(p.edge_margin, std::max(0, int32_t(nearer)));
      return;
    }
  }
  int best = -1;
  float best_score = 0.0f;
  for (int i = 0; i < plan.target_count; ++i) {
    const float score = std::fabs(plan.targets[i].x - x) + float(plan.targets[i].penalty);
    if (best < 0 || score < best_score) {
      best = i;
      best_score = score;
    }
  }
  if (best < 0) return;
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
  for (int m = 0; m < 3; ++m) chosen[m] = Pattern{uint8_t(m), kMoveStay, kMoveStay, 0};
  if (count == 0) {
    const int move = choose_move(costs, nullptr);
    s.plan_valid = 0;
    return move;
  }
  int survival[3];
  for (int m = 0; m < 3; ++m) {
    survival[m] = 0;
    if (s.plan_valid && s.plan_moves[0] == m) {
      const Pattern kept{s.plan_moves[0], s.plan_moves[1], s.plan_moves[2], s.plan_switch};
      const int steps = survival_steps(plan.params, seekers, count, kept);
      if (steps > kSurvivalSteps) {
        survival[m] = steps;
        chosen[m] = kept;
        continue;
      }
    }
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
  const bool safe[3] = {survival[0] == best, survival[1] == best, survival[2] == best};
  const int move = choose_move(costs, safe);
  // Remembered for the next tick, one step on.
  Pattern next = chosen[move];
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

// ---- Meteor storm ------------------------------------------------------------------------------

constexpr float kMeteorDrawShift = 50.0f;

void storm_step(AutopilotState& s, const GameState& game, int32_t& dx, bool& fire) {
  fire = even_tick(s);
  const PlayerRecord& r = game.players[game.players_mode == kTwoAtOnce ? 1 : game.current_player];
  const MeteorStorm& storm = game.meteor_storm;
  if (!player_ship_up(r) || !storm.running) return;
  static Plan plan;
  plan = Plan{};
  PilotParams& p = plan.params;
  p = ship_params(game, r);
  p.box_left = -8;
  p.box_top = std::min(5, ship_hit_y() - ship_y() - 8);
  p.box_right = 8;
  p.box_bottom = std::max(14, ship_hit_y() - ship_y() + 8);
  const float scroll = fixed(storm.fall_speed + storm.boost);
  const Meteor* lowest = nullptr;
  const Meteor* lowest_special = nullptr;
  for (const Meteor& m : storm.meteors) {
    if (!m.active) continue;
    const MeteorLook& look = meteor_look(m.look);
    const float x = fixed(m.x);
    const float y = fixed(m.y) - kMeteorDrawShift;
    if (m.meteor_kind == 0) {
      Obstacle o{};
      o.x = x;
      o.y = y;
      o.dx = fixed(m.vx);
      o.dy = fixed(m.vy) + scroll;
      o.width = look.width;
      o.height = look.height;
      o.margin = 3;
      o.hit_weight = kShotHitWeight;
      o.near_weight = kShotNearWeight;
      add_obstacle(plan, o);
      continue;
    }
    if (y > float(p.ship_y)) continue;
    if (lowest == nullptr || m.y > lowest->y) lowest = &m;
    if ((m.meteor_kind == 4 || m.meteor_kind == 5) && (lowest_special == nullptr || m.y > lowest_special->y)) {
      lowest_special = &m;
    }
  }
  const auto window = [](PilotParams& params, const Meteor& m) {
    params.goal_low = int32_t(std::lround(fixed(m.x) - 7.0f));
    params.goal_high = int32_t(std::lround(fixed(m.x) + float(meteor_look(m.look).width) + 7.0f));
  };
  if (lowest != nullptr) window(p, *lowest);
  uint32_t costs[3];
  plan_costs(p, plan.obstacles, plan.obstacle_count, costs);
  bool preferred[3] = {true, true, true};
  if (lowest_special != nullptr) {
    // The coin meteors come first: the moves that head for the lowest of them best.
    PilotParams chase = p;
    window(chase, *lowest_special);
    uint32_t chase_costs[3];
    plan_costs(chase, nullptr, 0, chase_costs);
    const uint32_t least = std::min({chase_costs[0], chase_costs[1], chase_costs[2]});
    for (int m = 0; m < 3; ++m) preferred[m] = chase_costs[m] == least;
  }
  dx = move_delta(choose_move(costs, preferred));
  if (r.ship.drunk_ticks > 0) dx = -dx;
}

void flight_step(AutopilotState& s, const GameState& game, int32_t& dx, bool& fire) {
  track_slots(s, game.formation);
  const PlayerRecord& r = game.players[game.players_mode == kTwoAtOnce ? 1 : game.current_player];
  if (!player_ship_up(r)) {
    fire = even_tick(s);
    return;
  }
  static Plan plan;
  plan = Plan{};
  plan.params = ship_params(game, r);
  add_threats(plan, s, game);
  add_targets(plan, s, game);
  choose_goal(plan, game);
  const int move = plan_move(s, plan, game);
  dx = move_delta(move);
  if (r.ship.drunk_ticks > 0) dx = -dx;
  const float x = plan.params.x;
  bool aimed = false;
  for (int i = 0; i < plan.target_count; ++i) {
    aimed = aimed || std::fabs(plan.targets[i].x - x) <= plan.targets[i].half_width;
  }
  fire = aimed && even_tick(s);
}

}  // namespace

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
  if (width > 319 || width < 0 || p.speed <= 0) return;
  // Every offset is evaluated: the lattice the ship can reach only ever refers to itself.
  static uint32_t next[320];
  static uint32_t cost[320];
  static uint32_t occupancy[320];
  std::fill(next, next + width + 1, 0u);
  for (int t = kPlanSteps; t >= 1; --t) {
    std::fill(occupancy, occupancy + width + 1, 0u);
    for (int i = 0; i < count; ++i) {
      const Obstacle& o = obstacles[i];
      if ((o.first_step != 0 && t < o.first_step) || (o.last_step != 0 && t > o.last_step)) continue;
      const float bx = o.x + float(t - 1) * o.dx;
      const float by = o.y + float(t - 1) * o.dy;
      if (!(by < float(p.ship_y + p.box_bottom) && by + float(o.height) > float(p.ship_y + p.box_top))) continue;
      const int32_t lo = int32_t(std::floor(bx - float(p.box_right))) + 1 - p.left_bound;
      const int32_t hi = int32_t(std::ceil(bx + float(o.width) - float(p.box_left))) - 1 - p.left_bound;
      for (int32_t x = std::max(0, lo - o.margin); x <= std::min(width, hi + o.margin); ++x) {
        const bool hit = x >= lo && x <= hi;
        occupancy[x] += uint32_t(hit ? o.hit_weight : o.near_weight);
      }
    }
    const bool mirrored_step = p.mirror_ticks >= t && (t & 1) != (p.mirror_phase & 1);
    const bool counts = t > p.protection_steps;
    for (int32_t x = 0; x <= width; ++x) {
      uint64_t c = base_cost(p, mirrored_step ? mirror_offset(p, x) : x);
      if (counts) c += uint64_t(65 - t) * occupancy[x];
      const uint32_t ahead =
          std::min({next[x], next[std::max(0, x - p.speed)], next[std::min(width, x + p.speed)]});
      c += ahead;
      cost[x] = uint32_t(std::min<uint64_t>(c, kCostCap));
    }
    std::copy(cost, cost + width + 1, next);
  }
  const int32_t o = ship_offset(p);
  out[0] = next[o];
  out[1] = next[clamp_offset(p, o - p.speed)];
  out[2] = next[clamp_offset(p, o + p.speed)];
}

int choose_move(const uint32_t costs[3], const bool* safe) {
  uint32_t c[3];
  for (int m = 0; m < 3; ++m) c[m] = safe != nullptr && !safe[m] ? kCostCap : costs[m];
  int move = kMoveStay;
  if (c[1] < c[0]) move = kMoveLeft;
  if (c[2] < c[0] && c[2] < c[1]) move = kMoveRight;
  return move;
}

int drop_value(const GameState& game, int player, uint32_t type, uint32_t value) {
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
    case 8: return value < 8 && (r.purse.extra_letters >> value & 1u) ? 1 : 2;
    case 9:
      if (value == 6) return -1;
      return value > 5 || (value < 8 && (r.purse.rank_marks >> value & 1u)) ? 1 : 2;
    case 11:
    case 16: return 4;
    case 12:
    case 13: return 2;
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

void autopilot_reset(AutopilotState* state) {
  *state = AutopilotState{};
  state->pending_shop_entry = -1;
}

void toggle_autopilot(AutopilotState* state, GameState* game) {
  const bool allowed = qvn_sys_is_workstation() || (g_hidden_flag && g_edition_flag) ||
                       (g_edition_flag && game->top_mode == MODE_GAME && game->players_mode == kTwoAtOnce);
  const uint8_t was = state->active;
  if (allowed && ctrl_held() && qvn_key_pressed(QVN_KEY_I)) {
    autopilot_reset(state);
    state->active = was ? 0 : 1;
  } else if (!allowed && was) {
    autopilot_reset(state);
  }
  if (state->active != was) {
    std::printf("[szorbix] PLAYER 2 AUTOPILOT %s.\n", state->active ? "ON" : "OFF");
    std::fflush(stdout);
  }
}

// Two players on the board at once read their own controls, unless the autopilot flies player two.
bool autopilot_separate_input(const AutopilotState* state, int32_t players_mode) {
  return players_mode == kTwoAtOnce && !state->active;
}

void autopilot_tick(AutopilotState* state, GameState* game, InputFrame* frame) {
  AutopilotState& s = *state;
  if (!s.active || game->players_mode == kOnePlayer || game->paused) return;
  ++s.ticks;
  const bool two_at_once = game->players_mode == kTwoAtOnce;
  if (game->top_mode != MODE_GAME || (!two_at_once && game->current_player == 0)) {
    clear_memories(s);
    return;
  }
  int32_t dx = 0;
  int32_t dy = 0;
  bool fire = false;
  const int32_t phase = game->phase;
  if (phase != PHASE_SHOP) s.in_shop = 0;
  if (phase != PHASE_MEMORY_STATION) s.in_station = 0;
  switch (phase) {
    case PHASE_SHOP:
      if (!s.in_shop && game->current_player == 1) {
        s.shop_tried = 0;
        s.pending_shop_entry = -1;
        s.pending_credits = 0;
      }
      s.in_shop = game->current_player == 1 ? 1 : 0;
      shop_step(s, *game, dy, fire);
      break;
    case PHASE_GET_READY:
    case PHASE_PLAYING:
    case PHASE_DYING:
    case PHASE_BOARD_CLEAR:
      flight_step(s, *game, dx, fire);
      break;
    case PHASE_METEOR_STORM:
      storm_step(s, *game, dx, fire);
      break;
    case PHASE_MEMORY_STATION:
      station_step(s, *game, dx, dy, fire);
      break;
    default:
      // Every other screen: fire every second tick.
      fire = even_tick(s);
      break;
  }
  write_move(*game, *frame, Move{dx, dy, fire});
  // In the shop and the station with two at once, player one's half follows player two's.
  if (two_at_once && game->current_player == 1 && (phase == PHASE_SHOP || phase == PHASE_MEMORY_STATION)) {
    input_from_player_two(frame, frame, true);
  }
}

void print_autopilot_help() {
  if (!qvn_sys_is_workstation()) return;
  std::printf(
      "[szorbix] Ctrl+I toggles PLAYER 2 AUTOPILOT (workstation: always).\n"
      "          It flies either two-player mode and owns player two's\n"
      "          shops and sub-games when Orvald makes that seat current.\n"
      "          Under RESTORATION it is also a GAME SECRET: Ctrl+I in a\n"
      "          2 PLAYERS AT ONCE game flies player two on every player.\n");
}

void set_autopilot_edition_flag(bool flag) { g_edition_flag = flag; }
void set_autopilot_hidden_flag(bool flag) { g_hidden_flag = flag; }

}  // namespace szorbix
