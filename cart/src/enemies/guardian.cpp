/*
 * Runs the boss of the guardian boards. guardian_start places it above the playfield with hit
 * points scaled by a multiplier. guardian_slot_update moves it along its motion script, fires
 * bullet fans and flips its look, once per tick when the slot loop reaches slot_a.
 * guardian_bullets_step moves the bullet pool separately, in the shot pass. Player shots go
 * through guardian_hit_test, which narrows a coarse rectangle down to pixel tests on the two body
 * halves, then sorts the hit into plain, critical or kill. The ops_ wrappers adapt all of this to
 * the actor-kind table that guardian_init fills in, and work on the Guardian inside GameState.
 */
#include "guardian.h"

#include <cmath>

#include "actors.h"
#include "debris.h"
#include "drops.h"
#include "game_state.h"
#include "playfield_params.h"
#include "sound.h"
#include "sprite_looks.h"
#include "stage_table.h"
#include "szorbix/sheet_registry.h"
#include "video_mode.h"
#include "weapons.h"

namespace szorbix {
namespace {

// The fan, left to right, in 16.16 pixels per tick.
constexpr int32_t kFanDx[kGuardianFan] = {131072, 94208, 54016, 0, -54016, -94208, -131072};
// The table is symmetric: the middle bullet has dx 0 and the largest dy, so the fan opens
// downward. In 16.16, 131072 is 2 pixels per tick.
constexpr int32_t kFanDy[kGuardianFan] = {98304, 141312, 164608, 174080, 164608, 141312, 98304};

constexpr uint8_t kBulletKind = 2;
// Muzzle offset from the body's top-left; a body at (94, 10) fires from (151, 54).
constexpr int32_t kMuzzleX = 57;
constexpr int32_t kMuzzleY = 44;
// Places inside the first look's strip (variant 0 on strip 25): the bottom half right of the top half,
// bullet frames 0..2 16 apart.
constexpr int32_t kBulletFrameX = sheet::kGuardianS25Bullet0.x;
// Added only for half 1, so the top half reads the strip at x offset 0 and the bottom half reads
// it at this offset.
constexpr int32_t kBottomHalfX = sheet::kGuardianS25Bottom.x;
// bullet_box and guardian_draw step 16 sheet pixels per bullet frame, so the sheet layout has to
// match.
static_assert(sheet::kGuardianS25Bullet1.x - kBulletFrameX == 16, "bullet frames 16 apart");
constexpr int16_t kStartX = 94;
constexpr int16_t kStartAbove = 60;
// Example: with multiplier 2, critical is 40, so any hit that leaves 0..39 hit points is critical.
constexpr int32_t kCriticalPerMultiplier = 20;

// On a critical hit all four sounds are started at once.
constexpr Sound kCriticalSounds[4] = {Sound::time_out, Sound::clank, Sound::plasma_blast, Sound::plasma_blast};

// Board effects of the guardian's hits.
constexpr int kEnhanceGuardian = 3;  // the enhancement switch that doubles its strength
// Passed to award_points as the score class of the kill.
constexpr int32_t kKillScoreClass = 20;  // 25,000 points
constexpr int kKillBursts = 7;

// The guardian's motion script per stage; only the guardian boards (25, 50, 75) read it.
constexpr int16_t guardian_script_of(int32_t stage) {
  // The double modulo keeps the index in 0..kStageCount-1 even for stage 0 or a negative stage.
  // Stage 75 gives index 74 and script 297; every other index gives 102.
  const int32_t index = ((stage - 1) % kStageCount + kStageCount) % kStageCount;
  return index == 74 ? 297 : 102;
}

// Convert between whole pixels and 16.16 fixed point; whole drops the fraction.
int32_t fixed(int32_t v) { return v << 16; }
int32_t whole(int32_t v) { return v >> 16; }

// Returns the first dead slot of the 80, or nullptr when all are live.
GuardianBullet* free_bullet(Guardian& g) {
  for (GuardianBullet& b : g.bullets) {
    if (!b.live) return &b;
  }
  return nullptr;
}

// Fills the fan from the leftmost direction. It stops early when the budget is reached or no slot
// is free, so a near-full budget yields only part of the fan. Each bullet takes the next value of
// the shared enemy-shot serial counter.
void fire_fan(Guardian& g, uint64_t& serial) {
  const int32_t budget = playfield_params().shot_budget;
  for (int i = 0; i < kGuardianFan; ++i) {
    // guardian_bullets_live also counts recently exited and cancelled bullets, so they hold budget
    // space too.
    if (guardian_bullets_live(g) + g.others_shots >= budget) break;
    GuardianBullet* b = free_bullet(g);
    if (b == nullptr) break;
    *b = GuardianBullet{};
    b->x = fixed(g.x + kMuzzleX);
    b->y = fixed(g.y + kMuzzleY);
    b->dx = kFanDx[i];
    b->dy = kFanDy[i];
    b->kind = kBulletKind;
    b->live = 1;
    b->frame_countdown = 2;
    b->serial = ++serial;
  }
  // The sound is started even when the budget let no bullet out.
  start_sound(Sound::heavy_fire, SoundStart::now, 2);
}

// The sheet frame of one half of the body in the look it shows now.
bool half_box(const Guardian& g, int half, HitBox& out) {
  LookRect r;
  if (!look_frame_rect(g.looks[g.look_phase & 1], half * kBottomHalfX, 0, g.x, g.y + half * kGuardianHalfHeight,
                       kGuardianWidth, kGuardianHalfHeight, r)) {
    return false;
  }
  out = HitBox{r.sheet_x, r.sheet_y, r.dest_x, r.dest_y, r.blit_width, r.height, r.width};
  return true;
}

// Bullet frames always come from looks[0], whatever the current look_phase.
bool bullet_box(const Guardian& g, const GuardianBullet& b, HitBox& out) {
  LookRect r;
  if (!look_frame_rect(g.looks[0], kBulletFrameX + 16 * b.frame, 0, whole(b.x), whole(b.y), kGuardianBulletSize,
                       kGuardianBulletSize, r)) {
    return false;
  }
  out = HitBox{r.sheet_x, r.sheet_y, r.dest_x, r.dest_y, r.blit_width, r.height, r.width};
  return true;
}

}  // namespace

// Only clears the flags; position, hit points and bullets are left as they are.
void guardian_clear(Guardian& g) {
  g.active = 0;
  g.drawn = 0;
  g.alive = 0;
}

// Also resets the counters, so nothing counts against the budget afterwards.
void guardian_clear_bullets(Guardian& g) {
  for (GuardianBullet& b : g.bullets) b = GuardianBullet{};
  g.bullet_counters = ShotCounters{};
}

// Existing exit counts become cancels. Each live bullet is then counted as a cancel under its two
// visibility bits (this tick, last tick).
void guardian_remove(Guardian& g) {
  g.active = 0;
  g.alive = 0;
  shot_counters_cancel_exits(g.bullet_counters);
  for (GuardianBullet& b : g.bullets) {
    if (!b.live) continue;
    g.bullet_counters.cancels[b.visibility & 3]++;
    b.live = 0;
  }
}

void guardian_start(Guardian& g, GameRandom& rng, int32_t stage, int32_t hit_value, int32_t multiplier,
                    int32_t burst_period, uint32_t taken_slots) {
  g.active = 1;
  g.alive = 1;
  g.critical = int16_t(kCriticalPerMultiplier * multiplier);
  // Example: hit_value 99 and multiplier 2 give 199, so 200 damage in total is needed to push it
  // below zero and kill it.
  g.hit_points = int16_t(multiplier * (hit_value + 1) - 1);
  g.burst_period = int16_t(burst_period);
  // Because the fan fires when the countdown drops below zero, the first fan comes on the (period
  // + 1)th update.
  g.burst_countdown = int16_t(burst_period);
  g.script = guardian_script_of(stage);
  for (int v = 0; v < 2; ++v) {
    const int look = stage_look(stage, v);
    g.looks[v] = look < 0 ? kNoStrip : uint8_t(look);
  }
  g.x = kStartX;
  // The body starts kStartAbove pixels above the geometry's top edge and enters by way of the
  // motion script.
  g.y = int16_t(-geometry_top() - kStartAbove);
  g.look_period = uint8_t(4 + random_first_word(rng) % 5);
  g.look_countdown = g.look_period;
  g.look_phase = 0;
  g.flash = 0;
  g.flashing = 0;
  g.drawn = 0;
  // Takes the two lowest slots not in taken_slots. When fewer are free, slot_b, or both slots,
  // stay kGuardianNoSlot.
  g.slot_a = g.slot_b = kGuardianNoSlot;
  for (int s = 0; s < kActorSlots; ++s) {
    if (taken_slots & (1u << s)) continue;
    if (g.slot_a == kGuardianNoSlot) {
      g.slot_a = uint8_t(s);
    } else {
      g.slot_b = uint8_t(s);
      break;
    }
  }
  motion_script_start(g.motion, uint16_t(g.script));
}

void guardian_slot_update(Guardian& g, GameRandom& rng, int32_t slot, uint64_t& serial) {
  // It holds two slots but steps only on slot_a, so it runs once per tick.
  if (!g.active || !g.alive || slot != g.slot_a) return;
  motion_script_step(g.motion, g.x, g.y, nullptr, rng);
  if (--g.burst_countdown < 0) {
    g.burst_countdown = g.burst_period;
    fire_fan(g, serial);
  }
  // The countdown runs from period down to 0 and then flips, so each look lasts period + 1
  // updates; period 4 flips every 5.
  if (g.look_countdown == 0) {
    g.look_countdown = g.look_period;
    g.look_phase ^= 1;
  } else {
    --g.look_countdown;
  }
  // Decrementing before setting flashing means one hit (flash + 2) gives one flashing update: 2 →
  // 1 flashing, then 1 → 0 not flashing.
  if (g.flash > 0) --g.flash;
  g.flashing = g.flash > 0;
  g.drawn = 1;
}

// Bounds are checked before the move, so a bullet is removed on the step after it crosses out.
// Casting x to unsigned also catches negative x: −1 wraps far above 311.
void guardian_bullets_step(Guardian& g) {
  for (GuardianBullet& b : g.bullets) {
    if (!b.live) continue;
    const int32_t x = whole(b.x), y = whole(b.y);
    if (uint32_t(x) >= 311u || y < -30 || y > 282) {
      // Counted as an exit so it still holds budget space while the counters age.
      shot_counters_exit(g.bullet_counters, b.visibility);
      b.live = 0;
      continue;
    }
    b.x += b.dx;
    b.y += b.dy;
    // The frame cycles 0, 1, 2, advancing every second step.
    if (--b.frame_countdown <= 0) {
      b.frame_countdown = 2;
      b.frame = uint8_t((b.frame + 1) % 3);
    }
    b.visibility = visibility_shift(
        b.visibility, enemy_on_playfield(whole(b.x), whole(b.y), kGuardianBulletSize, kGuardianBulletSize));
  }
}

bool guardian_hit_test(GuardianHitResult& result, Guardian& g, const GuardianShot& shot) {
  result = GuardianHitResult{};
  if (!g.alive) return false;
  const int32_t sx = int32_t(std::lround(shot.x));
  const int32_t sy = int32_t(std::lround(shot.y));
  // Shots at y 250 or below the screen edge, or with x outside 16..303, never reach the body.
  if (sy >= 250 || sx < 16 || sx > 303) return false;
  // Coarse check: the shot's y is within body rows 5..51, and its x span overlaps body columns
  // 8..120.
  const bool box = g.y + 5 <= sy && sy <= g.y + 51 && sx <= g.x + 120 && g.x + 8 <= sx + shot.width;
  if (!box) return false;
  HitBox top{}, bottom{};
  // The bottom half's frame is only computed when the top half misses.
  const bool pixels = (half_box(g, 0, top) && hit_test(true, shot.box, top)) ||
                      (half_box(g, 1, bottom) && hit_test(true, shot.box, bottom));
  if (!pixels) return false;
  result.hit = 1;
  g.hit_points = int16_t(g.hit_points - shot.damage);
  // Example with critical 20: 25 hit points minus 10 damage leaves 15, which is critical; minus 30
  // leaves −5, which is a kill.
  if (g.hit_points >= g.critical) {
    g.flash = uint8_t(g.flash + 2);
    start_sound(Sound::clank);
  } else if (g.hit_points >= 0) {
    g.flash = uint8_t(g.flash + 2);
    result.critical = 1;
    result.critical_x = g.x;
    result.critical_y = g.y;
    for (Sound s : kCriticalSounds) start_sound(s, SoundStart::now);
  } else {
    // Only the body is taken off; its flying bullets stay live and keep being drawn.
    g.alive = 0;
    g.active = 0;
    result.killed = 1;
    result.removed = 1;
    result.destroyed = 1;
    result.kill_x = float(g.x);
    result.kill_y = float(g.y);
    start_sound(Sound::big_explosion, SoundStart::now, 4);
  }
  return true;
}

bool guardian_shot_hit(GuardianHitResult& result, Guardian& g, const Loadout& weapon, const ShotSlot& shot) {
  GuardianShot s{};
  // A shot without a hit box misses, but the result is still cleared.
  if (!shot_hit_box(shot, s.box)) {
    result = GuardianHitResult{};
    return false;
  }
  s.x = shot.x;
  s.y = shot.y;
  s.width = shot.width;
  s.damage = shot_damage(weapon);
  return guardian_hit_test(result, g, s);
}

void guardian_nearest_target(const Guardian& g, TargetQuery& query) {
  // Aims at x + 64, half of the 128-pixel width, and reports slot_a as the target slot.
  if (g.alive) target_consider(query, g.x + 64.0f, g.y + 30.5f, kKindGuardian, g.slot_a);
}

bool guardian_box(const Guardian& g, int32_t index, HitBox& box, int32_t& dx, int32_t& dy) {
  if (index < 0 || index >= kGuardianBullets || !g.bullets[index].live) return false;
  const GuardianBullet& b = g.bullets[index];
  dx = b.dx;
  dy = b.dy;
  return bullet_box(g, b, box);
}

void guardian_bullets_to_list(Guardian& g, HazardList& list) {
  for (GuardianBullet& b : g.bullets) {
    HitBox box{};
    if (!b.live || !bullet_box(g, b, box)) continue;
    // The hazard holds the address of the bullet's own live flag rather than a copy; bullets whose
    // box cannot be placed are left out.
    hazard_add(list, Hazard{&b.live, nullptr, 0, b.serial, int16_t(whole(b.x)), int16_t(whole(b.y)), box});
  }
}

bool guardian_alive(const Guardian& g) { return g.alive != 0; }

uint32_t guardian_alive_mask(const Guardian& g) {
  // A dead guardian holds no slots; only slot numbers below kActorSlots are set in the mask.
  if (!g.alive) return 0;
  uint32_t mask = 0;
  for (uint8_t s : {g.slot_a, g.slot_b}) {
    if (s < kActorSlots) mask |= 1u << s;
  }
  return mask;
}

int32_t guardian_bullets_live(const Guardian& g) {
  int32_t n = shot_counters_total(g.bullet_counters);
  for (const GuardianBullet& b : g.bullets) n += b.live ? 1 : 0;
  return n;
}

void guardian_tick_flags(Guardian& g) {
  shot_counters_age(g.bullet_counters);
  g.drawn = 0;
}

// The body is drawn only on ticks when a slot update set drawn; it shows as a silhouette while
// flashing. Live bullets are drawn even after the kill.
void guardian_draw(const Guardian& g) {
  if (g.drawn) {
    const int look = g.looks[g.look_phase & 1];
    auto blit = g.flashing ? look_blit_silhouette : look_blit;
    for (int half = 0; half < 2; ++half) {
      blit(look, half * kBottomHalfX, 0, g.x, g.y + half * kGuardianHalfHeight, kGuardianWidth,
           kGuardianHalfHeight);
    }
  }
  for (const GuardianBullet& b : g.bullets) {
    if (b.live) {
      look_blit(g.looks[0], kBulletFrameX + 16 * b.frame, 0, whole(b.x), whole(b.y), kGuardianBulletSize,
                kGuardianBulletSize);
    }
  }
}

// ---- The guardian in the actor-kind table ----------------------------------------------------------

namespace {

void ops_reset(GameState& game) {
  guardian_clear(game.guardian);
  guardian_clear_bullets(game.guardian);
}

// GET READY is over on a guardian board: the guardian comes with the row's two parameters.
void ops_begin_board(GameState& game) {
  // Boards without a stage row get no guardian.
  const StageRow* row = stage_row(game.stage);
  if (row == nullptr) return;
  uint32_t taken = 0;
  // Collects the slots that every other kind holds alive, so guardian_start picks slots that are
  // free.
  for (int k = 0; k < kActorKindCount; ++k) {
    const ActorKindOps& ops = actor_kind(ActorKindId(k));
    if (k != kKindGuardian && ops.alive_mask != nullptr) taken |= ops.alive_mask(game);
  }
  // The multiplier is 2 when enhancement switch 3 is on, and 1 otherwise.
  guardian_start(game.guardian, game.random, game.stage, row->beast_hit_points,
                 1 + (game.enhancements[kEnhanceGuardian] ? 1 : 0), row->fire_value, taken & kAllSlotsMask);
}

int32_t ops_slot_update(GameState& game, int32_t slot, const ShotContext&) {
  guardian_slot_update(game.guardian, game.random, slot, game.shot_log.serial_counter);
  return 0;
}

// The bullets move in the shot pass, after the formation's shots.
void ops_after(GameState& game, const ShotContext&) { guardian_bullets_step(game.guardian); }

// Every hit throws sparks about the body; the kill flashes the board, showers markings, bursts into
// debris all over and pays 25,000 under the multiplier. The board counts the hit.
int32_t ops_shot_hit(GameState& game, const ShotProbe& shot, HitReport& report) {
  Guardian& g = game.guardian;
  GuardianHitResult result;
  if (!guardian_hit_test(result, g, GuardianShot{shot.box, shot.x, shot.y, shot.width, shot.damage})) {
    return kHitMiss;
  }
  report.x = g.x;
  report.y = g.y;
  sparks_scattered(game.debris, game.random, g.x, g.y);
  // Every hit reports the body position and throws sparks; only the kill goes on to the flash, the
  // markings, the debris and the score.
  if (!result.killed) return kHitHit;
  const int32_t x = int32_t(result.kill_x), y = int32_t(result.kill_y);
  flash_start_next(game.flash);
  spawn_marking_shower(game.drops, game.random, game.current_level, shot.marking_kinds, x, y);
  for (int i = 0; i < kKillBursts; ++i) debris_scatter(game.debris, game.random, x, y, 1, 1);
  award_points(game, shot.player, kKillScoreClass);
  return kHitKill;
}

void ops_nearest_target(const GameState& game, TargetQuery& query) {
  guardian_nearest_target(game.guardian, query);
}
void ops_tick_flags(GameState& game) { guardian_tick_flags(game.guardian); }
uint32_t ops_alive_mask(const GameState& game) { return guardian_alive_mask(game.guardian); }
int32_t ops_live_count(const GameState& game) { return guardian_bullets_live(game.guardian); }
uint32_t ops_busy(const GameState& game) { return game.guardian.active; }
// The mask is ignored; the count feeds the budget check in fire_fan.
void ops_set_others(GameState& game, uint32_t, int32_t count) { game.guardian.others_shots = count; }
void ops_add_hazards(GameState& game, HazardList& list) { guardian_bullets_to_list(game.guardian, list); }
void ops_draw(GameState& game) { guardian_draw(game.guardian); }

}  // namespace

void guardian_init(Guardian& g) {
  // No slots or looks are held until guardian_start; operation fields left unset stay zero.
  g = Guardian{};
  g.slot_a = g.slot_b = kGuardianNoSlot;
  g.looks[0] = g.looks[1] = kNoStrip;
  ActorKindOps ops{};
  ops.reset = ops_reset;
  ops.begin_board = ops_begin_board;
  ops.slot_update = ops_slot_update;
  ops.after = ops_after;
  ops.shot_hit = ops_shot_hit;
  ops.nearest_target = ops_nearest_target;
  ops.tick_flags = ops_tick_flags;
  ops.alive_mask = ops_alive_mask;
  ops.live_count = ops_live_count;
  ops.busy = ops_busy;
  ops.set_others = ops_set_others;
  ops.add_hazards = ops_add_hazards;
  ops.draw = ops_draw;
  register_actor_kind(kKindGuardian, ops);
}

}  // namespace szorbix
