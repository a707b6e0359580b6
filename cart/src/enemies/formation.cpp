/*
 * Runs one board's formation: aliens that enter along motion scripts, settle into a swaying grid,
 * dive alone or in squads and roam once few enemies remain, plus the beasts that follow them and
 * the enemy shot pool. Each formation_slot_update moves an occupied slot, and uses an empty one to
 * release the next alien or, once no aliens remain to release, a beast owned by that slot.
 * formation_tick_start clears the tick's activity flags and moves the bonus popup; formation_after
 * runs group timers and sway; formation_tick_flags ages vanish markers, shot counters and plain
 * explosions. Player shots, smart bombs, capture beams and wipes reach the same Formation through
 * the hit, bomb, collide and remove calls, which report kills and bonuses back. Bullets and bolts
 * are budgeted against flying shots plus those the ShotCounters still hold.
 */
#include "formation.h"

#include <algorithm>
#include <array>

#include "actors.h"
#include "collision.h"
#include "formation_looks.h"
#include "formation_tables.h"
#include "game_state.h"
#include "playfield_params.h"
#include "qvn.h"
#include "sound.h"
#include "sprite_looks.h"
#include "stage_table.h"
#include "szorbix/sheet_registry.h"

namespace szorbix {

using namespace formation_data;

namespace {

// ---- Helpers -------------------------------------------------------------------------------------

uint16_t random_mod(GameRandom& rng, uint32_t n) { return n ? static_cast<uint16_t>(random_second_word(rng) % n) : 0; }

// False once this pass has used its per-tick allowance, or when flying shots, shots the counters
// still hold and other kinds' shots together reach the budget. Bullets and beast bolts both pass
// here; formation_queue_bomb checks only the budget half.
bool shot_can_be_allocated(const Formation& f) {
  const PlayfieldParams& p = playfield_params();
  if (f.pass_shots >= p.enemy_shots_per_tick) return false;
  return formation_shots_live(f) + f.others_shots < p.shot_budget;
}

// First free entry of the 80-shot pool, or null when all are flying; callers then skip the shot
// without firing.
EnemyShot* free_shot(Formation& f) {
  for (EnemyShot& s : f.shots) {
    if (s.state == 0) return &s;
  }
  return nullptr;
}

// Shots take the next number of the board's shared serial counter when one is handed in; with no
// counter every shot gets serial 0.
uint64_t next_serial(Formation& f) { return f.serial ? ++*f.serial : 0; }

// Counts toward pass_shots, which shot_can_be_allocated compares with the per-tick limit;
// visibility starts at 0, so the shot counts as unseen until its first step.
void fire_shot(Formation& f, EnemyShot& s, uint8_t shot_class, uint32_t kind, int16_t x, int16_t y, int16_t dx,
               int16_t dy) {
  s = EnemyShot{1, shot_class, kind, x, y, dx, dy, 0, next_serial(f)};
  f.pass_shots++;
}

// -1 closes the whole group: group_count_down ignores groups at or below 0, so once any member
// finishes or leaves its path the group pays no bonus, and formation_after skips a group whose
// timer is also -1.
void close_group(Formation& f, FormationSlot& s) { f.group_left[s.group] = -1; }

// Also drops any smart-bomb explosion, so formation_busy stops counting the slot.
void empty_slot(FormationSlot& s) {
  s.state = ALIEN_EMPTY;
  s.draw_mode = 0;
  s.animated.animated = 0;
}

// The sway countdown steps; at 0 the sway phase advances.
void sway_tick(FormationSlot& s) {
  // With sway_period 3 the phase advances every third tick (countdown 2, 1, 0, then reload); a
  // period of 0 reloads 0 and so advances the phase every tick.
  if (s.sway_countdown > 0) --s.sway_countdown;
  if (s.sway_countdown == 0) {
    s.sway_countdown = s.sway_period;
    s.sway_phase = (s.sway_phase + 1) & 3;
  }
}

// Grid and roaming frames are 16 plus the table entry for the two-bit phase.
uint8_t sway_frame(const FormationSlot& s) { return static_cast<uint8_t>(16 + kSwayFrames[s.sway_phase & 3]); }

// A fire_divisor of 0 silences the aliens. Otherwise, with d = fire_divisor + fire_bias, an alien
// fires when the roll is 0 or 1, so d = 40 gives 2 chances in 40 per tick; d of 0 or less skips
// the roll. The bullet leaves the sprite's centre (+8, +8), falls straight at shot_speed and takes
// the alien's variant as its class.
void alien_fire(Formation& f, GameRandom& rng, FormationSlot& s) {
  if (f.fire_divisor == 0) return;
  const int32_t d = f.fire_divisor + f.fire_bias;
  if (d > 0 && random_mod(rng, static_cast<uint32_t>(d)) >= 2) return;
  if (!shot_can_be_allocated(f)) return;
  EnemyShot* shot = free_shot(f);
  if (!shot) return;
  fire_shot(f, *shot, s.variant, SHOT_BULLET, static_cast<int16_t>(s.x + 8), static_cast<int16_t>(s.y + 8), 0,
            f.shot_speed);
  start_sound(Sound::alien_shot);
}

// While more enemies than roam_threshold remain, a finished path returns the alien to the grid; at
// or below it the alien switches to 16.16 motion seeded from its pixel position, each velocity
// 0x8000 (half a pixel a tick) plus a random word.
void maybe_roam(Formation& f, GameRandom& rng, FormationSlot& s) {
  if (formation_enemies_left(f) > f.roam_threshold) {
    s.state = ALIEN_IN_FORMATION;
    return;
  }
  s.state = ALIEN_ROAMING;
  s.fx = s.x * 65536;
  s.fy = s.y * 65536;
  s.vx = 0x8000 + random_second_word(rng);
  s.vy = 0x8000 + random_second_word(rng);
}

// The dive path comes from the first min(stage / 6, 12) + 8 entries of the dive table: 8 on stage
// 1, 13 on stage 30, all 20 from stage 72 on. Variant 0 dives alone; other variants lead a squad.
void start_dive(Formation& f, GameRandom& rng, int slot) {
  FormationSlot& leader = f.slots[slot];
  const uint32_t range = static_cast<uint32_t>(std::min(f.stage / 6, 12) + 8);
  const uint16_t script = kDiveScripts[random_mod(rng, range)];
  leader.state = ALIEN_DIVING;
  motion_script_start(leader.script, script);
  start_sound(Sound::alien_dive);
  if (leader.variant == 0) return;
  // A leader takes along the aliens just below it, one each to the left, in line and to the right.
  int members[4] = {slot, -1, -1, -1};
  // Candidates must rest in the grid exactly one row (20 pixels) below the leader, 17 pixels to
  // either side or straight under it; the first slot found for each position wins.
  for (int i = 0; i < kFormationSlots; ++i) {
    const FormationSlot& e = f.slots[i];
    if (i == slot || e.state != ALIEN_IN_FORMATION || e.home_y != leader.home_y + 20) continue;
    const int dx = e.home_x - leader.home_x;
    const int side = dx == -17 ? 1 : dx == 0 ? 2 : dx == 17 ? 3 : 0;
    if (side && members[side] < 0) members[side] = i;
  }
  // Members start the same dive script as the leader.
  for (int m = 1; m < 4; ++m) {
    if (members[m] < 0) continue;
    f.slots[members[m]].state = ALIEN_DIVING;
    motion_script_start(f.slots[members[m]].script, script);
  }
  // Every member stores the whole squad as slot + 1 in leader, left, centre, right order, with 255
  // in its own entry; formation_hit_test reads these links. A leader in slot 4 with a left partner
  // in slot 9 stores {255, 10, 0, 0}, the partner {5, 255, 0, 0}.
  for (int m = 0; m < 4; ++m) {
    if (members[m] < 0) continue;
    FormationSlot& e = f.slots[members[m]];
    for (int k = 0; k < 4; ++k) e.squad_links[k] = members[k] < 0 ? 0 : static_cast<uint8_t>(members[k] + 1);
    e.squad_links[m] = 255;
  }
}

// One tick of an occupied slot: the state's motion runs first, then, unless the slot emptied, the
// shared tail sets flash, draw mode and the visibility bits from whether the current frame lands
// on the playfield.
void move_alien(Formation& f, GameRandom& rng, int slot) {
  FormationSlot& s = f.slots[slot];
  switch (s.state) {
    case ALIEN_ENTERING:
    case ALIEN_DIVING: {
      sway_tick(s);
      const int result = motion_script_step(s.script, s.x, s.y, &s.direction_frame, rng);
      // Entering aliens with a drift also move sideways by a 16.16 amount: drift 0x18000 (1.5
      // pixels) gives steps of 1, 2, 1, 2 while the accumulator keeps the fraction; the division
      // truncates toward zero, so negative drift works the same way.
      if (s.state == ALIEN_ENTERING && s.drift != 0) {
        s.drift_accumulator += s.drift;
        const int whole = s.drift_accumulator / 65536;
        s.x = static_cast<int16_t>(s.x + whole);
        s.drift_accumulator -= whole * 65536;
      }
      s.drawn_frame = s.direction_frame;
      // A path that halts or wraps hands the alien to the grid or to roaming; a path that leaves
      // the screen empties the slot and counts an escape, capped at 65535. Aliens fire only on
      // ticks their path goes on.
      if (result == MOTION_HALTED || result == MOTION_WRAPPED) {
        s.drift = 0;
        s.drift_accumulator = 0;
        close_group(f, s);
        maybe_roam(f, rng, s);
      } else if (result == MOTION_GONE) {
        close_group(f, s);
        empty_slot(s);
        if (f.escaped < 65535) f.escaped++;
      } else {
        alien_fire(f, rng, s);
      }
      break;
    }
    case ALIEN_IN_FORMATION: {
      // The alien walks one pixel per tick on each axis toward its home shifted by the formation's
      // sway, and can dive only once its x has caught up.
      const int16_t target_x = static_cast<int16_t>(s.home_x + f.sway_offset);
      if (s.y != s.home_y) s.y = static_cast<int16_t>(s.y + (s.y < s.home_y ? 1 : -1));
      if (s.x != target_x) {
        s.x = static_cast<int16_t>(s.x + (s.x < target_x ? 1 : -1));
      } else {
        // Variant 0 dives with a 1-in-dive_divisor chance; other variants use dive_divisor - 50
        // when it is above 50, else 5, so dive_divisor 120 gives 1 in 120 and 1 in 70.
        const uint32_t divisor = s.variant == 0 ? f.dive_divisor : (f.dive_divisor > 50 ? f.dive_divisor - 50u : 5u);
        if (random_mod(rng, divisor) == 0) {
          start_dive(f, rng, slot);
          break;
        }
      }
      // Checked every tick, so grid aliens break off to roam as soon as the count falls to
      // roam_threshold, not only when a path ends.
      if (formation_enemies_left(f) <= f.roam_threshold) maybe_roam(f, rng, s);
      sway_tick(s);
      s.drawn_frame = sway_frame(s);
      break;
    }
    case ALIEN_ROAMING:
      s.fx += s.vx;
      s.fy += s.vy;
      // Roaming bounces between x 2 and 304, reverses at random about once in 70 ticks, and wraps
      // from below y 277 back to y -20 with a dive sound.
      if (s.fx < 2 * 65536 || s.fx > 304 * 65536) {
        s.fx = std::clamp(s.fx, 2 * 65536, 304 * 65536);
        s.vx = -s.vx;
      }
      if (random_mod(rng, 70) == 0) s.vx = -s.vx;
      if (s.fy > 277 * 65536) {
        s.fy = -20 * 65536;
        start_sound(Sound::alien_dive);
      }
      s.x = static_cast<int16_t>(s.fx >> 16);
      s.y = static_cast<int16_t>(s.fy >> 16);
      sway_tick(s);
      s.drawn_frame = sway_frame(s);
      alien_fire(f, rng, s);
      break;
    // Smart-bomb kills run the animated explosion and leave a vanish marker at its end; the return
    // skips the shared tail because the slot is now empty. Shot-down aliens run the plain one:
    // each step lasts 6 ticks (5 countdown ticks, then the step), showing frames 21 to 26, and
    // formation_tick_flags ends it through explosion.count.
    case ALIEN_EXPLODING:
      if (s.animated.animated) {
        f.activity |= kActivityExplosion;
        if (explosion_step(s.animated, s.hit_countdown, s.x, s.y)) {
          vanish_start(f.vanish, slot, s.visibility);
          empty_slot(s);
          return;
        }
        break;
      }
      if (s.explosion.ticks > 0) {
        --s.explosion.ticks;
      } else if (s.explosion.step < 5) {
        s.explosion.step++;
        s.explosion.ticks = 5;
      }
      s.drawn_frame = static_cast<uint8_t>(21 + s.explosion.step);
      f.activity |= kActivityMoving;
      break;
    case ALIEN_TUMBLING:
      // A tumbling alien keeps a constant 16.16 velocity and spins through frames 0..15 until its
      // point (x + 1, y + 20) leaves 0..311 by 0..300; the slot then empties without a vanish
      // marker.
      if (s.y + 20 >= 0 && s.y + 20 <= 300 && s.x + 1 >= 0 && s.x + 1 <= 311) {
        s.fx += s.vx;
        s.fy += s.vy;
        s.x = static_cast<int16_t>(s.fx >> 16);
        s.y = static_cast<int16_t>(s.fy >> 16);
        s.drawn_frame = static_cast<uint8_t>((s.drawn_frame + 1) & 15);
      } else {
        empty_slot(s);
      }
      break;
    // explosion.ticks times the hit state: hit_countdown 8 loses one every 3 ticks, about 24 ticks
    // in all; then the alien drops one variant, takes that variant's hit points (entry 0 for
    // variant 0, entry 1 otherwise) and resumes the state it was hit in.
    case ALIEN_HIT:
      if (s.hit_countdown > 0) {
        if (--s.explosion.ticks <= 0) {
          s.explosion.ticks = 3;
          --s.hit_countdown;
        }
      } else {
        s.variant = static_cast<uint8_t>(s.variant - 1);
        s.hit_points = f.hit_points[s.variant == 0 ? 0 : 1];
        s.state = s.state_before_hit;
      }
      break;
    default:
      break;
  }
  if (s.state == ALIEN_EMPTY) return;
  if (s.flash_ticks > 0) --s.flash_ticks;
  s.flashing = s.flash_ticks > 0;
  // draw_mode 3 shows the hit frame, 2 the flash while flash_ticks run, 1 the normal frame.
  s.draw_mode = s.state == ALIEN_HIT ? 3 : (s.flashing ? 2 : 1);
  SheetRect r{};
  const bool drawn = alien_frame_rect(variant_look(f, s.variant), s.drawn_frame, r) && on_playfield(s.x, s.y, r.w, r.h);
  s.visibility = visibility_shift(s.visibility, drawn);
}

void release_beast(Formation& f, GameRandom& rng, int slot) {
  // Beasts live in a ring of six entries indexed by beasts_count, so a seventh release reuses the
  // first entry. The beast starts above the top at y -28 and a random x of 48..287, owned by the
  // empty slot that released it, and advances its frame on its first update.
  FormationBeast& b = f.beasts[f.beasts_count % kMaxBeasts];
  b = FormationBeast{};
  b.x = static_cast<int16_t>(48 + random_second_word(rng, 3, false) % 240);
  b.y = -28;
  b.hit_points = f.beast_hit_points;
  b.live = 1;
  b.owner = static_cast<uint8_t>(slot);
  b.frame_countdown = 1;
  motion_script_start(b.script, kScriptWander);
  f.beasts_count++;
}

void beast_update(Formation& f, GameRandom& rng, FormationBeast& b) {
  // An exploding beast only plays out its explosion; at its end it dies and its owner slot gets a
  // vanish marker.
  if (b.explosion.animated) {
    f.activity |= kActivityExplosion;
    if (explosion_step(b.explosion, b.frame_countdown, b.x, b.y)) {
      b.live = 0;
      vanish_start(f.vanish, b.owner, b.visibility);
    }
    return;
  }
  f.activity |= kActivityMoving;
  motion_script_step_bounded(b.script, b.x, b.y, rng, kBeastBounds);
  // Beasts fire 1 in d ticks, or every tick when d is 0 or less, at the player aim_player picks; a
  // negative target fires nothing.
  const int32_t d = f.fire_divisor + f.fire_bias;
  if ((d <= 0 || random_mod(rng, static_cast<uint32_t>(d)) == 0) && shot_can_be_allocated(f)) {
    // A bolt aimed at a player marked absent is not drawn.
    const int32_t target = aim_player(f.players, f.aim_turn, AbsentAim::hold);
    EnemyShot* shot = target < 0 ? nullptr : free_shot(f);
    if (shot) {
      // The bolt drifts sideways by u / 64 with u = player x - beast x - 130, where u of -1 to -64
      // gives 0: player 300 and beast 20 give u = 150 and dx 2; player 0 and beast 100 give u =
      // -230 and dx -3. It falls 2 pixels a tick.
      const int u = static_cast<int16_t>(f.players.x[target]) - b.x - 130;
      const int dx = u >= 0 ? (u >> 6) : 1 - (-u + 63) / 64;
      fire_shot(f, *shot, 0, SHOT_BEAST_BOLT, static_cast<int16_t>(b.x + 13), static_cast<int16_t>(b.y + 16),
                static_cast<int16_t>(dx), 2);
      start_sound(sound_pair_id(0));
    }
  }
  if (b.frame_countdown > 0) --b.frame_countdown;
  if (b.frame_countdown == 0) {
    // Wounded beasts animate faster: a frame lasts min(hit_points / 4, 10) + 1 ticks, 11 at 40
    // points and 3 at 8. beast_frames of 0 is treated as 1.
    b.frame_countdown = static_cast<uint8_t>(std::min(b.hit_points / 4, 10) + 1);
    b.previous_frame = b.frame;
    b.frame = static_cast<uint8_t>((b.frame + 1) % std::max<uint8_t>(f.beast_frames, 1));
  }
  if (b.flash_ticks > 0) --b.flash_ticks;
  b.flashing = b.flash_ticks > 0;
  b.drawn = on_playfield(b.x, b.y, 32, 32);
  b.visibility = visibility_shift(b.visibility, b.drawn);
}

// Returns 0 when the slot cannot take an alien, 1 when the call released one or spent its turn
// waiting, and 2 when a release leaves fewer than 3 to release.
int32_t release_alien(Formation& f, GameRandom& rng, int slot) {
  FormationSlot& s = f.slots[slot];
  if (!s.live || (s.state != ALIEN_PLACED && s.state != ALIEN_EMPTY)) return 0;
  // Stages beyond the table reuse its last row, stages below 1 its first.
  const StageEntries& entries = kEntryTable[std::clamp(f.stage, 1, kStageCount) - 1];
  int group = -1;
  int16_t x = 0, y = 0;
  // Kamikaze boards release bursts of five from one group, cycling through the groups. A new burst
  // starts only on a tick when burst_wait reads 0; setting it to -1 makes formation_tick_start
  // wrap it to 168, so the next burst waits another 168 ticks.
  if (f.board_type == kBoardKamikaze) {
    if (f.burst_left == 0) {
      if (f.burst_wait != 0) return 1;
      f.burst_group = f.next_group;
      f.next_group = static_cast<uint8_t>((f.burst_group + 1) % kFormationGroups);
      f.burst_left = 5;
      f.burst_stagger = 0;
      f.drift_index = 0;
      f.burst_wait = -1;
    }
    const EntryPoint& e = entries[f.burst_group];
    const uint16_t interval = f.row ? f.row->release_intervals[f.burst_group] : 0;
    f.burst_left--;
    // A group with no entry path still spends its place in the burst and its spacing, but releases
    // nothing.
    if (e.script < 0) {
      f.burst_stagger = static_cast<int16_t>(f.burst_stagger + interval);
      return 1;
    }
    group = f.burst_group;
    x = e.x;
    // Each alien of a burst enters lower by the group's release interval, summed over the burst so
    // far.
    y = static_cast<int16_t>(e.y + f.burst_stagger);
    f.burst_stagger = static_cast<int16_t>(f.burst_stagger + interval);
  } else {
    // Other boards release from the highest-numbered group whose timer has run down to 0, then
    // reload that timer; a group without an entry path reloads but sends nothing.
    for (int g = kFormationGroups - 1; g >= 0; --g) {
      if (f.group_timer[g] == 0) {
        group = g;
        break;
      }
    }
    if (group < 0) return 1;
    f.group_timer[group] = f.row ? f.row->release_intervals[group] : 0;
    if (entries[group].script < 0) return 1;
    x = entries[group].x;
    y = entries[group].y;
  }
  // Every per-life field is reset, since the slot may hold leftovers from an alien that exploded,
  // tumbled or escaped.
  s.state = ALIEN_ENTERING;
  s.group = static_cast<uint8_t>(group);
  s.x = x;
  s.y = y;
  s.flash_ticks = 0;
  s.flashing = 0;
  s.explosion = PlainExplosion{};
  s.animated = AnimatedExplosion{};
  std::fill(std::begin(s.squad_links), std::end(s.squad_links), 0);
  s.hit_points = f.hit_points[s.variant == 0 ? 0 : 1];
  s.drift = 0;
  s.drift_accumulator = 0;
  motion_script_start(s.script, static_cast<uint16_t>(entries[group].script));
  f.to_release--;
  // Kamikaze entries take a sideways drift from the table row of the group's kind (kinds outside
  // 0..5 use row 0), cycling through the row's five columns alien by alien.
  if (f.board_type == kBoardKamikaze) {
    const int16_t kind = f.row ? f.row->group_kinds[group] : 0;
    s.drift = kDriftTable[kind >= 0 && kind <= 5 ? kind : 0][f.drift_index];
    f.drift_index = static_cast<uint8_t>((f.drift_index + 1) % 5);
    start_sound(Sound::formation_chirp);
  }
  // The new alien takes its first step on the tick it is released.
  move_alien(f, rng, slot);
  return f.to_release < 3 ? 2 : 1;
}

}  // namespace


// ---- Vanish markers and shot counters ------------------------------------------------------------

void vanish_start(VanishMarkers& m, int slot, uint8_t visibility) {
  // A marker starts with 2 ticks of countdown and the object's last two visibility bits as its
  // phase.
  if (slot < 0 || slot >= kFormationSlots) return;
  m.mask |= 1u << slot;
  m.ticks[slot] = 2;
  m.phase[slot] = visibility & 3;
}

// Each step swaps the phase's two bits and counts down only when the old bit 1 was set, so phase 3
// clears in 2 steps, phase 2 in 3 and phase 1 in 4 (1, 2, 1, 2 with the ticks falling on the
// twos).
void vanish_step(VanishMarkers& m) {
  for (int i = 0; i < kFormationSlots; ++i) {
    if (!(m.mask & (1u << i))) continue;
    const uint8_t p = m.phase[i];
    if ((p & 2) && m.ticks[i] > 0) m.ticks[i]--;
    m.phase[i] = static_cast<uint8_t>(((p & 1) << 1) | ((p >> 1) & 1));
    if (m.ticks[i] == 0) m.mask &= ~(1u << i);
  }
}

bool vanish_running(const VanishMarkers& m, int slot) { return (m.mask >> slot) & 1u; }

// A shot seen on its last frame (bit 0) lands in exits[2], an unseen one in exits[0]; both clear
// at the next shot_counters_age.
void shot_counters_exit(ShotCounters& c, uint8_t visibility) { c.exits[(visibility & 1) ? 2 : 0]++; }

void shot_counters_cancel_exits(ShotCounters& c) {
  // On a wipe every exit, fresh or aged, folds into the cancel counter of the same low index, so
  // it still counts against the budget.
  for (int i = 0; i < 4; ++i) c.cancels[i] = static_cast<uint8_t>(c.cancels[i] + c.exits[i] + c.exits[4 + i]);
  std::fill(std::begin(c.exits), std::end(c.exits), 0);
}

// Ages the counters once a tick: fresh exits vanish, cancels[1] moves to cancels[2], then
// exits[5], then exits[6], and cancels[3] sits one age in exits[7], so a cancelled shot counts for
// three more ages or one, by its visibility.
void shot_counters_age(ShotCounters& c) {
  for (int i = 0; i < 4; ++i) c.exits[i] = 0;
  const uint8_t old5 = c.exits[5];
  c.exits[5] = c.cancels[2];
  c.exits[6] = old5;
  c.exits[7] = c.cancels[3];
  c.cancels[2] = c.cancels[1];
  c.cancels[1] = 0;
  c.cancels[3] = 0;
}

int32_t shot_counters_total(const ShotCounters& c) {
  int32_t n = 0;
  for (uint8_t v : c.exits) n += v;
  for (uint8_t v : c.cancels) n += v;
  return n;
}


// Clears the activity flags the slot updates set during the tick, and moves the bonus popup: it
// rises a pixel a tick, advances a frame every 5 ticks, shows while frame < 5 and ends after frame
// 7.
void formation_tick_start(Formation& f) {
  f.activity = 0;
  BonusPopup& p = f.bonus_popup;
  if (p.active) {
    p.y--;
    if (p.blink == 0) {
      p.blink = 4;
      p.frame++;
    } else {
      p.blink--;
    }
    p.visible = p.frame < 5;
    if (p.frame > 7) p.active = 0;
  }
  // burst_wait counts down through 169..0 and wraps; release_alien starts bursts when it reads 0.
  f.burst_wait = static_cast<int16_t>(f.burst_wait - 1 < 0 ? f.burst_wait + 169 : f.burst_wait - 1);
}

int32_t formation_enemies_left(const Formation& f) {
  // Subtracts crossing_kills from the total; hit and tumbling aliens count, exploding aliens and
  // beasts in their explosion do not.
  int32_t n = static_cast<int32_t>(f.to_release) + (f.beasts_max - f.beasts_count) - f.crossing_kills;
  for (const FormationSlot& s : f.slots) {
    if (s.state != ALIEN_EMPTY && s.state != ALIEN_PLACED && s.state != ALIEN_EXPLODING) n++;
  }
  for (const FormationBeast& b : f.beasts) n += b.live && !b.explosion.animated ? 1 : 0;
  return n;
}

// Runs one slot: an occupied slot moves; an empty one first serves any live beast it owns,
// otherwise it may release. Returns release_alien's code, 1 after a beast release, and 0 when
// nothing was released.
int32_t formation_slot_update(Formation& f, GameRandom& rng, int32_t slot) {
  if (slot < 0 || slot >= kFormationSlots) return 0;
  FormationSlot& s = f.slots[slot];
  if (s.state != ALIEN_EMPTY && s.state != ALIEN_PLACED) {
    move_alien(f, rng, slot);
    if (s.state != ALIEN_EMPTY) f.activity |= kActivityMoving;
    return 0;
  }
  for (FormationBeast& b : f.beasts) {
    if (b.live && b.owner == slot) {
      beast_update(f, rng, b);
      return 0;
    }
  }
  // A slot stays unused while its vanish marker runs, while others_mask holds it for another kind,
  // and on a board with no stage row.
  if (vanish_running(f.vanish, slot) || (f.others_mask & (1u << slot)) || !f.row) return 0;
  // All aliens released and every beast out: nothing left to release.
  if (f.beasts_max + f.to_release == f.beasts_count) return 0;
  f.activity |= kActivityMoving;
  // Beasts come only after the last alien is released, one per visit to a free slot; the beast
  // just written sits at (beasts_count - 1) % 6 and moves at once.
  if (f.to_release == 0) {
    release_beast(f, rng, slot);
    beast_update(f, rng, f.beasts[(f.beasts_count - 1) % kMaxBeasts]);
    return 1;
  }
  return release_alien(f, rng, slot);
}

void formation_after(Formation& f) {
  // Group timers run only on non-kamikaze boards with aliens left to release. A timer that reached
  // 0 is reloaded at the next call, so a group may release during one round of slot updates;
  // groups with both values at -1 stay idle.
  if (f.board_type != kBoardKamikaze && f.to_release > 0) {
    for (int g = 0; g < kFormationGroups; ++g) {
      if (f.group_left[g] == -1 && f.group_timer[g] == -1) continue;
      if (f.group_timer[g] <= 0) {
        f.group_timer[g] = f.row ? f.row->release_intervals[g] : 0;
      } else {
        f.group_timer[g]--;
      }
    }
  }
  // Every sway_period ticks (at least 1) the grid shifts by sway_step; after sway_count shifts the
  // step reverses, so step 1 and count 8 swing the grid 8 pixels each way.
  if (f.sway_wait > 0) --f.sway_wait;
  if (f.sway_wait == 0 && f.row) {
    f.sway_wait = std::max<uint16_t>(f.row->sway_period, 1);
    f.sway_offset = static_cast<int16_t>(f.sway_offset + f.sway_step);
    if (f.sway_left > 0) --f.sway_left;
    if (f.sway_left == 0) {
      f.sway_step = static_cast<int16_t>(-f.sway_step);
      f.sway_left = f.row->sway_count;
    }
  }
}

// Shots outside x 0..310 or y -30..282 after their move are freed and counted as exits; shots
// still flying are logged while the log has room, then get visibility bits from their frame.
void formation_shots_step(Formation& f, const ShotSerialLog& log) {
  for (EnemyShot& s : f.shots) {
    if (s.state == 0) continue;
    s.x = static_cast<int16_t>(s.x + s.dx);
    s.y = static_cast<int16_t>(s.y + s.dy);
    if (s.x < 0 || s.x > 310 || s.y < -30 || s.y > 282) {
      shot_counters_exit(f.shot_counters, s.visibility);
      s.state = 0;
      continue;
    }
    if (log.serials && log.count && *log.count < log.capacity) log.serials[(*log.count)++] = s.serial;
    SheetRect r{};
    s.visibility = visibility_shift(s.visibility, shot_frame(f, s, r) && on_playfield(s.x, s.y, r.w, r.h));
  }
}

bool formation_shot_box(const Formation& f, const EnemyShot& s, HitBox& out) {
  SheetRect r{};
  if (!s.state || !shot_frame(f, s, r)) return false;
  out = box_of(r, s.x, s.y);
  return true;
}

void formation_shot_spend(Formation& f, EnemyShot& s) {
  if (!s.state) return;
  shot_counters_exit(f.shot_counters, s.visibility);
  s.state = 0;
}

void formation_queue_bomb(Formation& f, int16_t x, int16_t y) {
  // Heavy bombs check only the shot budget, not the per-tick allowance, add nothing to pass_shots
  // and fall 8 pixels a tick.
  if (formation_shots_live(f) + f.others_shots >= playfield_params().shot_budget) return;
  EnemyShot* shot = free_shot(f);
  if (shot) *shot = EnemyShot{1, 0, SHOT_HEAVY_BOMB, x, y, 0, 8, 0, next_serial(f)};
}

void formation_show_bonus(Formation& f, int16_t x, int16_t y, uint8_t index) {
  // The popup starts with blink 8, so its first frame change comes on the ninth tick and later
  // ones every 5.
  f.bonus_popup = BonusPopup{x, y, 8, index, 0, 0, 1, 1};
}

// A group loses one alien; the group that reaches 0 earns the next group bonus (six a board at most).
static uint8_t group_count_down(Formation& f, FormationSlot& s) {
  int16_t& left = f.group_left[s.group];
  // A group at 0 or below is closed or already paid, so only the alien taking it from 1 to 0 pays;
  // kGroupBonus and the popup are indexed by how many group bonuses came before.
  if (left <= 0 || --left != 0 || f.bonus_count >= 6) return kNoBonus;
  const uint8_t bonus = kGroupBonus[f.bonus_count];
  formation_show_bonus(f, s.x, s.y, f.bonus_count);
  f.bonus_count++;
  return bonus;
}

int32_t formation_hit_test(Formation& f, GameRandom& rng, const HitBox& shot, int32_t damage, int32_t target,
                           int32_t weapon_class, KillReport& report) {
  const int sx = shot.screen_x, sy = shot.screen_y, sw = shot.width;
  for (int i = 0; i < kFormationSlots; ++i) {
    // target -2 tests every slot; any other value tests that slot alone.
    if (target != -2 && target != i) continue;
    FormationSlot& s = f.slots[i];
    // Only entering, grid, diving and roaming aliens can be hit.
    if (s.state < ALIEN_ENTERING || s.state > ALIEN_ROAMING) continue;
    // A cheap box test (alien 16 wide and 13 tall against 5 rows of the shot) runs before the
    // exact test against the frame, which falls back to 16 by 16 when the frame has no rect.
    if (!(sx <= s.x + 16 && s.x <= sx + sw && s.y <= sy + 5 && sy <= s.y + 13)) continue;
    SheetRect r{};
    if (!alien_frame_rect(variant_look(f, s.variant), s.drawn_frame, r)) r = {0, 0, 16, 16};
    if (!hit_test(true, shot, box_of(r, s.x, s.y))) continue;
    // A shot that leaves hit points only wounds and flashes the alien; a lethal shot on a variant
    // above 0 starts the hit state, which later demotes it one variant, so only variant 0 dies
    // here.
    if (damage < s.hit_points) {
      s.hit_points = static_cast<uint16_t>(s.hit_points - damage);
      s.flash_ticks = static_cast<uint8_t>(s.flash_ticks + 2);
      start_sound(Sound::alien_hit);
      return kHitHit;
    }
    if (s.variant > 0) {
      s.state_before_hit = s.state;
      s.state = ALIEN_HIT;
      s.hit_countdown = 8;
      s.explosion.ticks = 3;
      s.hit_frame_set = random_second_word(rng) & 1;
      start_sound(Sound::alien_hit);
      return kHitHit;
    }
    report = KillReport{};
    report.group_bonus = kNoBonus;
    report.squad_bonus = kNoBonus;
    report.group_bonus = group_count_down(f, s);
    // A member of a diving squad pays by how many of its partners are already down.
    bool in_squad = false;
    int down = 0;
    for (int k = 0; k < 4; ++k) {
      const uint8_t link = s.squad_links[k];
      if (link == 0 || link == 255) continue;
      in_squad = true;
      const FormationSlot& p = f.slots[link - 1];
      // A partner counts as down when its slot is empty, past the known states, or in a plain
      // explosion; smart-bomb explosions do not count. Two partners down pays kGroupBonus[2].
      if (p.state == ALIEN_EMPTY || p.state >= 9 || (p.state == ALIEN_EXPLODING && !p.animated.animated)) down++;
    }
    if (in_squad) {
      down = std::min(down, 3);
      f.squad_kills[down]++;
      report.squad_bonus = kGroupBonus[down];
      formation_show_bonus(f, s.x, s.y, static_cast<uint8_t>(down));
    }
    std::fill(std::begin(s.squad_links), std::end(s.squad_links), 0);
    report.x = static_cast<float>(s.x + 8);
    report.y = static_cast<float>(s.y + 8);
    report.score_class = f.kill_class;
    report.sprite_x = s.x;
    report.sprite_y = s.y;
    report.ordinary_kill = 1;
    start_sound(Sound::alien_pop);
    s.state = ALIEN_EXPLODING;
    s.explosion = PlainExplosion{7, 0, 32};
    s.drawn_frame = 21;
    // Each kill speeds firing: fire_divisor drops by one, and anything below 11 becomes 10 (30
    // gives 29, 5 gives 10); dive_divisor drops by the row's kill_step but not below 5.
    if (f.fire_divisor != 0) f.fire_divisor = static_cast<uint16_t>(std::max<uint16_t>(f.fire_divisor, 11) - 1);
    const int kill_step = f.row ? f.row->kill_step : 0;
    f.dive_divisor = static_cast<uint16_t>(std::max(5, f.dive_divisor - kill_step));
    return kHitKill;
  }
  // Beast hits use a 32-wide box of beast_height; looks[0] of 50 or more skips the exact frame
  // test.
  if (f.beasts_count == 0) return kHitMiss;
  for (FormationBeast& b : f.beasts) {
    if (!b.live || b.explosion.animated) continue;
    if (!(sx <= b.x + 32 && b.x <= sx + sw && b.y <= sy + 5 && sy <= b.y + f.beast_height)) continue;
    if (f.looks[0] < 50) {
      const SheetRect r = beast_rect(f.looks[0], b.frame);
      if (!hit_test(true, shot, box_of(r, b.x, b.y))) continue;
    }
    if (damage < b.hit_points) {
      b.hit_points = static_cast<int16_t>(b.hit_points - damage);
      b.flash_ticks = static_cast<uint8_t>(b.flash_ticks + 2);
      start_sound(Sound::beast_hit);
      return kHitHit;
    }
    b.live = 0;
    vanish_start(f.vanish, b.owner, b.visibility);
    report = KillReport{};
    report.x = static_cast<float>(b.x + 6);
    report.y = static_cast<float>(b.y);
    report.score_class = f.beast_kill_class;
    report.group_bonus = kNoBonus;
    report.squad_bonus = kNoBonus;
    report.beast = 1;
    report.explosion_kind = 7;
    // The drop roll yields 0..n-1, with n the weapon class when it is 6, 7 or 8, else 6.
    const uint32_t n = weapon_class >= 6 && weapon_class <= 8 ? static_cast<uint32_t>(weapon_class) : 6u;
    report.beast_drop = static_cast<uint8_t>(random_mod(rng, n));
    report.sprite_x = b.x;
    report.sprite_y = b.y;
    start_sound(Sound::explosion, SoundStart::now, 3);
    return kHitKill;
  }
  return kHitMiss;
}

// Bits for every slot in use, fading out or owning a live beast, limited to kAllSlotsMask;
// exploding, tumbling and hit aliens count.
uint32_t formation_alive_mask(const Formation& f) {
  uint32_t mask = f.vanish.mask;
  for (int i = 0; i < kFormationSlots; ++i) {
    if (f.slots[i].state >= ALIEN_ENTERING) mask |= 1u << i;
  }
  for (const FormationBeast& b : f.beasts) {
    if (b.live && b.owner < kFormationSlots) mask |= 1u << b.owner;
  }
  return mask & kAllSlotsMask;
}

bool formation_cleared(const Formation& f) {
  // Tumbling aliens do not hold the board open, but an alien still to release, a beast still to
  // come or any live beast does.
  if (f.to_release != 0 || f.beasts_count < f.beasts_max) return false;
  for (const FormationSlot& s : f.slots) {
    if (s.state != ALIEN_EMPTY && s.state != ALIEN_PLACED && s.state != ALIEN_TUMBLING) return false;
  }
  for (const FormationBeast& b : f.beasts) {
    if (b.live) return false;
  }
  return true;
}

// True while anything of the formation shows: an explosion, a drawn alien or beast, or a flying
// shot.
bool formation_busy(const Formation& f) {
  for (const FormationSlot& s : f.slots) {
    if (s.animated.animated || (s.draw_mode >= 1 && s.draw_mode <= 3 && s.state != ALIEN_EMPTY)) return true;
  }
  for (const FormationBeast& b : f.beasts) {
    if (b.live && (b.explosion.animated || b.drawn)) return true;
  }
  for (const EnemyShot& s : f.shots) {
    if (s.state) return true;
  }
  return false;
}

int32_t formation_shots_live(const Formation& f) { return projectiles_live(f.shot_counters, f.shots); }

void formation_count_crossing_kill(Formation& f) { f.crossing_kills++; }

void target_consider(TargetQuery& q, float cx, float cy, int32_t kind, int32_t slot) {
  // A candidate at exactly the best distance does not replace it, so the earlier one is kept.
  if (cx < 16 || cx > 303 || cy < 0 || cy > 271) return;
  const float d2 = (cx - q.x) * (cx - q.x) + (cy - q.y) * (cy - q.y);
  if (d2 >= q.best_distance2) return;
  q.best_distance2 = d2;
  q.target_x = cx;
  q.target_y = cy;
  q.kind = kind;
  q.slot = slot;
}

// Aliens are aimed at (x + 8, y + 6.5), beasts at their centre, and a beast reports its owner
// slot.
void formation_nearest_target(const Formation& f, TargetQuery& q) {
  for (int i = 0; i < kFormationSlots; ++i) {
    const FormationSlot& s = f.slots[i];
    if (s.state >= ALIEN_ENTERING && s.state <= ALIEN_ROAMING) target_consider(q, s.x + 8.0f, s.y + 6.5f, kKindFormation, i);
  }
  for (const FormationBeast& b : f.beasts) {
    if (b.live && !b.explosion.animated) target_consider(q, b.x + 16.0f, b.y + f.beast_height / 2.0f, kKindFormation, b.owner);
  }
}

// Vanish markers and shot counters age here, and each plain explosion ends once explosion.count,
// 32 at the kill, runs out; it counts only ticks where the explosion was seen the tick before or
// cannot show at all.
void formation_tick_flags(Formation& f) {
  vanish_step(f.vanish);
  shot_counters_age(f.shot_counters);
  for (int i = 0; i < kFormationSlots; ++i) {
    FormationSlot& s = f.slots[i];
    if (s.state != ALIEN_EXPLODING || s.animated.animated) continue;
    // An alien shot down outside the playfield (wrapping in at the top) is never drawn; its explosion
    // still runs out, or the board could never be cleared.
    SheetRect r{};
    const bool can_show = alien_frame_rect(variant_look(f, s.variant), s.drawn_frame, r) && on_playfield(s.x, s.y, r.w, r.h);
    if (((s.visibility & 2) || !can_show) && s.explosion.count > 0) s.explosion.count--;
    if (s.explosion.count == 0) empty_slot(s);
  }
}

// Captured aliens leave at once with no vanish marker, still count down their group so a capture
// can earn the group bonus, and fill at most max entries.
int32_t formation_collide_ship(Formation& f, BeamTest beam, const void* ship, CapturedAlien* out, int32_t max) {
  int32_t n = 0;
  for (int i = 0; i < kFormationSlots && n < max; ++i) {
    FormationSlot& s = f.slots[i];
    if (s.state != ALIEN_ENTERING && s.state != ALIEN_DIVING && s.state != ALIEN_ROAMING) continue;
    if (!beam || !beam(ship, s.x, s.y)) continue;
    s.state = ALIEN_EMPTY;
    s.draw_mode = 0;
    out[n++] = CapturedAlien{static_cast<uint8_t>(i), s.variant, s.x, s.y, s.direction_frame, s.sway_period,
                             s.sway_countdown, s.sway_phase, group_count_down(f, s)};
  }
  return n;
}

void formation_knock_away(Formation& f, GameRandom& rng, int32_t slot) {
  if (slot < 0 || slot >= kFormationSlots) return;
  FormationSlot& s = f.slots[slot];
  // The alien tumbles from its pixel position with vx of -6..9 pixels a tick from the high half of
  // one random number, and vy of mix_b % 8 - 8.
  const uint32_t h = game_random_next(rng);
  s.state = ALIEN_TUMBLING;
  s.fx = s.x * 65536;
  s.fy = s.y * 65536;
  s.vx = static_cast<int32_t>((h >> 16) % 16 - 6) * 65536;
  s.vy = (static_cast<int32_t>(rng.mix_b % 8) - 8) * 65536;
  s.draw_mode = 1;
}

// While ticks is 0 or more the explosion only waits, hidden. After that the shown frame follows
// count, which drops once every 3 calls (countdown 0, then 2, 1, 0); a smart bomb's count 8 with
// countdown 0 shows frame 8 once, 7 to 0 three calls each, and ends on the 25th call after the
// wait.
int32_t explosion_step(AnimatedExplosion& e, uint8_t& countdown, int16_t x, int16_t y) {
  e.visible = 0;
  if (e.ticks >= 0) {
    --e.ticks;
    return 0;
  }
  e.frame = static_cast<uint8_t>(std::max<int8_t>(e.count, 0));
  if (countdown == 0 || --countdown == 0xFF) {
    countdown = 2;
    --e.count;
  }
  if (e.count < 0) {
    e.animated = 0;
    return 1;
  }
  const SheetRect& r = kExplosionFrames[e.kind & 1][std::min<int>(e.frame, 8)];
  e.visible = on_playfield(x, y, r.w, r.h);
  e.visibility = visibility_shift(e.visibility, e.visible);
  return 0;
}

// Aliens keep hit_points minus 20 when that is 0 or more: 25 keeps 5, 20 keeps 0, 15 explodes.
// Kills skip the hit state and the group and squad bonuses. Beasts take damage only while drawn
// and die below 0.
int32_t formation_smart_bomb(Formation& f, GameRandom& rng, uint8_t kind, int32_t drops, KillReport* reports,
                             int32_t max) {
  constexpr int kBombDamage = 20;
  int32_t kills = 0;
  // Kills beyond max, or with no reports array, are not recorded or counted, though each still
  // lowers dive_divisor; the first drops recorded kills carry a drop choice.
  const auto report_kill = [&](float x, float y, uint8_t score_class, int16_t sx, int16_t sy, uint32_t beast) {
    if (kills >= max || !reports) return;
    KillReport& r = reports[kills];
    r = KillReport{};
    r.x = x;
    r.y = y;
    r.score_class = score_class;
    r.group_bonus = kNoBonus;
    r.squad_bonus = kNoBonus;
    r.beast = beast;
    r.explosion_kind = kind;
    r.sprite_x = sx;
    r.sprite_y = sy;
    if (kills < drops) {
      r.smart_bomb_drop = 1;
      r.smart_bomb_choice = static_cast<uint8_t>(random_mod(rng, 3));
    }
    kills++;
  };
  const int kill_step = f.row ? f.row->kill_step : 0;
  for (FormationSlot& s : f.slots) {
    if (s.state < ALIEN_ENTERING || s.state > ALIEN_ROAMING) continue;
    s.flash_ticks = static_cast<uint8_t>(s.flash_ticks + 2);
    if (s.hit_points - kBombDamage >= 0) {
      s.hit_points = static_cast<uint16_t>(s.hit_points - kBombDamage);
      continue;
    }
    s.state = ALIEN_EXPLODING;
    s.animated = AnimatedExplosion{1, 0, 0, 8, 8, kind, 0};
    s.hit_countdown = 0;
    f.dive_divisor = static_cast<uint16_t>(std::max(5, f.dive_divisor - kill_step));
    report_kill(s.x + 8.0f, s.y + 8.0f, f.kill_class, s.x, s.y, 0);
  }
  for (FormationBeast& b : f.beasts) {
    if (!b.live || b.explosion.animated || !b.drawn) continue;
    b.flash_ticks = static_cast<uint8_t>(b.flash_ticks + 2);
    b.hit_points = static_cast<int16_t>(b.hit_points - kBombDamage);
    if (b.hit_points >= 0) continue;
    b.explosion = AnimatedExplosion{1, 0, 0, 8, 8, kind, 0};
    b.frame_countdown = 0;
    f.dive_divisor = static_cast<uint16_t>(std::max(5, f.dive_divisor - kill_step));
    report_kill(b.x + 6.0f, b.y, f.beast_kill_class, b.x, b.y, 1);
  }
  return kills;
}

// Every occupied slot and live beast gets a vanish marker and is removed; flying shots are left to
// formation_shots_cancel.
void formation_remove_all(Formation& f) {
  for (int i = 0; i < kFormationSlots; ++i) {
    FormationSlot& s = f.slots[i];
    if (s.state >= ALIEN_ENTERING) {
      vanish_start(f.vanish, i, s.visibility);
      empty_slot(s);
    }
  }
  for (FormationBeast& b : f.beasts) {
    if (!b.live) continue;
    b.live = 0;
    vanish_start(f.vanish, b.owner, b.visibility);
  }
}

void formation_shots_cancel(Formation& f) { projectiles_cancel(f.shot_counters, f.shots); }

void formation_stop_release(Formation& f) {
  // No more aliens, and the beast limit set to the beasts already out, so formation_cleared can be
  // met.
  f.to_release = 0;
  f.beasts_max = f.beasts_count;
}

FormationEntry formation_entry(int32_t stage, int32_t group) {
  // An out-of-range stage or group yields script -1, the same as a group that releases nothing.
  if (stage < 1 || stage > kStageCount || group < 0 || group >= kFormationGroups) return {0, 0, -1};
  return kEntryTable[size_t(stage - 1)][size_t(group)];
}

uint16_t formation_dive_script(int32_t index) { return kDiveScripts[std::clamp(index, 0, 19)]; }

}  // namespace szorbix
