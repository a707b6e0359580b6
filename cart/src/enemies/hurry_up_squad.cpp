/*
 * Runs the hurry-up squad. When the formation signals that fewer than three remain to release, a
 * wave timer sends one straight member across the board at a time. Each member fires seekers that
 * turn through 16 headings toward a player. After every eighth wave a big wandering member joins.
 * Members live in formation slots that are not held or vanishing. The actor-kind entry registered
 * by hurry_up_squad_reset drives slot updates, the after-pass timer and seeker steps, hits,
 * hazards and drawing. Each slot update refreshes the serial pointer and the player positions, and
 * set_others supplies the other kinds' slots and shot count.
 */
#include "hurry_up_squad.h"

#include <algorithm>
#include <cmath>

#include "actors.h"
#include "collision.h"
#include "game_state.h"
#include "playfield_params.h"
#include "prefs.h"
#include "sound.h"
#include "szorbix/sheet_registry.h"

namespace szorbix {
namespace {

// Pixel offset added to a seeker's position each tick.
struct Step {
  int8_t dx;
  int8_t dy;
};
// Heading h moves by entry h - 1 each tick.
constexpr Step kHeadingSteps[16] = {{0, -2}, {1, -2},  {2, -2},  {2, -1},  {2, 0},   {2, 1},   {2, 2},   {1, 2},
                                    {0, 2},  {-1, 2},  {-2, 2},  {-2, 1},  {-2, 0},  {-2, -1}, {-2, -2}, {-1, -2}};
// Wanted heading by steering code (L + 2R + 4D + 8U); 0 keeps the heading.
constexpr uint8_t kWantedHeading[11] = {0, 13, 5, 0, 9, 11, 7, 0, 1, 15, 3};
// Seekers steer once every 8 moves. A target within 20 pixels on an axis casts no vote on that
// axis.
constexpr int kSteerPeriod = 8;
constexpr int kDeadZone = 20;

struct MemberFrames {
  int16_t x[3];
  int16_t y;
  uint8_t count, w, h;
};
// All frames share a's row, width and height; only the x positions differ.
constexpr MemberFrames member_frames(const sheet::SheetRect& a, const sheet::SheetRect& b, const sheet::SheetRect& c,
                                     uint8_t count) {
  return {{a.x, b.x, c.x}, a.y, count, static_cast<uint8_t>(a.w), static_cast<uint8_t>(a.h)};
}
// The straight members turn through three frames, the big ones through two.
constexpr MemberFrames kMemberFrames[2] = {
    member_frames(sheet::kEnemySquadStraight0, sheet::kEnemySquadStraight1, sheet::kEnemySquadStraight2, 3),
    member_frames(sheet::kEnemySquadBig0, sheet::kEnemySquadBig1, sheet::kEnemySquadBig0, 2)};
constexpr uint8_t kStraightFramePeriod = 3;
// A straight member whose factor is not below kHpFactorCap gets 32767 hit points. The factor stops
// growing once it reaches kHpGrowCap.
constexpr uint32_t kHpFactorCap = 0xE38F1C8;
constexpr uint32_t kHpGrowCap = 0xE38D556;

// A slot is usable only with no live member, no vanish running and no other kind holding it.
bool slot_free(const HurryUpSquad& q, int slot) {
  return !q.members[slot].live && !vanish_running(q.vanish, slot) && !(q.others_mask & (1u << slot));
}
int first_free_slot(const HurryUpSquad& q) {
  for (int i = 0; i < kFormationSlots; ++i) {
    if (slot_free(q, i)) return i;
  }
  return -1;
}

void member_visibility(SquadMember& m) {
  const MemberFrames& f = kMemberFrames[m.kind & 1];
  m.drawn = enemy_on_playfield(m.x, m.y, f.w, f.h);
  m.visibility = visibility_shift(m.visibility, m.drawn);
}

// Launches nothing when the budget is full or every seeker is in use. The seeker starts at the
// member's (x + 13, y + 12). Its serial is 0 until ops_slot_update has set q.serial.
void launch_seeker(HurryUpSquad& q, GameRandom& rng, const SquadMember& m) {
  if (squad_seekers_live(q) + q.others_shots >= playfield_params().shot_budget) return;
  Seeker* seeker = nullptr;
  for (Seeker& s : q.seekers) {
    if (!s.state) {
      seeker = &s;
      break;
    }
  }
  if (!seeker) return;
  // A seeker meant for a player marked absent goes to the other one.
  const uint8_t target = static_cast<uint8_t>(aim_player(q.players, q.aim_turn, AbsentAim::other));
  *seeker = Seeker{1,
                   static_cast<float>(m.x + 13),
                   static_cast<float>(m.y + 12),
                   9,
                   10,
                   0,
                   static_cast<int16_t>(40 + random_second_word(rng) % 210),
                   target,
                   0,
                   q.serial ? ++*q.serial : 0};
  start_sound(Sound::launch);
}

}  // namespace

// ---- Seeker movement -----------------------------------------------------------------------------

uint8_t steer16(const Seeker& s, GameRandom* rng, float target_x, float target_y) {
  // The reference point is (x + 8, y + 5) of the 16 × 10 seeker. The code adds 1 for left, 2 for
  // right, 4 for down and 8 for up.
  const float rx = s.x + 8, ry = s.y + 5;
  const int code = (target_x <= rx - kDeadZone ? 1 : 0) + (target_x >= rx + kDeadZone ? 2 : 0) +
                   (target_y >= ry + kDeadZone ? 4 : 0) + (target_y <= ry - kDeadZone ? 8 : 0);
  // Left and right, or up and down, cannot both be set, so codes 3 and 7 map to 0 and keep the
  // heading. Example: a target right and below gives 6 → heading 7 → step (2, 2).
  if (code > 10 || kWantedHeading[code] == 0) return s.heading;
  const int h = s.heading;
  // Turns one heading toward the wanted one, the shorter way round. Heading 15 wanting 1 gives
  // diff 2, so it turns up to 16 and wraps to 1 on the next steer.
  const int diff = (kWantedHeading[code] - h + 16) % 16;
  if (diff == 0) return s.heading;
  bool up = diff < 8;
  // For an exactly opposite target it turns down when there is no rng. Otherwise the sign of a
  // value mixed from a draw, mix_b and the code picks the direction, and mix_b is updated.
  if (diff == 8) {
    up = false;
    if (rng) {
      const uint32_t draw = game_random_next(*rng);
      const uint16_t v = static_cast<uint16_t>(4 * code - (draw + rng->mix_b));
      rng->mix_b ^= v;
      up = static_cast<int16_t>(v) < 0;
    }
  }
  return static_cast<uint8_t>(up ? (h == 16 ? 1 : h + 1) : (h == 1 ? 16 : h - 1));
}

// The countdown counts down to 0, steers, and resets to 8. A countdown already at 0 steers on this
// move.
bool seeker_move(Seeker& s) {
  const Step step = kHeadingSteps[(std::clamp<int>(s.heading, 1, 16) - 1)];
  s.x += step.dx;
  s.y += step.dy;
  if (s.steer_countdown > 0) --s.steer_countdown;
  if (s.steer_countdown > 0) return false;
  s.steer_countdown = kSteerPeriod;
  return true;
}

bool seeker_steer_due(const Seeker& s) { return s.steer_countdown == 1; }

// Steers without rng, so opposite targets always turn down. Returns false once the lifetime drops
// below zero.
bool seeker_move_steer(float target_x, float target_y, Seeker& s) {
  if (seeker_move(s)) s.heading = steer16(s, nullptr, target_x, target_y);
  s.lifetime = static_cast<int16_t>(s.lifetime - 1);
  return s.lifetime >= 0;
}

void seeker_box(const Seeker& s, HitBox& out) {
  // One picture per heading 1..16, plain and blinking.
  static constexpr sheet::SheetRect kHeadings[2][16] = {
      {sheet::kEnemySeekerH1, sheet::kEnemySeekerH2, sheet::kEnemySeekerH3, sheet::kEnemySeekerH4,
       sheet::kEnemySeekerH5, sheet::kEnemySeekerH6, sheet::kEnemySeekerH7, sheet::kEnemySeekerH8,
       sheet::kEnemySeekerH9, sheet::kEnemySeekerH10, sheet::kEnemySeekerH11, sheet::kEnemySeekerH12,
       sheet::kEnemySeekerH13, sheet::kEnemySeekerH14, sheet::kEnemySeekerH15, sheet::kEnemySeekerH16},
      {sheet::kEnemySeekerBlinkH1, sheet::kEnemySeekerBlinkH2, sheet::kEnemySeekerBlinkH3,
       sheet::kEnemySeekerBlinkH4, sheet::kEnemySeekerBlinkH5, sheet::kEnemySeekerBlinkH6,
       sheet::kEnemySeekerBlinkH7, sheet::kEnemySeekerBlinkH8, sheet::kEnemySeekerBlinkH9,
       sheet::kEnemySeekerBlinkH10, sheet::kEnemySeekerBlinkH11, sheet::kEnemySeekerBlinkH12,
       sheet::kEnemySeekerBlinkH13, sheet::kEnemySeekerBlinkH14, sheet::kEnemySeekerBlinkH15,
       sheet::kEnemySeekerBlinkH16}};
  const sheet::SheetRect& r = kHeadings[s.blink ? 1 : 0][std::clamp<int>(s.heading, 1, 16) - 1];
  // The screen position is floored, and the picture depends on blink and heading.
  out = HitBox{r.x, r.sheet_y(), static_cast<int32_t>(std::floor(s.x)), static_cast<int32_t>(std::floor(s.y)), r.w,
               r.h, 16};
}

// ---- The squad -----------------------------------------------------------------------------------

void squad_init(HurryUpSquad& q) {
  // A factor of 0x10000 gives a straight member ((9 × 65536 + 32768) >> 16) − 1 = 8 hit points.
  q = HurryUpSquad{};
  q.hum_count = 3;
  q.hp_factor = 0x10000;
}

void squad_set_grow(HurryUpSquad& q, bool grow) {
  q.grow = grow ? 1 : 0;
  // Switching growth on or off also resets hit-point scaling.
  q.hp_factor = 0x10000;
}

void squad_clear_members(HurryUpSquad& q) {
  for (SquadMember& m : q.members) m = SquadMember{};
  q.active = 0;
}

void squad_clear_seekers(HurryUpSquad& q) {
  for (Seeker& s : q.seekers) s = Seeker{};
  q.seeker_counters = ShotCounters{};
}

void squad_begin_stage(HurryUpSquad& q) {
  // Seekers and their counters survive a stage start; only members, vanish markers and the timer
  // are reset.
  squad_clear_members(q);
  q.vanish = VanishMarkers{};
  q.timer = 0;
}

void squad_stop(HurryUpSquad& q) {
  // The timer stops, but members already flying carry on.
  q.timer = 0;
  q.waves = 0;
}

void squad_start(HurryUpSquad& q) {
  q.timer = kSquadFirstWait;
  // The first wave cuts the divisor to 112, so that wave fires at 1 in 112 per tick.
  q.fire_divisor = 120;
  q.waves = 0;
  q.active = 0;
}

void squad_timer_step(HurryUpSquad& q, GameRandom& rng, SquadAnnounce& announce) {
  announce = SquadAnnounce{};
  // The timer runs only while no straight member is flying and it is armed.
  if (q.active || q.timer == 0) return;
  if (--q.timer != 0) return;
  start_sound(Sound::wave_siren);
  q.timer = kSquadWaveWait;
  // The divisor falls by 8 each wave, from 120 to 112 to 104 and so on, down to a floor of 30:
  // max(30, 38) − 8 = 30. Only the first wave, at 112, sets fire_above_109.
  q.fire_divisor = static_cast<uint16_t>(std::max<uint16_t>(q.fire_divisor, 38) - 8);
  announce.wave = 1;
  announce.fire_above_109 = q.fire_divisor > 109;
  // The eighth wave adds a big member at x 48..287, entering from y −28. If no slot is free it is
  // skipped, but the count still resets.
  if (++q.waves > 7) {
    const int slot = first_free_slot(q);
    if (slot >= 0) {
      SquadMember& m = q.members[slot];
      m = SquadMember{};
      m.x = static_cast<int16_t>(48 + random_second_word(rng, 3, false) % 240);
      m.y = -28;
      motion_script_start(m.script, kScriptWander);
      m.hit_points = 50;
      m.kind = SQUAD_BIG;
      m.frame_period = static_cast<uint8_t>(4 + random_first_word(rng) % 5);
      m.frame_countdown = m.frame_period;
      m.live = 1;
      announce.big_placed = 1;
    }
    q.waves = 0;
  }
  // The straight member takes a slot after the big one. With none free the wave is lost, even
  // though the timer is already rearmed.
  const int slot = first_free_slot(q);
  if (slot < 0) return;
  SquadMember& m = q.members[slot];
  m = SquadMember{};
  const bool from_left = random_second_word(rng) & 1;
  m.x = from_left ? -20 : 320;
  m.dx = from_left ? 2 : -2;
  m.y = 30;
  // Example: after one growth step the factor is 72090, and (648810 + 32768) >> 16 = 10, minus 1
  // gives 9 hit points.
  m.hit_points = q.hp_factor < kHpFactorCap
                     ? static_cast<int32_t>(((uint64_t{q.hp_factor} * 9 + 32768) >> 16) - 1)
                     : 32767;
  m.kind = SQUAD_STRAIGHT;
  m.frame_period = kStraightFramePeriod;
  m.frame_countdown = kStraightFramePeriod;
  m.live = 1;
  q.active = 1;
  // Grows the factor by 11/10, rounding: (65536 × 11 + 5) / 10 = 72090.
  if (q.grow && q.hp_factor < kHpGrowCap) q.hp_factor = static_cast<uint32_t>((uint64_t{q.hp_factor} * 11 + 5) / 10);
}

void squad_slot_update(HurryUpSquad& q, GameRandom& rng, int32_t slot) {
  if (slot < 0 || slot >= kFormationSlots) return;
  SquadMember& m = q.members[slot];
  if (!m.live) return;
  if (m.kind == SQUAD_BIG && m.script.script == kScriptFlyOff) {
    // Sent home: straight up and off the top, then gone.
    if (motion_script_step(m.script, m.x, m.y, nullptr, rng) == MOTION_GONE || m.y < -40) {
      m.live = 0;
      return;
    }
  } else if (m.kind == SQUAD_BIG) {
    motion_script_step_bounded(m.script, m.x, m.y, rng, kBeastBounds);
    if (m.frame_countdown == 0) {
      m.frame ^= 1;
      m.frame_countdown = m.frame_period;
    } else {
      --m.frame_countdown;
    }
  } else {
    // Leaving x −39..340 clears active, so squad_timer_step counts again.
    if (m.x < -39 || m.x > 340) {
      m.live = 0;
      q.active = 0;
      return;
    }
    // Fires with a chance of 1 in fire_divisor per tick.
    if (q.fire_divisor != 0 && random_second_word(rng) % q.fire_divisor == 0) launch_seeker(q, rng, m);
    m.x = static_cast<int16_t>(m.x + m.dx);
    if (m.frame_countdown > 0) --m.frame_countdown;
    if (m.frame_countdown == 0) {
      m.frame_countdown = m.frame_period;
      m.frame = static_cast<uint8_t>((m.frame + 1) % 3);
      // hum_count counts completed frame cycles. The engine sound plays after the first 3, then
      // every 8.
      if (m.frame == 0 && --q.hum_count == 0) {
        start_sound(Sound::squad_engine);
        q.hum_count = 8;
      }
    }
  }
  if (m.flash_ticks > 0) --m.flash_ticks;
  m.flashing = m.flash_ticks > 0;
  m.drawn_frame = m.frame;
  member_visibility(m);
}

SeekerBurst squad_seeker_step(HurryUpSquad& q, GameRandom& rng, int32_t index, const SeekerTargets& players,
                              const ShotSerialLog& log) {
  SeekerBurst burst{};
  if (index < 0 || index >= kSquadSeekers) return burst;
  Seeker& s = q.seekers[index];
  if (!s.state) return burst;
  // Records the serial while the log has room, even when the seeker bursts this step.
  if (log.serials && log.count && *log.count < log.capacity) log.serials[(*log.count)++] = s.serial;
  const int t = s.target & 1;
  if (seeker_move(s)) {
    // Only takes a draw from rng; the value is discarded.
    if (players.flag[t]) random_first_word(rng, 100);
    s.heading = steer16(s, &rng, players.x[t], players.y[t]);
    start_sound(Sound::seeker_turn);
  }
  s.blink ^= 1;
  s.lifetime = static_cast<int16_t>(s.lifetime - 1);
  // When its lifetime runs out the seeker bursts at (x − 2, y − 2), and it is counted as an exit
  // so it still weighs on the budget.
  if (s.lifetime < 0) {
    s.state = 0;
    shot_counters_exit(q.seeker_counters, s.visibility);
    start_sound(Sound::explosion, SoundStart::now);
    return SeekerBurst{1, s.x - 2, s.y - 2};
  }
  s.visibility = visibility_shift(s.visibility, enemy_on_playfield(static_cast<int>(s.x), static_cast<int>(s.y), 16, 10));
  return burst;
}

// A target of −2 tests every slot; otherwise only that slot is tested. The coarse check lets the
// shot's top reach only 5 rows below the member's top.
int32_t squad_hit_test(HurryUpSquad& q, const HitBox& shot, int32_t damage, int32_t target, SquadKill& report) {
  for (int i = 0; i < kFormationSlots; ++i) {
    if (target != -2 && target != i) continue;
    SquadMember& m = q.members[i];
    if (!m.live) continue;
    const MemberFrames& f = kMemberFrames[m.kind & 1];
    if (!(m.x + f.w >= shot.screen_x && m.x <= shot.screen_x + shot.width && shot.screen_y <= m.y + f.h &&
          m.y <= shot.screen_y + 5)) {
      continue;
    }
    // The blit width rounds up to a multiple of 16; a width of 26 becomes 32.
    const HitBox box{f.x[m.frame % f.count], f.y, m.x, m.y, (f.w + 15) & ~15, f.h, f.w};
    if (!hit_test(true, shot, box)) continue;
    m.hit_points -= damage;
    if (m.hit_points >= 0) {
      m.flash_ticks = static_cast<uint8_t>(m.flash_ticks + 2);
      report.kind = m.kind;  // the hit's sound is the member kind's
      return kHitHit;
    }
    m.live = 0;
    // The vanish marker keeps the slot out of slot_free until it ends.
    vanish_start(q.vanish, i, m.visibility);
    start_sound(Sound::explosion, SoundStart::now, 3);
    report = SquadKill{1, m.kind, m.x, m.y, -1};
    if (m.kind == SQUAD_STRAIGHT) {
      // Quarters of the board counted from the side the member flew towards.
      const int offset = m.x - 16;
      const int floor_div = offset >= 0 ? offset / 72 : -((-offset + 71) / 72);
      const int quarter = ((floor_div % 4) + 4) % 4;
      report.quarter = m.dx > 0 ? 3 - quarter : quarter;
      q.active = 0;
    }
    return kHitKill;
  }
  return kHitMiss;
}

uint32_t squad_alive_mask(const HurryUpSquad& q) {
  // Vanishing slots count as held, like live members.
  uint32_t mask = q.vanish.mask;
  for (int i = 0; i < kFormationSlots; ++i) mask |= q.members[i].live ? 1u << i : 0u;
  return mask & kAllSlotsMask;
}

bool squad_busy(const HurryUpSquad& q) {
  for (const SquadMember& m : q.members) {
    if (m.live) return true;
  }
  return false;
}

// A rectangle overlap is tested before the pixel test. The first seeker met is destroyed, and its
// burst point is written to x and y.
bool squad_seeker_meets(HurryUpSquad& q, const HitBox& box, int32_t& x, int32_t& y) {
  for (Seeker& s : q.seekers) {
    if (!s.state) continue;
    HitBox seeker{};
    seeker_box(s, seeker);
    const bool boxes_meet = box.screen_x < seeker.screen_x + seeker.width &&
                            seeker.screen_x < box.screen_x + box.width &&
                            box.screen_y < seeker.screen_y + seeker.height && seeker.screen_y < box.screen_y + box.height;
    if (!boxes_meet || !hit_test(true, box, seeker)) continue;
    s.state = 0;
    shot_counters_exit(q.seeker_counters, s.visibility);
    start_sound(Sound::explosion, SoundStart::now);
    x = static_cast<int32_t>(s.x - 2);
    y = static_cast<int32_t>(s.y - 2);
    return true;
  }
  return false;
}

// Includes recently exited and cancelled seekers still held by the counters.
int32_t squad_seekers_live(const HurryUpSquad& q) { return projectiles_live(q.seeker_counters, q.seekers); }

void squad_tick_flags(HurryUpSquad& q) {
  vanish_step(q.vanish);
  shot_counters_age(q.seeker_counters);
  for (SquadMember& m : q.members) m.drawn = 0;
}

void squad_send_home(HurryUpSquad& q) {
  q.timer = 0;
  for (SquadMember& m : q.members) {
    // Only big members fly off; straight members finish their pass.
    if (m.live && m.kind == SQUAD_BIG && m.script.script != kScriptFlyOff) motion_script_start(m.script, kScriptFlyOff);
  }
}

void squad_remove_all(HurryUpSquad& q) {
  for (int i = 0; i < kFormationSlots; ++i) {
    SquadMember& m = q.members[i];
    if (!m.live) continue;
    m.live = 0;
    vanish_start(q.vanish, i, m.visibility);
  }
  // Members vanish and seekers are cancelled, and the timer rearms with the first wait, so waves
  // resume after the wipe.
  projectiles_cancel(q.seeker_counters, q.seekers);
  q.timer = kSquadFirstWait;
  q.active = 0;
}

void squad_draw(const HurryUpSquad& q) {
  // Seekers are drawn first, so members appear over them.
  for (const Seeker& s : q.seekers) {
    if (!s.state) continue;
    HitBox box{};
    seeker_box(s, box);
    enemy_draw_frame(box.sheet_x, box.sheet_y, box.width, box.height, box.screen_x, box.screen_y, false);
  }
  for (const SquadMember& m : q.members) {
    if (!m.live) continue;
    const MemberFrames& f = kMemberFrames[m.kind & 1];
    enemy_draw_frame(f.x[m.drawn_frame % f.count], f.y, f.w, f.h, m.x, m.y, m.flashing);
  }
}

// ---- Kind A in the actor-kind table --------------------------------------------------------------

namespace {

void ops_reset(GameState& game) { squad_begin_stage(game.squad); }
int32_t ops_slot_update(GameState& game, int32_t slot, const ShotContext& context) {
  HurryUpSquad& q = game.squad;
  q.serial = &game.shot_log.serial_counter;
  q.players = context.players;
  squad_slot_update(q, game.random, slot);
  const SquadMember& m = q.members[slot];
  // A member is marked on the occupancy grid at its centre only while its top-left is within
  // 0..303 × 0..271.
  if (m.live && m.x >= 0 && m.x < 304 && m.y >= 0 && m.y < 272) {
    const MemberFrames& f = kMemberFrames[m.kind & 1];
    occupancy_grid_mark(game.grid, game.shot_log.grid_stamp, m.x + f.w / 2, m.y + f.h / 2,
                        static_cast<uint8_t>(slot));
  }
  return 0;
}
void ops_after(GameState& game, const ShotContext& context) {
  // Once the formation has nothing left on the board or to come, the squad has no one left to hurry.
  if (formation_cleared(game.formation) && formation_alive_mask(game.formation) == 0) squad_send_home(game.squad);
  squad_timer_step(game.squad, game.random, game.squad.announce);
  SeekerTargets targets{};
  for (int p = 0; p < 2; ++p) {
    targets.x[p] = context.players.x[p];
    targets.y[p] = context.players.y[p];
  }
  ShotLog& log = game.shot_log;
  for (int i = 0; i < kSquadSeekers; ++i) {
    squad_seeker_step(game.squad, game.random, i, targets,
                      ShotSerialLog{log.enemy_serials, &log.enemy_count, kMaxEnemyShotsLogged});
  }
}
int32_t ops_shot_hit(GameState& game, const ShotProbe& shot, HitReport& out) {
  SquadKill kill{};
  // A negative slot hint becomes −2, which tests every slot.
  const int32_t code = squad_hit_test(game.squad, shot.box, shot.damage, shot.slot_hint < 0 ? -2 : shot.slot_hint, kill);
  if (code == kHitMiss) return code;
  out = HitReport{};
  out.code = code;
  out.slot = shot.slot_hint;
  out.score_class = -1;
  out.bonus_class = -1;
  out.explosion_type = -1;
  // On a plain hit, the kind reported by squad_hit_test chooses the sound.
  out.hit_sound = kill.kind == SQUAD_BIG ? sound_pair_id(1) : Sound::beast_hit;
  if (code == kHitKill) {
    out.x = kill.x;
    out.y = kill.y;
    // Big members explode as type 21 and burst coins; straight members explode as type 10 and set
    // missing_marking.
    out.explosion_type = kill.kind == SQUAD_BIG ? 21 : 10;
    out.coin_burst = kill.kind == SQUAD_BIG ? 1 : 0;
    out.missing_marking = kill.kind == SQUAD_BIG ? 0 : 1;
  }
  return code;
}
void ops_tick_flags(GameState& game) { squad_tick_flags(game.squad); }
void ops_nearest_target(const GameState& game, TargetQuery& query) {
  for (int i = 0; i < kFormationSlots; ++i) {
    const SquadMember& m = game.squad.members[i];
    if (!m.live) continue;
    const MemberFrames& f = kMemberFrames[m.kind & 1];
    target_consider(query, m.x + f.w / 2.0f, m.y + f.h / 2.0f, kKindSquad, i);
  }
}
uint32_t ops_alive_mask(const GameState& game) { return squad_alive_mask(game.squad); }
int32_t ops_live_count(const GameState& game) { return squad_seekers_live(game.squad); }
uint32_t ops_busy(const GameState& game) { return squad_busy(game.squad) ? 1u : 0u; }
void ops_set_others(GameState& game, uint32_t mask, int32_t count) {
  // squad_hit_test's slot choice, slot_free and the seeker budget read these values.
  game.squad.others_mask = mask;
  game.squad.others_shots = count;
}
void ops_draw(GameState& game) { squad_draw(game.squad); }
// Every flying seeker can hit a ship; a spent one stops flying.
void ops_add_hazards(GameState& game, HazardList& list) {
  for (Seeker& s : game.squad.seekers) {
    if (!s.state) continue;
    HitBox box{};
    seeker_box(s, box);
    hazard_add(list, Hazard{&s.state, nullptr, 0, s.serial, static_cast<int16_t>(box.screen_x),
                            static_cast<int16_t>(box.screen_y), box});
  }
}
// The formation's slot results: 2 (fewer than 3 left to release) starts the timer, 1 stops it.
void ops_formation_signal(GameState& game, int32_t result) {
  // Any other result leaves the timer as it is.
  if (result == 2) squad_start(game.squad);
  if (result == 1) squad_stop(game.squad);
}

}  // namespace

void hurry_up_squad_reset(HurryUpSquad& squad) {
  // No begin_board entry is set; the squad starts from formation signals.
  squad_init(squad);
  ActorKindOps ops{};
  ops.reset = ops_reset;
  ops.slot_update = ops_slot_update;
  ops.after = ops_after;
  ops.shot_hit = ops_shot_hit;
  ops.tick_flags = ops_tick_flags;
  ops.alive_mask = ops_alive_mask;
  ops.live_count = ops_live_count;
  ops.busy = ops_busy;
  ops.set_others = ops_set_others;
  ops.draw = ops_draw;
  ops.formation_signal = ops_formation_signal;
  ops.add_hazards = ops_add_hazards;
  ops.nearest_target = ops_nearest_target;
  register_actor_kind(kKindSquad, ops);
}

}  // namespace szorbix
