#include "autopilot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "controls.h"
#include "pilot_planner.h"
#include "game_state.h"
#include "prefs.h"
#include "qvn.h"

namespace szorbix {

using namespace pilot;

namespace {

// Shop ranks by action: lower is bought first.
constexpr int kShopRank[] = {6, 6, 8, 1, 0, 7, 9, 5, 2, 10, 3, 4};

// Set only through set_autopilot_edition_flag and set_autopilot_hidden_flag, and read only by
// toggle_autopilot.
bool g_edition_flag = false;
bool g_hidden_flag = false;

// ---- Frame output ------------------------------------------------------------------------------

struct Move {
  // One tick's result from a step; shop_step and station_step only ever set -1, 0 or +1 here,
  // while storm_step's dx comes from move_delta.
  int32_t dx;
  int32_t dy;
  bool fire;
};

// One player's half of the frame, horizontal first as the sampled input has it.
void write_half(const Move& m, int32_t& dx, int32_t& dy, uint8_t& left, uint8_t& right, uint8_t& fire_held,
                uint8_t& fire_pressed, uint8_t& moves_pressed) {
  dx = m.dx;
  // A move with both axes set becomes purely horizontal: dy is dropped whenever dx is non-zero, so
  // a move of (1, 1) writes dx 1 and dy 0.
  dy = m.dx != 0 ? 0 : m.dy;
  left = m.dx < 0 ? 1 : 0;
  right = m.dx > 0 ? 1 : 0;
  fire_held = m.fire ? 1 : 0;
  // Only held fire is written; the fire-press and move-press flags stay clear, so nothing that
  // waits for a fresh press ever sees one from the autopilot.
  fire_pressed = 0;
  moves_pressed = 0;
}

// Two at once it flies player two's half; a turn-taking pair share player one's controls.
void write_move(const GameState& game, InputFrame& f, const Move& m) {
  if (game.players_mode == kTwoAtOnce) {
    write_half(m, f.p2_dx, f.p2_dy, f.p2_left, f.p2_right, f.p2_fire_held, f.p2_fire_pressed, f.p2_moves_pressed);
  } else {
    write_half(m, f.p1_dx, f.p1_dy, f.p1_left, f.p1_right, f.p1_fire_held, f.p1_fire_pressed, f.p1_moves_pressed);
  }
}

// The station's card memory: reveal counter, stamps and faces.
void forget_cards(AutopilotState& s) {
  // Zeroed stamps make every cell count as never seen, because cell_class treats a stamp of 0 as
  // not remembered.
  s.reveal_counter = 0;
  std::fill(std::begin(s.reveal_stamps), std::end(s.reveal_stamps), 0);
  std::fill(std::begin(s.faces), std::end(s.faces), 0);
}

// pending_shop_entry goes to -1 and not 0, because 0 is a real entry index that shop_step would
// judge against pending_credits.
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
  // A weapon is skipped when the player already owns any weapon on sale at this price or more:
  // owning the 300-credit one rules out a 200- and a 300-credit weapon, but not a 500-credit one.
  for (int i = 0; i < shop_exit_index(shop); ++i) {
    const ShopItem* owned = shop_item(shop, i);
    if (owned == nullptr || (owned->action != kShopWeapon && owned->action != kShopWeaponSuper)) continue;
    if (has_weapon(r.loadout, uint16_t(owned->value)) && owned->price >= item.price) return false;
  }
  return true;
}

// Armour counts only while this shop offers it (no_armour clear) and the ship's armour is not
// full.
bool armour_wanted(const ShopState& shop, const PlayerRecord& r) { return !shop.no_armour && !armour_full(r.ship); }

bool shop_candidate(const ShopState& shop, const PlayerRecord& r, const ShopItem& item) {
  // An extra life stays a candidate below 5 lives or while armour is wanted; the rank marker drops
  // out only when the marks are complete and the rank is above 3; multiplier time and game secrets
  // are always candidates, and shop_step marks them tried after one press; any unlisted action is
  // never bought.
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

// Actions outside 0..11 get rank 10, level with action 9 in the table.
int shop_rank(int32_t action) { return action >= 0 && action < 12 ? kShopRank[action] : 10; }

// The entry the autopilot heads for: the best-ranked affordable candidate, else the exit.
int32_t shop_choice(const AutopilotState& s, const ShopState& shop, const PlayerRecord& r) {
  const int32_t exit = shop_exit_index(shop);
  // Entries 32 and up are skipped because shop_tried has only 32 bits. On equal rank the dearer
  // item wins, and on equal rank and price the lower index stays. With no affordable candidate the
  // result is the exit, which shop_step then presses.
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
  // While player one is current, the step only fires on even ticks and never moves the cursor.
  const bool second = game.current_player == 1;
  if (!second) {
    fire = even_tick(s);
    return;
  }
  // A pending game secret or a waiting extra life is met the same way, with alternate fire, before
  // any shopping.
  if (game.secrets.state != 0 || game.shop.life_waiting) {
    fire = even_tick(s);
    return;
  }
  const ShopState& shop = game.shop;
  // Nothing is sent until the shop reports ready.
  if (!shop_ready(shop)) return;
  const PlayerRecord& r = game.players[1];
  // The buy fired on last time is judged here: if the credits have not changed it did not go
  // through, and the entry is marked tried so shop_choice passes over it for the rest of the
  // visit.
  if (s.pending_shop_entry >= 0) {
    if (r.purse.credits == s.pending_credits && s.pending_shop_entry < 32) s.shop_tried |= 1u << s.pending_shop_entry;
    s.pending_shop_entry = -1;
  }
  const int32_t choice = shop_choice(s, shop, r);
  const int32_t entries = shop_exit_index(shop) + 1;
  if (shop.cursor != choice) {
    // entries counts the items plus the exit. down_steps is the forward distance with wrap-around,
    // kept non-negative by the second modulo; +1 is chosen only when it is strictly the shorter
    // way. Example: 6 entries, cursor 5, choice 1 gives (-4 % 6 + 6) % 6 = 2, and 2 < 4 gives +1.
    const int32_t down_steps = ((choice - shop.cursor) % entries + entries) % entries;
    dy = down_steps < entries - down_steps ? 1 : -1;
    return;
  }
  // Fire is held once the cursor sits on the choice; choosing the exit records nothing.
  fire = true;
  if (choice == shop_exit_index(shop)) return;
  const ShopItem* item = shop_item(shop, choice);
  // Multiplier time and game secrets are marked tried at once; any other buy is left pending with
  // the credits as they stood, to be judged on the next call.
  if (item != nullptr && (item->action == kShopMultiplierTime || item->action == kShopGameSecret)) {
    s.shop_tried |= 1u << choice;
  } else {
    s.pending_shop_entry = choice;
    s.pending_credits = r.purse.credits;
  }
}

// ---- Memory station ----------------------------------------------------------------------------

constexpr int kRememberedReveals = 6;
// Larger than every real class, so a cell given this value is never picked. A reveal stays
// remembered while no more than kRememberedReveals later reveals have happened.
constexpr int kNoCandidate = 99;

// The face of the open card, or -1 when none is open.
int open_face(const MemoryStation& station) {
  // The first face-up card not yet removed; the cards' order decides which one if more than one is
  // up.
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
  // Remembered while the stamp is set and at most kRememberedReveals reveals followed it: with
  // reveal_counter 10, stamp 4 is remembered but stamp 3 is not, and that cell falls back to class
  // 3 like a cell never seen.
  const bool remembered = s.reveal_stamps[cell] != 0 && s.reveal_counter - s.reveal_stamps[cell] <= kRememberedReveals;
  if (!remembered) return 3;
  // Lower classes are turned first: 0 matches the open card, 1 has a remembered face-down twin, 2
  // is face 28 or 29 with no card open, 3 is unknown, 4 is a known face that does not match the
  // open card, 5 is face 27. With no card open, faces above 29 and known faces without a known
  // twin are never picked.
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
    // Distance counts grid steps, rows plus columns of kStationColumns; strict comparisons keep
    // the lower cell on a full tie, and -1 comes back when no cell qualifies.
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
  // Only reached for player one when two play at once, since autopilot_tick returns early on
  // player one's turn otherwise; that player's station just gets alternate fire.
  if (game.current_player != 1) {
    fire = even_tick(s);
    return;
  }
  const MemoryStation& station = game.memory_station;
  // The card memory starts fresh on each visit; autopilot_tick clears in_station whenever the
  // phase is not the station.
  if (!s.in_station) {
    forget_cards(s);
    s.in_station = 1;
  }
  // A reveal is stamped only on the tick a card goes from face down to face up, so each reveal
  // raises reveal_counter once however long the card stays up.
  for (int cell = 0; cell < kMemoryCells; ++cell) {
    const MemoryCard& c = station.cards[cell];
    if (c.face_up && !s.face_up[cell]) {
      s.reveal_stamps[cell] = ++s.reveal_counter;
      s.faces[cell] = c.face;
    }
    s.face_up[cell] = c.face_up;
  }
  // The instructions are passed with alternate fire.
  if (memory_station_in_instructions(station)) {
    fire = even_tick(s);
    return;
  }
  // No move until play is running and no card is turning.
  if (!memory_station_playing(station) || card_moving(station)) return;
  const int cell = memory_pick_cell(s, station);
  if (cell < 0) return;
  // One step per tick, columns before rows, with fire only once the cursor is on the cell. Example
  // with 5 columns, cursor 7 and target 13: col_step is 1, so dx 1, dy 0 and no fire.
  const int col_step = cell % kStationColumns - station.cursor % kStationColumns;
  const int row_step = cell / kStationColumns - station.cursor / kStationColumns;
  dx = col_step < 0 ? -1 : (col_step > 0 ? 1 : 0);
  dy = dx != 0 ? 0 : (row_step < 0 ? -1 : (row_step > 0 ? 1 : 0));
  fire = cell == station.cursor;
}

// ---- Meteor storm ------------------------------------------------------------------------------

constexpr float kMeteorDrawShift = 50.0f;

void storm_step(AutopilotState& s, const GameState& game, int32_t& dx, bool& fire) {
  fire = even_tick(s);
  // With two at once player two's record is used; otherwise the current player's.
  const PlayerRecord& r = game.players[game.players_mode == kTwoAtOnce ? 1 : game.current_player];
  const MeteorStorm& storm = game.meteor_storm;
  if (!player_ship_up(r) || !storm.running) return;
  // One static plan, cleared before it is filled on every call.
  static Plan plan;
  plan = Plan{};
  PilotParams& p = plan.params;
  p = ship_params(game, r);
  // The ship box is 8 to each side; with offset = ship_hit_y() - ship_y(), its top is the smaller
  // of 5 and offset - 8 and its bottom the larger of 14 and offset + 8.
  p.box_left = -8;
  p.box_top = std::min(5, ship_hit_y() - ship_y() - 8);
  p.box_right = 8;
  p.box_bottom = std::max(14, ship_hit_y() - ship_y() + 8);
  // Obstacles fall at their own vy plus the storm's fall speed and boost, and are placed
  // kMeteorDrawShift above their stored y.
  const float scroll = fixed(storm.fall_speed + storm.boost);
  const Meteor* lowest = nullptr;
  const Meteor* lowest_special = nullptr;
  for (const Meteor& m : storm.meteors) {
    if (!m.active) continue;
    const MeteorLook& look = meteor_look(m.look);
    const float x = fixed(m.x);
    const float y = fixed(m.y) - kMeteorDrawShift;
    // Kind 0 meteors are obstacles to dodge; every other kind is a target.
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
    // Targets with y past the ship's are ignored; of the rest the greatest y is the goal, and
    // among kinds 4 and 5 the greatest y is the chase target.
    if (y > float(p.ship_y)) continue;
    if (lowest == nullptr || m.y > lowest->y) lowest = &m;
    if ((m.meteor_kind == 4 || m.meteor_kind == 5) && (lowest_special == nullptr || m.y > lowest_special->y)) {
      lowest_special = &m;
    }
  }
  // The goal is the meteor's span widened by 7 on each side: x 100 and width 16 give 93 to 123.
  const auto window = [](PilotParams& params, const Meteor& m) {
    params.goal_low = int32_t(std::lround(fixed(m.x) - 7.0f));
    params.goal_high = int32_t(std::lround(fixed(m.x) + float(meteor_look(m.look).width) + 7.0f));
  };
  if (lowest != nullptr) window(p, *lowest);
  uint32_t costs[3];
  plan_costs(p, plan.obstacles, plan.obstacle_count, costs);
  // All three moves stay preferred unless a kind 4 or 5 target exists; then only the moves tied
  // for the least obstacle-free cost toward it are preferred, and choose_move weighs that against
  // the dodge costs.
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
  // The chosen direction is reversed while drunk_ticks is positive.
  if (r.ship.drunk_ticks > 0) dx = -dx;
}

}  // namespace

// pending_shop_entry is set to -1 because value-initialisation leaves 0, which is a real entry.
void autopilot_reset(AutopilotState* state) {
  *state = AutopilotState{};
  state->pending_shop_entry = -1;
}

void toggle_autopilot(AutopilotState* state, GameState* game) {
  const bool allowed = qvn_sys_is_workstation() || (g_hidden_flag && g_edition_flag) ||
                       (g_edition_flag && game->top_mode == MODE_GAME && game->players_mode == kTwoAtOnce);
  const uint8_t was = state->active;
  if (allowed && ctrl_held() && key_went_down(QVN_KEY_I)) {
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
  // Nothing runs while off, in a one-player game or while paused, and ticks does not advance then.
  if (!s.active || game->players_mode == kOnePlayer || game->paused) return;
  ++s.ticks;
  const bool two_at_once = game->players_mode == kTwoAtOnce;
  // Outside a game, or on player one's turn when the players take turns, all memories are dropped
  // so the next turn starts clean.
  if (game->top_mode != MODE_GAME || (!two_at_once && game->current_player == 0)) {
    clear_memories(s);
    return;
  }
  int32_t dx = 0;
  int32_t dy = 0;
  bool fire = false;
  const int32_t phase = game->phase;
  // in_shop and in_station drop as soon as the phase changes, so the next visit is seen as a new
  // one.
  if (phase != PHASE_SHOP) s.in_shop = 0;
  if (phase != PHASE_MEMORY_STATION) s.in_station = 0;
  switch (phase) {
    case PHASE_SHOP:
      // Entering the shop as player two clears the tried entries and any pending purchase.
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
  // Printed only on a workstation.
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
