/*
 * Runs two enemy kinds that sit beside the formation. One is a lone cash sucker that wanders in
 * from the top, robs a player's purse of one of four fixed amounts at random, and flies off once a
 * purse is emptied. The other is a set of crossing ships that traverse the screen sideways and
 * open bomb bays. Each kind keeps its state in GameState and is driven through an ActorKindOps
 * table registered at init: slot updates, a once-per-tick after pass, shot hits, tick flags, masks
 * and drawing. Both take formation slots that are not held by other kinds (others_mask) or still
 * vanishing. The sucker reports a tick's events for the board, and the bays hand their bombs to
 * the formation's shot pool.
 */
#include "cash_sucker.h"

#include <algorithm>

#include "actors.h"
#include "collision.h"
#include "game_state.h"
#include "playfield_params.h"
#include "prefs.h"
#include "sound.h"
#include "stage_table.h"
#include "szorbix/sheet_registry.h"

namespace szorbix {
namespace {

// A sheet rectangle reduced to what the draw and hit-box calls take; width and height are
// truncated to bytes.
struct Frame {
  int16_t x, y;
  uint8_t w, h;
};
constexpr Frame frame_of(const sheet::SheetRect& r) { return {r.x, r.sheet_y(), uint8_t(r.w), uint8_t(r.h)}; }
// Cycled by sucker_slot_update; every read takes the index modulo 3.
constexpr Frame kSuckerFrames[3] = {frame_of(sheet::kSucker[0]), frame_of(sheet::kSucker[1]),
                                    frame_of(sheet::kSucker[2])};
// The two frames alternate with the low bit of frame_counter.
constexpr Frame kShipFrames[2] = {frame_of(sheet::kEnemyCrossingShip0), frame_of(sheet::kEnemyCrossingShip1)};
// The bomb bay opens as a fragment's last shard, the dot, then the first three frames of the enemies' blast.
constexpr Frame kBayFrames[5] = {frame_of(sheet::kDebrisFrag0[5]), frame_of(sheet::kDebrisDot),
                                 frame_of(sheet::kDebrisBlast1[0]), frame_of(sheet::kDebrisBlast1[1]),
                                 frame_of(sheet::kDebrisBlast1[2])};
// A hit that leaves exactly zero points still only flashes; a kill needs the points to fall below
// zero.
constexpr int16_t kSuckerHitPoints = 200;
constexpr int16_t kShipHitPoints = 350;
// Updates between emptying a purse and the fly-off script starting.
constexpr int16_t kLeaveTicks = 250;
// Indexed by rob_index, so a poor purse only ever loses the smaller amounts.
constexpr uint32_t kRobAmounts[4] = {10, 50, 100, 200};

// The modulus must not be zero; every call in this file passes a positive constant or a positive
// count.
uint16_t random_mod(GameRandom& rng, uint32_t n) { return static_cast<uint16_t>(random_second_word(rng) % n); }

// The width is rounded up to a multiple of 16 (53 gives 64), and the true width is passed
// alongside it.
HitBox frame_box(const Frame& f, int x, int y) { return HitBox{f.x, f.y, x, y, (f.w + 15) & ~15, f.h, f.w}; }

// A purse of at least 200 draws among all four amounts, 100..199 the first three, 50..99 the first two.
uint8_t rob_index(GameRandom& rng, uint32_t purse) {
  // A purse of 120 gives three choices, so the draw picks 10, 50 or 100. A purse of 49 or less
  // gets 10 without consuming a random number.
  const uint32_t choices = purse >= 200 ? 4 : purse >= 100 ? 3 : purse >= 50 ? 2 : 1;
  return choices == 1 ? 0 : static_cast<uint8_t>(random_mod(rng, choices));
}

}  // namespace

// ---- Cash sucker ---------------------------------------------------------------------------------

void sucker_init(CashSucker& s) { s = CashSucker{}; }

// Unlike sucker_remove, this drops the sucker without a vanish and resets summoned, so it can be
// summoned again. Position, hit points and vanish markers are left as they are.
void sucker_clear(CashSucker& s) {
  s.live = 0;
  s.summoned = 0;
  s.summon_countdown = 0;
  s.leave_countdown = 0;
  s.marker_shown = 0;
  s.report = SuckerReport{};
}

// Removes the sucker through its slot's vanish but keeps summoned set, so no new summons happens
// until sucker_clear.
void sucker_remove(CashSucker& s) {
  if (!s.live) return;
  s.live = 0;
  vanish_start(s.vanish, s.slot, s.visibility);
}

bool sucker_live(const CashSucker& s) { return s.live; }
int16_t sucker_x(const CashSucker& s) { return s.x; }
int16_t sucker_y(const CashSucker& s) { return s.y; }

bool sucker_marker(const CashSucker& s, int16_t& x, int16_t& y) {
  x = s.marker_x;
  y = s.marker_y;
  return s.marker_shown;
}

bool sucker_on_screen(const CashSucker& s) {
  // The unsigned casts fold negative positions in: the starting y of -28 becomes 65508, so a
  // sucker still above the top counts as off screen.
  return s.live && static_cast<uint16_t>(s.x) < 304 && static_cast<uint16_t>(s.y) < 272;
}

// Uses the sucker's 53 by 18 extent, the same size the rough hit check and the drawn flag use.
bool sucker_busy(const CashSucker& s) { return s.live && enemy_on_playfield(s.x, s.y, 53, 18); }

// Refuses bonus-wave and guardian boards. Takes the lowest slot that is not its own, not vanishing
// and not in others_mask, so a live sucker moves to another slot instead of reusing its current
// one. It starts above the top at x 48..287 with the wander script.
bool sucker_place(CashSucker& s, GameRandom& rng, int32_t board_type) {
  if (board_type == kBoardBonusWave || board_type == kBoardGuardian) return false;
  int slot = -1;
  for (int i = 0; i < kFormationSlots; ++i) {
    const bool own = s.live && s.slot == i;
    if (!own && !vanish_running(s.vanish, i) && !(s.others_mask & (1u << i))) {
      slot = i;
      break;
    }
  }
  if (slot < 0) return false;
  s.slot = static_cast<uint8_t>(slot);
  s.x = static_cast<int16_t>(48 + random_mod(rng, 240));
  s.y = -28;
  s.hit_points = kSuckerHitPoints;
  s.frame = 0;
  // The first frame change comes on the 4th to 8th update; later changes come every 3 updates.
  s.frame_countdown = static_cast<uint8_t>(4 + random_first_word(rng) % 5);
  s.flash_ticks = 0;
  s.leave_countdown = 0;
  motion_script_start(s.script, kScriptWander);
  s.summoned = 1;
  s.live = 1;
  s.marker_shown = 1;
  s.marker_x = s.x;
  s.marker_y = s.y;
  s.report.summoned = 1;
  return true;
}

// Only a sucker not yet summoned since the last clear can be summoned, and placement can still
// fail when no slot is free.
bool sucker_summon(CashSucker& s, GameRandom& rng, int32_t board_type) {
  return !s.summoned && sucker_place(s, rng, board_type);
}

// summon_countdown is zero after a clear, so the first call drops below zero and draws at once.
// After that, every fifth call draws: the countdown goes 5 to 4, 3, 2, 1, and then 0 draws.
void sucker_after(CashSucker& s, GameRandom& rng, bool allowed, int32_t board_type, const SuckerPlayers& players) {
  if (!allowed || s.summoned) return;
  if (--s.summon_countdown > 0) return;
  s.summon_countdown = 5;
  // The richer the player, the likelier the raid.
  const auto summons = [&](int player, uint32_t residue) {
    const uint32_t purse = players.purse[player];
    if (!players.on_board[player] || purse == 0) return false;
    // The odds are one in d. A purse of 10000 gives 17210 - 5000 = 12210. At 34419 the formula
    // would give 1, but from 34420 up d stays at 532.
    const uint32_t d = purse < 34420 ? 17210 - purse / 2 : 532;
    return random_mod(rng, d) == residue;
  };
  bool call = false;
  // With two players the second draw happens only when the first fails, and each uses its own
  // residue. With one player, only the purse selected by the low bit of active is tried.
  if (players.count == 2) {
    call = summons(0, 68) || summons(1, 27);
  } else {
    call = summons(players.active & 1, 17);
  }
  // Placement can still fail on the board type or for lack of a slot; the countdown has already
  // been reset either way.
  if (call) sucker_place(s, rng, board_type);
}

void sucker_slot_update(CashSucker& s, GameRandom& rng, int32_t slot, const SuckerPlayers& players) {
  // Acts only on the sucker's own slot. The order is: leave countdown, motion (which may end it
  // with a vanish and report.left), animation, marker, robbery draw, then flash and visibility
  // bookkeeping.
  if (!s.live || s.slot != slot) return;
  // When the countdown started by an emptied purse reaches zero, the fly-off script replaces the
  // wander script.
  if (s.leave_countdown > 0 && --s.leave_countdown == 0) motion_script_start(s.script, kScriptFlyOff);
  if (motion_script_step_bounded(s.script, s.x, s.y, rng, kSuckerBounds) == MOTION_GONE) {
    s.live = 0;
    vanish_start(s.vanish, slot, s.visibility);
    s.report.left = 1;
    return;
  }
  if (s.frame_countdown > 0) --s.frame_countdown;
  if (s.frame_countdown == 0) {
    s.frame = static_cast<uint8_t>((s.frame + 1) % 3);
    s.frame_countdown = 3;
  }
  s.marker_x = s.x;
  s.marker_y = s.y;
  // The chance is one in 14 per update. The robbery only fills the report and leaves the purse
  // unchanged.
  if (random_mod(rng, 14) == 0) {
    uint8_t victim = players.active & 1;
    // With two players, the victim comes from a separate random bit regardless of active.
    if (players.count == 2) victim = random_second_word(rng) & 1;
    const uint32_t purse = players.purse[victim];
    if (players.on_board[victim] && players.pickup_free && purse > 0) {
      const uint8_t index = rob_index(rng, purse);
      const uint32_t amount = kRobAmounts[index];
      SuckerReport& r = s.report;
      r.robbery = 1;
      r.player = victim;
      r.amount_index = index;
      r.amount = amount;
      // The report position is the victim ship's x minus 121 and the shared ship line minus 10.
      r.x = static_cast<int16_t>(players.ship_x[victim] - 121);
      r.y = static_cast<int16_t>(players.ship_line - 10);
      // A purse of 100 robbed of 100 is emptied. Only the first emptying starts the leave
      // countdown; a running countdown is kept.
      r.emptied = purse <= amount;
      if (r.emptied && s.leave_countdown == 0) s.leave_countdown = kLeaveTicks;
    }
  }
  if (s.flash_ticks > 0) --s.flash_ticks;
  s.flashing = s.flash_ticks > 0;
  s.drawn_frame = s.frame;
  s.drawn = enemy_on_playfield(s.x, s.y, 53, 18);
  // Adds this update's drawn flag to the visibility history that vanish_start later receives.
  s.visibility = visibility_shift(s.visibility, s.drawn);
}

int32_t sucker_hit_test(CashSucker& s, const HitBox& shot, int32_t damage, int32_t target, int16_t& x, int16_t& y) {
  // A negative target matches any slot; a non-negative target must equal the sucker's slot.
  if (!s.live || (target >= 0 && target != s.slot)) return kHitMiss;
  // A cheap overlap check against the 53 by 18 box, with the shot taken as 5 high, runs before the
  // frame-box test.
  if (!(shot.screen_x <= s.x + 53 && s.x <= shot.screen_x + shot.width && s.y <= shot.screen_y + 5 &&
        shot.screen_y <= s.y + 18)) {
    return kHitMiss;
  }
  if (!hit_test(true, shot, frame_box(kSuckerFrames[s.drawn_frame % 3], s.x, s.y))) return kHitMiss;
  s.hit_points = static_cast<int16_t>(s.hit_points - damage);
  if (s.hit_points >= 0) {
    // Each surviving hit adds two updates of flashing. Frames keep cycling, and x and y are
    // written only on a kill.
    s.flash_ticks = static_cast<uint8_t>(s.flash_ticks + 2);
    return kHitHit;
  }
  x = s.x;
  y = s.y;
  s.live = 0;
  vanish_start(s.vanish, s.slot, s.visibility);
  start_sound(Sound::explosion, SoundStart::now, 3);
  return kHitKill;
}

uint32_t sucker_alive_mask(const CashSucker& s) {
  // Slots held by the live sucker or by a running vanish, limited to the formation's slots.
  return (s.vanish.mask | (s.live ? 1u << s.slot : 0u)) & kAllSlotsMask;
}

// Run once per tick, so report events last for one tick; the slot-0 update also clears the report.
void sucker_tick_flags(CashSucker& s) {
  vanish_step(s.vanish);
  s.drawn = 0;
  s.report = SuckerReport{};
}

void sucker_draw(const CashSucker& s) {
  if (!s.live) return;
  // Uses drawn_frame, the frame the hit test checks, rather than the frame being counted.
  const Frame& f = kSuckerFrames[s.drawn_frame % 3];
  enemy_draw_frame(f.x, f.y, f.w, f.h, s.x, s.y, s.flashing);
}

// ---- Crossing targets ----------------------------------------------------------------------------

void crossing_init(CrossingTargets& c, bool alternate) {
  c = CrossingTargets{};
  // alternate halves the first gap between bonus launches from 30 to 15. Starting engine_count at
  // 3 makes the first hum come sooner than the later period of 5.
  c.launch_period = alternate ? 15 : 30;
  c.launch_countdown = c.launch_period;
  c.engine_count = 3;
}

void crossing_clear_ships(CrossingTargets& c) {
  for (CrossingShip& s : c.ships) s = CrossingShip{};
  c.vanish = VanishMarkers{};
}

void crossing_clear_bays(CrossingTargets& c) {
  for (BombBay& b : c.bays) b = BombBay{};
  c.bay_counters = ShotCounters{};
}

// Unlike the clears, this sends live ships out through vanishes and cancels open bays through the
// shot counters.
void crossing_remove_all(CrossingTargets& c) {
  for (int i = 0; i < kFormationSlots; ++i) {
    CrossingShip& s = c.ships[i];
    if (!s.live) continue;
    s.live = 0;
    vanish_start(c.vanish, i, s.visibility);
  }
  projectiles_cancel(c.bay_counters, c.bays);
}

bool crossing_launch(CrossingTargets& c, GameRandom& rng) {
  for (int i = 0; i < kFormationSlots; ++i) {
    // A slot is free when it holds no live ship, no running vanish and no bit from others_mask.
    // Returns false when none is free.
    if (c.ships[i].live || vanish_running(c.vanish, i) || (c.others_mask & (1u << i))) continue;
    CrossingShip& s = c.ships[i];
    s = CrossingShip{};
    // Ships start at y 30..129, just off the right edge (307) moving left or just off the left
    // edge (-19) moving right.
    s.y = static_cast<int16_t>(30 + random_mod(rng, 100));
    const bool from_right = random_second_word(rng) & 1;
    s.x = from_right ? 307 : -19;
    s.direction = from_right ? -1 : 1;
    s.hit_points = kShipHitPoints;
    s.live = 1;
    return true;
  }
  return false;
}

// The chime plays on every call, even after launches stop, and a zeroed countdown stops them. From
// the normal start, launches come on the 30th call, then 29 calls later, then 28, down to every
// 6th.
void crossing_bonus_step(CrossingTargets& c, GameRandom& rng) {
  start_sound(Sound::bonus_chime);
  if (c.launch_countdown == 0) return;
  if (--c.launch_countdown != 0) return;
  // The run to the next launch is one bonus shorter each time, down to six.
  c.launch_period = static_cast<int16_t>(std::max(6, c.launch_period - 1));
  c.launch_countdown = c.launch_period;
  crossing_launch(c, rng);
}

bool crossing_on_screen(const CrossingShip& s) {
  return s.live && static_cast<uint16_t>(s.x) < 304 && static_cast<uint16_t>(s.y) < 272;
}

void crossing_slot_update(CrossingTargets& c, GameRandom& rng, int32_t slot) {
  if (slot < 0 || slot >= kFormationSlots) return;
  CrossingShip& s = c.ships[slot];
  if (!s.live) return;
  // A ship past -20 or 309 stops being live without a vanish. Launch positions sit just inside
  // this range.
  if (s.x < -20 || s.x > 309) {
    s.live = 0;
    return;
  }
  // Bombing needs the ship within x 16..303, a one-in-80 draw and room in the shot budget shared
  // with other kinds through others_shots. The bay opens in the first closed entry, with frame 4,
  // a frame countdown of 4 and a bomb countdown of 2. Its serial comes from the attached counter.
  if (s.x >= 16 && s.x <= 303 && random_mod(rng, 80) == 0 &&
      crossing_bays_live(c) + c.others_shots < playfield_params().shot_budget) {
    for (BombBay& b : c.bays) {
      if (b.state) continue;
      b = BombBay{static_cast<int16_t>(s.x + 6), static_cast<int16_t>(s.y + 6), 4, 2, 4, 0, 1, 0,
                  c.serial ? ++*c.serial : 0};
      start_sound(Sound::heavy_fire);
      s.pause_countdown = 40;
      break;
    }
  }
  // A pause_countdown of -1 means moving. After a bomb, the ship stands still for 40 updates and
  // moves again on the 41st. A fresh ship at 0 moves on its first update.
  if (s.pause_countdown >= 0) --s.pause_countdown;
  if (s.pause_countdown < 0) {
    s.pause_countdown = -1;
    s.x = static_cast<int16_t>(s.x + s.direction);
  }
  if (s.flash_ticks > 0) --s.flash_ticks;
  s.flashing = s.flash_ticks > 0;
  // The frame only advances while the ship is not flashing, so hits freeze the animation.
  // engine_count is shared by all ships.
  if (!s.flashing) {
    s.frame_counter++;
    s.drawn_frame = s.frame_counter & 1;
    // Every fifth cycle of any ship's frames the engines hum.
    if (s.drawn_frame == 0 && --c.engine_count <= 0) {
      start_sound(Sound::bonk);
      c.engine_count = 5;
    }
  }
  s.drawn = enemy_on_playfield(s.x, s.y, 32, 14);
  s.visibility = visibility_shift(s.visibility, s.drawn);
  if (crossing_on_screen(s)) c.ship_visible = 1;
}

// Every open bay's serial is logged while the log has room. Each bay's frame then drops from 4
// after 5 updates and every 4 updates after that. Frame 1 is kept hidden, and frame 0 closes the
// bay and releases its counter.
void crossing_bays_step(CrossingTargets& c, BombQueue& queue, const ShotSerialLog& log) {
  for (const BombBay& b : c.bays) {
    if (b.state && log.serials && log.count && *log.count < log.capacity) log.serials[(*log.count)++] = b.serial;
  }
  const int limit = playfield_params().enemy_shots_per_tick;
  for (BombBay& b : c.bays) {
    if (!b.state) continue;
    if (--b.frame_countdown < 0) {
      b.frame_countdown = 3;
      b.frame--;
    }
    if (b.frame <= 0) {
      b.state = 0;
      shot_counters_exit(c.bay_counters, b.visibility);
      continue;
    }
    if (b.frame == 1) {
      b.visibility = visibility_shift(b.visibility, false);
      b.drawn = 0;
      continue;
    }
    b.drawn = enemy_on_playfield(b.x, b.y, kBayFrames[b.frame].w, kBayFrames[b.frame].h);
    b.visibility = visibility_shift(b.visibility, b.drawn);
    // Bombs fall only on frames 2 to 4: on the third update and then every third update.
    if (--b.bomb_countdown >= 0) continue;
    b.bomb_countdown = 2;
    // Newer shots already logged this tick hold the per-tick limit.
    int newer = 0;
    if (log.serials && log.count) {
      for (int i = 0; i < *log.count; ++i) newer += log.serials[i] >= b.serial ? 1 : 0;
    }
    // A full queue drops the bomb, though the bomb countdown has already been reset.
    if (newer < limit && queue.count < kCrossingBays) {
      queue.x[queue.count] = static_cast<int16_t>(b.x + 8);
      queue.y[queue.count] = static_cast<int16_t>(b.y + 2);
      queue.count++;
    }
  }
}

int32_t crossing_hit_test(CrossingTargets& c, const HitBox& shot, int32_t damage, int32_t target, int16_t& x,
                          int16_t& y) {
  // Slots are checked in order, and the first ship the shot touches takes it. Unlike the sucker, x
  // and y are written on a plain hit too.
  for (int i = 0; i < kFormationSlots; ++i) {
    if (target >= 0 && target != i) continue;
    CrossingShip& s = c.ships[i];
    if (!s.live) continue;
    if (!(shot.screen_x <= s.x + 32 && s.x <= shot.screen_x + shot.width && s.y <= shot.screen_y + 5 &&
          shot.screen_y <= s.y + 32)) {
      continue;
    }
    if (!hit_test(true, shot, frame_box(kShipFrames[s.drawn_frame & 1], s.x, s.y))) continue;
    x = s.x;
    y = s.y;
    s.hit_points = static_cast<int16_t>(s.hit_points - damage);
    if (s.hit_points >= 0) {
      s.flash_ticks = static_cast<uint8_t>(s.flash_ticks + 2);
      return kHitHit;
    }
    s.live = 0;
    vanish_start(c.vanish, i, s.visibility);
    start_sound(Sound::explosion, SoundStart::now, 3);
    return kHitKill;
  }
  return kHitMiss;
}

bool crossing_busy(const CrossingTargets& c) {
  for (const CrossingShip& s : c.ships) {
    if (s.live) return true;
  }
  return false;
}

int32_t crossing_bays_live(const CrossingTargets& c) { return projectiles_live(c.bay_counters, c.bays); }

uint32_t crossing_alive_mask(const CrossingTargets& c) {
  uint32_t mask = c.vanish.mask;
  for (int i = 0; i < kFormationSlots; ++i) mask |= c.ships[i].live ? 1u << i : 0u;
  return mask & kAllSlotsMask;
}

// The drawn flags and ship_visible are set again by this tick's slot updates.
void crossing_tick_flags(CrossingTargets& c) {
  vanish_step(c.vanish);
  shot_counters_age(c.bay_counters);
  for (CrossingShip& s : c.ships) s.drawn = 0;
  c.ship_visible = 0;
}

void crossing_draw(const CrossingTargets& c) {
  // Bays are drawn before the ships, and only open, drawn bays on frames 2 to 4.
  for (const BombBay& b : c.bays) {
    if (!b.state || !b.drawn || b.frame < 2) continue;
    const Frame& f = kBayFrames[b.frame];
    enemy_draw_frame(f.x, f.y, f.w, f.h, b.x, b.y, false);
  }
  for (const CrossingShip& s : c.ships) {
    if (!s.live) continue;
    const Frame& f = kShipFrames[s.drawn_frame & 1];
    enemy_draw_frame(f.x, f.y, f.w, f.h, s.x, s.y, s.flashing);
  }
}

// ---- Kinds B and C in the actor-kind table -------------------------------------------------------

namespace {

// In arena play the board type comes from the arena row; otherwise it comes from the stage table.
int32_t board_type_of(const GameState& game) {
  return game.arena ? arena_row().board_type : stage_board_type(game.stage);
}

// The ship line is the active player's y, and pickup_free is set to 1 unconditionally here.
SuckerPlayers sucker_players(const GameState& game, const ShotContext& context) {
  SuckerPlayers p{};
  p.count = context.players.two_at_once ? 2 : 1;
  p.active = context.players.current;
  for (int i = 0; i < 2; ++i) {
    p.on_board[i] = game.players[i].in_play && !context.players.absent[i];
    p.purse[i] = game.players[i].purse.credits;
    p.ship_x[i] = static_cast<int16_t>(context.players.x[i]);
  }
  p.ship_line = static_cast<int16_t>(context.players.y[p.active]);
  p.pickup_free = 1;
  return p;
}

int32_t sucker_ops_slot_update(GameState& game, int32_t slot, const ShotContext& context) {
  CashSucker& s = game.cash_sucker;
  if (slot == 0) s.report = SuckerReport{};  // a tick's events are read once, by this tick's board update
  sucker_slot_update(s, game.random, slot, sucker_players(game, context));
  if (s.live && s.slot == slot && sucker_on_screen(s)) {
    // Marks three grid points 16 apart, from x+10 to x+42 at y+9.
    for (int dx : {-16, 0, 16}) occupancy_grid_mark(game.grid, game.shot_log.grid_stamp, s.x + 26 + dx, s.y + 9, s.slot);
  }
  return 0;
}
void sucker_ops_after(GameState& game, const ShotContext& context) {
  // Summons are allowed only while option byte 8 is zero.
  sucker_after(game.cash_sucker, game.random, game.option_bytes[8] == 0, board_type_of(game),
               sucker_players(game, context));
}

// What the sucker and a crossing ship report of a hit: no points class of their own, the hit sound, and
// the explosion of their enemy type on a kill (the blast is started by the hit test).
HitReport hit_report(int32_t code, int32_t slot, int16_t x, int16_t y, int32_t explosion_type) {
  return HitReport{.code = code,
                   .slot = slot,
                   .x = x,
                   .y = y,
                   .score_class = -1,
                   .bonus_class = -1,
                   .explosion_type = code == kHitKill ? explosion_type : -1,
                   .sparks = 0,
                   .may_drop = 0,
                   .hit_sound = sound_pair_id(1),
                   .drops_marking = 0,
                   .marking = 0,
                   .missing_marking = 0,
                   .coin_burst = 0,
                   .prize_capsule = 0,
                   .drop_dx = 0,
                   .drop_dy = 0};
}

// The report uses the shot's slot hint as its slot. A kill adds a coin burst of 2, and the drop
// offset 26,9 matches the centre used for targeting.
int32_t sucker_ops_shot_hit(GameState& game, const ShotProbe& shot, HitReport& out) {
  int16_t x = 0, y = 0;
  const int32_t code = sucker_hit_test(game.cash_sucker, shot.box, shot.damage, shot.slot_hint, x, y);
  if (code == kHitMiss) return code;
  out = hit_report(code, shot.slot_hint, x, y, 25);
  out.coin_burst = code == kHitKill ? 2 : 0;
  out.drop_dx = 26;
  out.drop_dy = 9;
  return code;
}
void sucker_ops_reset(GameState& game) { sucker_clear(game.cash_sucker); }
void sucker_ops_tick_flags(GameState& game) { sucker_tick_flags(game.cash_sucker); }
void sucker_ops_nearest_target(const GameState& game, TargetQuery& query) {
  const CashSucker& s = game.cash_sucker;
  if (s.live) target_consider(query, s.x + 26.5f, s.y + 9.0f, kKindSucker, s.slot);
}
uint32_t sucker_ops_alive_mask(const GameState& game) { return sucker_alive_mask(game.cash_sucker); }
uint32_t sucker_ops_busy(const GameState& game) { return sucker_busy(game.cash_sucker) ? 1u : 0u; }
// Only the mask matters to the sucker; the shot count is ignored.
void sucker_ops_set_others(GameState& game, uint32_t mask, int32_t) { game.cash_sucker.others_mask = mask; }
void sucker_ops_draw(GameState& game) { sucker_draw(game.cash_sucker); }

int32_t crossing_ops_slot_update(GameState& game, int32_t slot, const ShotContext&) {
  CrossingTargets& c = game.crossing_targets;
  // The serial counter is attached before each update so that bays opened during it get serials.
  c.serial = &game.shot_log.serial_counter;
  crossing_slot_update(c, game.random, slot);
  const CrossingShip& s = c.ships[slot];
  if (crossing_on_screen(s)) occupancy_grid_mark(game.grid, game.shot_log.grid_stamp, s.x + 16, s.y + 7, uint8_t(slot));
  return 0;
}
// The open bays bomb through the formation's shot pool.
void crossing_ops_after(GameState& game, const ShotContext&) {
  BombQueue queue{};
  ShotLog& log = game.shot_log;
  crossing_bays_step(game.crossing_targets, queue,
                     ShotSerialLog{log.enemy_serials, &log.enemy_count, kMaxEnemyShotsLogged});
  // Bombs go to the formation in the order the bays queued them.
  for (int i = 0; i < queue.count; ++i) formation_queue_bomb(game.formation, queue.x[i], queue.y[i]);
}
int32_t crossing_ops_shot_hit(GameState& game, const ShotProbe& shot, HitReport& out) {
  int16_t x = 0, y = 0;
  const int32_t code = crossing_hit_test(game.crossing_targets, shot.box, shot.damage, shot.slot_hint, x, y);
  if (code == kHitMiss) return code;
  // The formation counts each kill, and the report adds a prize capsule with explosion type 7.
  if (code == kHitKill) formation_count_crossing_kill(game.formation);
  out = hit_report(code, shot.slot_hint, x, y, 7);
  out.prize_capsule = code == kHitKill ? 1 : 0;
  return code;
}
void crossing_ops_reset(GameState& game) {
  crossing_clear_ships(game.crossing_targets);
  crossing_clear_bays(game.crossing_targets);
}
void crossing_ops_tick_flags(GameState& game) { crossing_tick_flags(game.crossing_targets); }
void crossing_ops_nearest_target(const GameState& game, TargetQuery& query) {
  for (int i = 0; i < kFormationSlots; ++i) {
    const CrossingShip& s = game.crossing_targets.ships[i];
    if (s.live) target_consider(query, s.x + 16.0f, s.y + 7.0f, kKindCrossing, i);
  }
}
uint32_t crossing_ops_alive_mask(const GameState& game) { return crossing_alive_mask(game.crossing_targets); }
// Counts open bays, not ships.
int32_t crossing_ops_live_count(const GameState& game) { return crossing_bays_live(game.crossing_targets); }
uint32_t crossing_ops_busy(const GameState& game) { return crossing_busy(game.crossing_targets) ? 1u : 0u; }
void crossing_ops_set_others(GameState& game, uint32_t mask, int32_t count) {
  game.crossing_targets.others_mask = mask;
  game.crossing_targets.others_shots = count;
}
void crossing_ops_draw(GameState& game) { crossing_draw(game.crossing_targets); }

}  // namespace

// Registers the sucker's operations under kKindSucker, with no live_count, unlike the crossing
// kind.
void cash_sucker_init(CashSucker& sucker) {
  sucker_init(sucker);
  ActorKindOps ops{};
  ops.reset = sucker_ops_reset;
  ops.slot_update = sucker_ops_slot_update;
  ops.after = sucker_ops_after;
  ops.shot_hit = sucker_ops_shot_hit;
  ops.tick_flags = sucker_ops_tick_flags;
  ops.alive_mask = sucker_ops_alive_mask;
  ops.busy = sucker_ops_busy;
  ops.set_others = sucker_ops_set_others;
  ops.draw = sucker_ops_draw;
  ops.nearest_target = sucker_ops_nearest_target;
  register_actor_kind(kKindSucker, ops);
}

void cash_sucker_reset(CashSucker& sucker) { sucker_clear(sucker); }

// Uses the normal launch period of 30 and registers live_count, taken from the open bays.
void crossing_targets_init(CrossingTargets& targets) {
  crossing_init(targets, false);
  ActorKindOps ops{};
  ops.reset = crossing_ops_reset;
  ops.slot_update = crossing_ops_slot_update;
  ops.after = crossing_ops_after;
  ops.shot_hit = crossing_ops_shot_hit;
  ops.tick_flags = crossing_ops_tick_flags;
  ops.alive_mask = crossing_ops_alive_mask;
  ops.live_count = crossing_ops_live_count;
  ops.busy = crossing_ops_busy;
  ops.set_others = crossing_ops_set_others;
  ops.draw = crossing_ops_draw;
  ops.nearest_target = crossing_ops_nearest_target;
  register_actor_kind(kKindCrossing, ops);
}

}  // namespace szorbix
