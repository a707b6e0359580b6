/*
 * Runs one board tick over the registered actor kinds and works out what meets what. Each kind
 * registers a table of optional callbacks in g_kinds. update_board hands every kind the other
 * kinds' slots and counts, runs each slot through the kinds in a fixed order, steps the players'
 * guns, and then resolve_shots tests every shot, newest first, against the kinds, with homing
 * missiles tested after the shots. resolve_player_hits, players_fire_step and drops_step handle
 * the ships. capture_scene draws the scene into a one-bit mask, which hit_mask_test later checks
 * against the players' ships drawn afresh.
 */
#include "actors.h"

#include <algorithm>
#include <cstring>

#include "debris.h"
#include "game_state.h"
#include "player_input.h"
#include "prefs.h"
#include "qvn.h"
#include "sound.h"
#include "stage_table.h"
#include "video_mode.h"

namespace szorbix {
namespace {

// Indexed by ActorKindId. Entries start as null callbacks and every call site here checks for
// null, so a kind that never registered is simply skipped.
ActorKindOps g_kinds[kActorKindCount] = {};

// The slot loop's order: A, B, C, the guardian, then the formation.
constexpr ActorKindId kSlotOrder[kActorKindCount] = {kKindSquad, kKindSucker, kKindCrossing, kKindGuardian,
                                                     kKindFormation};
// Shot tests on an ordinary board: A, B, C, then the formation.
constexpr ActorKindId kShotOrder[4] = {kKindSquad, kKindSucker, kKindCrossing, kKindFormation};

constexpr int32_t kCapsuleCaughtBanner = 33;
constexpr int32_t kHurryUpBanner = 17;
// Enhancement switches: the players value of the chance drop, and the announcements' voice variants.
constexpr int kEnhanceDropMode = 2;
// Index into game.enhancements. When that entry is nonzero, catch_drops is passed true.
constexpr int kEnhanceVoices = 4;
// Most things a ship can touch among the drops in one tick.
constexpr int32_t kMostCaught = 26;
// ORed into update_board's result when the guardian is active or any kind other than the formation
// reports busy. For example, formation activity 5 with the guardian active gives 5|200 = 205.
constexpr int32_t kBoardBusy = 200;
// One entry for each formation pool shot plus kShotSlots entries for each of the two players, so
// resolve_shots' list can never overflow.
constexpr int32_t kShotListMax = kEnemyShotPool + 2 * kShotSlots;

uint32_t alive_mask_of(const GameState& game, ActorKindId id) {
  // A kind with no callback contributes no slots, and the result is cut to kAllSlotsMask.
  return g_kinds[id].alive_mask != nullptr ? g_kinds[id].alive_mask(game) & kAllSlotsMask : 0;
}
int32_t live_count_of(const GameState& game, ActorKindId id) {
  return g_kinds[id].live_count != nullptr ? g_kinds[id].live_count(game) : 0;
}

// Every kind learns the union of the others' slots and the others' live counts.
void hand_out_others(GameState& game) {
  uint32_t masks[kActorKindCount];
  int32_t counts[kActorKindCount];
  uint32_t all = 0;
  int32_t total = 0;
  for (int k = 0; k < kActorKindCount; ++k) {
    masks[k] = alive_mask_of(game, ActorKindId(k));
    counts[k] = live_count_of(game, ActorKindId(k));
    all |= masks[k];
    total += counts[k];
  }
  // The players' shots count toward the total but belong to no kind, so every kind receives them
  // in its "others" count.
  for (const PlayerRecord& p : game.players) total += shot_budget_used(p.loadout);
  for (int k = 0; k < kActorKindCount; ++k) {
    if (g_kinds[k].set_others == nullptr) continue;
    // Each kind's "others" starts from the slots of the players' escorts, not from zero.
    uint32_t others = players_escorts_mask(game);
    for (int j = 0; j < kActorKindCount; ++j) {
      if (j != k) others |= masks[j];
    }
    // For example, kind counts {2,3,0,1,4} plus 5 player shots give a total of 15, so kind 1 is
    // handed 15 - 3 = 12.
    g_kinds[k].set_others(game, others, total - counts[k]);
  }
  (void)all;
}

}  // namespace

void build_shot_context(const GameState& game, ShotContext& c) {
  // The context is zeroed first, so any field not set below reads as zero to the kinds.
  std::memset(&c, 0, sizeof c);
  c.players.current = uint8_t(game.current_player & 1);
  c.players.two_at_once = two_at_once(game) ? 1 : 0;
  for (int p = 0; p < 2; ++p) {
    const PlayerRecord& r = game.players[p];
    c.players.x[p] = float(ship_screen_x(r.ship));
    c.players.y[p] = float(ship_y() + 8);
    // A player whose ship is not up is flagged absent. Positions are still filled for both
    // players.
    c.players.absent[p] = player_ship_up(r) ? 0 : 1;
  }
  c.board_type = current_board_type(game);
  // grid_hint reads the same stamp from shot_log. A grid cell counts as filled only when its stamp
  // matches it.
  c.grid_stamp = game.shot_log.grid_stamp;
}

namespace {

// A player shot's slot hint from the occupancy grid (box-test edition): -1 when none; `below` tells
// whether it came from the row below.
int32_t grid_hint(const GameState& game, const ShotSlot& shot, bool& below, int32_t& cell_col, int32_t& cell_row) {
  const int32_t x = int32_t(shot.x);
  const int32_t y = int32_t(shot.y);
  below = false;
  // These are the same bounds occupancy_grid_mark uses. A shot outside them gets no hint and is
  // not tested in the box-test mode.
  if (x < 16 || x > 303 || y < 0 || y > 271) return -1;
  // The column comes from the shot's centre. For example, x=100 with width 4 gives column
  // (100+2)/16 = 6, and y=50 gives row 6. A centre past x=287 reaches column 18, which slot_at
  // turns into -1.
  cell_col = (x + shot.width / 2) / 16;
  cell_row = y / 8;
  const uint16_t stamp = game.shot_log.grid_stamp;
  auto slot_at = [&](int32_t col, int32_t row) -> int32_t {
    if (col < 0 || col >= kGridColumns || row < 0 || row >= kGridRows) return -1;
    const GridCell& cell = game.grid.cells[row][col];
    // A cell marked under an older stamp reads as empty, just like one holding kGridEmpty.
    return cell.stamp == stamp && cell.slot != kGridEmpty ? cell.slot : -1;
  };
  // Shot kinds whose flag is 1 try the row below first. The columns are tried centre, left, then
  // right, and the first filled cell wins and sets `below`.
  if (shot_kind_info(shot.kind).flag == 1) {
    for (int32_t dc : {0, -1, 1}) {
      const int32_t s = slot_at(cell_col + dc, cell_row + 1);
      if (s >= 0) {
        below = true;
        return s;
      }
    }
  }
  // Otherwise the shot's own row is searched in the same centre, left, right order.
  for (int32_t dc : {0, -1, 1}) {
    const int32_t s = slot_at(cell_col + dc, cell_row);
    if (s >= 0) return s;
  }
  return -1;
}

void apply_hit_report(GameState& game, int32_t player, const HitReport& report) {
  PlayerRecord& r = game.players[player];
  // Every report that is not a miss counts one hit in the purse, whether it damaged or killed.
  ++r.purse.shots_hit;
  // A plain hit only plays the kind's hit sound. Points, drops and debris come only with a kill.
  if (report.code == kHitHit) {
    start_sound(report.hit_sound);
    return;
  }
  if (report.code != kHitKill) return;
  // probe_kinds presets both classes to -1, so a kind that fills neither class awards nothing.
  if (report.score_class >= 0) award_points(game, player, report.score_class);
  if (report.bonus_class >= 0) award_points(game, player, report.bonus_class);
  if (report.sparks) sparks(game.debris, game.random, report.x, report.y);
  if (report.coin_burst) {
    spawn_coin_burst(game.drops, game.random, game.current_level, report.coin_burst == 2,
                     report.x + report.drop_dx, report.y + report.drop_dy);
  }
  if (report.prize_capsule) spawn_prize_capsule(game.drops, report.x, report.y);
  // The next missing rank mark is dropped when one exists, otherwise a random one of the purse's
  // mark kinds. In both cases it appears 6 pixels to the right of the kill.
  if (report.missing_marking) {
    const int32_t missing = next_rank_mark(r.purse);
    if (missing >= 0) {
      spawn_marking(game.drops, game.current_level, missing, report.x + 6, report.y);
    } else {
      spawn_random_marking(game.drops, game.random, game.current_level, mark_kinds(r.purse), report.x + 6, report.y);
    }
  }
  // A marking named by the kind takes the place of the chance drop, so the two never happen
  // together for one kill.
  if (report.drops_marking) {
    spawn_marking(game.drops, game.current_level, report.marking, report.x, report.y);
  } else if (report.may_drop) {
    // The players value: 0 outside the enhancement, else 2 for two at once and 1 otherwise.
    const int32_t mode = !game.enhancements[kEnhanceDropMode] ? 0 : two_at_once(game) ? 2 : 1;
    drops_maybe_spawn(game.drops, game.random, game.current_level, mode, next_extra_letter(r.purse), report.x,
                      report.y);
  }
  int32_t dx = report.x, dy = report.y;
  // Debris goes to the report's position unless an explosion type gives an offset one.
  if (report.explosion_type >= 0) debris_offset(report.explosion_type, report.x, report.y, dx, dy);
  debris_enemy(game.debris, game.random, dx, dy);
}

// A probe against the guardian alone on a guardian board, else kinds A, B, C and the formation in turn;
// the first that reports a hit fills the report.
int32_t probe_kinds(GameState& game, const ShotProbe& probe, bool guardian_board, HitReport& report) {
  const ActorKindId guardian_only[1] = {kKindGuardian};
  // On a guardian board only the guardian is probed. Otherwise four kinds are probed in
  // kShotOrder.
  const ActorKindId* order = guardian_board ? guardian_only : kShotOrder;
  const int count = guardian_board ? 1 : 4;
  for (int i = 0; i < count; ++i) {
    const ActorKindOps& ops = g_kinds[order[i]];
    if (ops.shot_hit == nullptr) continue;
    // The report is reset before each kind, with -1 classes and no sound, so nothing filled by a
    // kind that missed carries over.
    report = HitReport{};
    report.score_class = -1;
    report.bonus_class = -1;
    report.explosion_type = -1;
    report.hit_sound = Sound::none;
    const int32_t code = ops.shot_hit(game, probe, report);
    // The first kind that does not miss takes the shot, so the order decides which of two
    // overlapping targets is hit.
    if (code == kHitMiss) continue;
    report.code = code;
    return code;
  }
  return kHitMiss;
}

int32_t shot_hit_test(GameState& game, int32_t player, int32_t slot, int32_t hint, bool guardian_board) {
  PlayerRecord& r = game.players[player];
  const ShotSlot& shot = r.loadout.shots[slot];
  ShotProbe probe{};
  // A shot that has no hit box this tick misses without any kind being asked.
  if (!shot_hit_box(shot, probe.box)) return kHitMiss;
  probe.x = shot.x;
  probe.y = shot.y;
  probe.width = shot.width;
  probe.shot_kind = shot.kind;
  probe.damage = shot_damage(r.loadout);
  probe.player = player;
  probe.slot_hint = hint;
  probe.marking_kinds = mark_kinds(r.purse);
  HitReport report{};
  const int32_t code = probe_kinds(game, probe, guardian_board, report);
  if (code == kHitMiss) return kHitMiss;
  // Any result other than a miss retires the shot, for a damaging hit as well as a kill.
  retire_shot(r.loadout, slot);
  // The guardian pays its own hits inside its test; the board only counts them.
  if (guardian_board) {
    ++r.purse.shots_hit;
  } else {
    apply_hit_report(game, player, report);
  }
  return code;
}

// A homing missile against the kinds as a shot of its owner; a hit removes it.
void missile_hit_test(GameState& game, Missile& missile, bool guardian_board) {
  // The owner's low bit picks the player whose damage and marks the missile uses.
  const PlayerRecord& r = game.players[missile.owner & 1];
  ShotProbe probe{};
  missile_hit_box(missile, probe.box);
  // Off a guardian board, a missile box that reaches past x 16..304 or y 0..272 is not tested at
  // all.
  if (!guardian_board && (probe.box.screen_x < 16 || probe.box.screen_x + probe.box.width > 304 ||
                          probe.box.screen_y < 0 || probe.box.screen_y + probe.box.height > 272)) {
    return;
  }
  probe.x = missile.seeker.x;
  probe.y = missile.seeker.y;
  probe.width = uint8_t(probe.box.width);
  probe.damage = shot_damage(r.loadout);
  probe.player = missile.owner & 1;
  // A missile never carries a grid hint.
  probe.slot_hint = -1;
  probe.marking_kinds = mark_kinds(r.purse);
  HitReport report{};
  const int32_t code = probe_kinds(game, probe, guardian_board, report);
  if (code == kHitMiss) return;
  // Any result other than a miss removes the missile. Off a guardian board it then pays out like a
  // shot would.
  missile_remove(missile);
  if (guardian_board) {
    ++game.players[probe.player].purse.shots_hit;
  } else {
    apply_hit_report(game, probe.player, report);
  }
}

// Each live homing missile aims at the nearest target, steps, and meets the kinds while on screen.
void resolve_missiles(GameState& game, bool guardian_board) {
  for (Missile& m : game.missiles.missiles) {
    if (!m.seeker.state) continue;
    float aim[2];
    missile_aim_point(aim, m);
    // The query starts at the missile's aim point with kind -1. choose_missile_target uses the
    // kind to tell whether any kind offered a target.
    TargetQuery query{aim[0], aim[1], 1e30f, 0, 0, -1, 0};
    const bool alive = choose_missile_target(game, query);
    // With no target the missile keeps kind -1 and slot 0.
    m.target_kind = int8_t(alive ? query.kind : -1);
    m.target_slot = uint8_t(alive ? query.slot : 0);
    // When missile_step returns true, the missile ends with a quiet blast at its position and
    // skips the hit test.
    if (missile_step(m, MissileTarget{query.target_x, query.target_y, missile_target_alive(m)})) {
      int32_t x = 0, y = 0;
      missile_position(m, x, y);
      debris_blast_quiet(game.debris, game.random, x, y);
      continue;
    }
    if (missile_on_screen(m)) missile_hit_test(game, m, guardian_board);
  }
}

// Enemy and player shots share one list so that resolve_shots can order them all by serial.
struct ShotEntry {
  uint64_t serial;
  int8_t player;  // kEnemyShot for a shot of the formation's pool
  int8_t slot;
};
// Marks a formation pool shot, because player indices are only 0 or 1.
constexpr int8_t kEnemyShot = -1;

// An enemy shot meets the squad's seekers: the seeker it meets bursts, and so does the shot.
void enemy_shot_meets_seekers(GameState& game, EnemyShot& shot) {
  HitBox box{};
  int32_t x = 0, y = 0;
  // Both the shot's box and a seeker meeting it are required. The shot is then spent and the blast
  // goes where they met.
  if (!formation_shot_box(game.formation, shot, box) || !squad_seeker_meets(game.squad, box, x, y)) return;
  formation_shot_spend(game.formation, shot);
  debris_blast(game.debris, game.random, x, y);
}

}  // namespace

void resolve_shots(GameState& game, ShotContext& context) {
  ShotEntry list[kShotListMax];
  int32_t n = 0;
  for (int s = 0; s < kEnemyShotPool; ++s) {
    // Only pool shots with a nonzero state are listed.
    if (game.formation.shots[s].state) list[n++] = ShotEntry{game.formation.shots[s].serial, kEnemyShot, int8_t(s)};
  }
  for (int p = 0; p < 2; ++p) {
    // A player who does not take part or is out of play adds no shots.
    if (!takes_part(game, p) || !game.players[p].in_play) continue;
    const Loadout& l = game.players[p].loadout;
    for (int s = 0; s < kShotSlots; ++s) {
      if (l.shots[s].active) list[n++] = ShotEntry{l.shots[s].serial, int8_t(p), int8_t(s)};
    }
  }
  // Newest first; of equal serials the one listed earlier stays ahead.
  std::stable_sort(list, list + n, [](const ShotEntry& a, const ShotEntry& b) { return a.serial > b.serial; });
  const bool guardian_board = context.board_type == kBoardGuardian;
  for (int32_t i = 0; i < n; ++i) {
    const ShotEntry& e = list[i];
    if (e.player == kEnemyShot) {
      // The ships meet the enemy shots through the hazard list of the players' hit test.
      if (game.formation.shots[e.slot].state) enemy_shot_meets_seekers(game, game.formation.shots[e.slot]);
      continue;
    }
    // A shot listed earlier may have been retired by a hit during this same pass, so its activity
    // is checked again here.
    if (!game.players[e.player].loadout.shots[e.slot].active) continue;
    if (guardian_board) {
      // Shots fly on past the field's edge on a guardian board (the shot step keeps them); one that
      // missed the guardian and is off the field ends here, or it would hold its slot for good. It ends
      // as a leaving shot: a hit's tally would hold its share of the shot budget for the rest of the board.
      const ShotSlot& shot = game.players[e.player].loadout.shots[e.slot];
      const int32_t sx = int32_t(shot.x), sy = int32_t(shot.y);
      // Off the field means x outside 0..310 or y outside -30..282.
      const bool off_field = sx < 0 || sx > 310 || sy < -30 || sy > 282;
      if (shot_hit_test(game, e.player, e.slot, -1, true) == kHitMiss && off_field) {
        retire_shot_off_field(game.players[e.player].loadout, e.slot);
      }
      continue;
    }
    int32_t hint = -1;
    bool below = false;
    int32_t col = 0, row = 0;
    // In box-test mode a shot that sits over no filled grid cell is not tested this tick at all.
    if (collision_mode() == 1) {
      hint = grid_hint(game, game.players[e.player].loadout.shots[e.slot], below, col, row);
      if (hint < 0) continue;
    }
    const int32_t code = shot_hit_test(game, e.player, e.slot, hint, false);
    // A kill found through a hint empties that cell, so later shots in the pass cannot use a slot
    // that is gone. The cell is one row lower when the hint came from below.
    if (code == kHitKill && hint >= 0) {
      const int32_t r = below ? row + 1 : row;
      // The row below the grid's last row, or a column past 17, has no cell to empty.
      if (r < kGridRows && col >= 0 && col < kGridColumns) game.grid.cells[r][col].slot = kGridEmpty;
    }
  }
  // Missiles move and are tested only after every shot, and the crossing kind's after step runs
  // last of all.
  resolve_missiles(game, guardian_board);
  if (g_kinds[kKindCrossing].after != nullptr) g_kinds[kKindCrossing].after(game, context);
  // A guardian board records zero instead of the count of enemy shots.
  game.shot_log.last_pass_count = guardian_board ? 0 : game.shot_log.enemy_count;
}

namespace {

// Coins the cash sucker draws in fly toward its marker while it is on the board.
void step_sucked_coins(GameState& game) {
  int16_t x = 0, y = 0;
  const bool alive = sucker_marker(game.cash_sucker, x, y);
  sucked_coins_step(game.drops, alive, x, y);
}

void gather_hazards(GameState& game, HazardList& list) {
  // The list is emptied first, then each kind appends its hazards in g_kinds index order.
  list.count = 0;
  for (const ActorKindOps& ops : g_kinds) {
    if (ops.add_hazards != nullptr) ops.add_hazards(game, list);
  }
}

// The ship lost: debris, sound, the weapon steps down, a ship taken from the purse, the respawn wait.
void lose_ship(GameState& game, int32_t player) {
  PlayerRecord& r = game.players[player];
  ship_explode(r.ship, game);
  // The ship's state is changed in this order: explosion and sound, beam stopped, drop weights
  // reset, multiplier cleared before its after-death step, then the weapon steps down.
  start_sound(Sound::explosion, SoundStart::now, 3);
  beam_stop(r.capture);
  time_weights_reset(game.drops);
  r.purse.multiplier = 0;
  r.purse.multiplier_ticks = 0;
  multiplier_after_death(r.purse);
  loadout_after_death(r.loadout, game.difficulty);
  player_died(r);
  // This applies only when taking turns and only from a nonzero phase: the phase is saved and set
  // to 2. With two at once the phase stays.
  if (!two_at_once(game) && game.phase != 0) {
    game.saved_phase = game.phase;
    game.phase = 2;
  }
}

}  // namespace

void register_actor_kind(ActorKindId id, const ActorKindOps& ops) {
  // Ids outside the table are ignored. actor_kind has no such check, so its caller must pass a
  // valid id.
  if (id >= 0 && id < kActorKindCount) g_kinds[id] = ops;
}
const ActorKindOps& actor_kind(ActorKindId id) { return g_kinds[id]; }

void occupancy_grid_clear(OccupancyGrid& grid) {
  for (auto& row : grid.cells) {
    // Stamp 0 and kGridEmpty: every cell reads as empty until it is marked again.
    for (GridCell& cell : row) cell = GridCell{0, kGridEmpty, 0};
  }
}

void occupancy_grid_mark(OccupancyGrid& grid, uint16_t stamp, int32_t x, int32_t y, uint8_t slot) {
  // For example x=100, y=50 marks column 6, row 6. x=303 gives column 18, which the next check
  // rejects.
  if (x < 16 || x > 303 || y < 0 || y > 271) return;
  const int32_t column = x / 16;
  const int32_t row = y / 8;
  if (column >= kGridColumns || row >= kGridRows) return;
  grid.cells[row][column] = GridCell{stamp, slot, 0};
}

bool two_at_once(const GameState& game) { return game.players_mode == kTwoAtOnce; }
bool takes_part(const GameState& game, int32_t player) {
  // Player 0 always takes part, and player 1 unless the mode is one player. Any other index does
  // not take part.
  return player == 0 || (player == 1 && game.players_mode != kOnePlayer);
}
bool player_acts(const GameState& game, int32_t player) {
  // With two at once both players in play act. When taking turns only the current player does.
  return takes_part(game, player) && game.players[player].in_play &&
         (two_at_once(game) || game.current_player == player);
}
int32_t current_board_type(const GameState& game) {
  // An arena board takes its type from the arena row, and any other board from its stage.
  if (game.arena) return arena_row().board_type;
  return stage_board_type(game.stage);
}
bool intro_lines_flying(const GameState& game) {
  return game.intro_lines.active[0] || game.intro_lines.active[1] || game.intro_lines.active[2];
}

uint32_t update_board(GameState& game, int32_t first) {
  // An active guardian alone already makes the board report busy.
  uint32_t busy = game.guardian.active ? kBoardBusy : 0;
  busy |= players_escorts_activity(game);
  ShotContext context;
  // The context is built once, before any kind moves, so every slot of this tick sees the same
  // player positions.
  build_shot_context(game, context);
  game.shot_log.enemy_count = 0;
  hand_out_others(game);
  if (g_kinds[kKindFormation].tick_start != nullptr) g_kinds[kKindFormation].tick_start(game, context);
  // Every shot fired takes the next serial. A change in the counter between slots means a slot
  // just fired, so the others' counts are handed out again before the next slot.
  uint64_t serial_seen = game.shot_log.serial_counter;
  for (int32_t slot = 0; slot < kActorSlots; ++slot) {
    if (game.shot_log.serial_counter != serial_seen) {
      serial_seen = game.shot_log.serial_counter;
      hand_out_others(game);
    }
    // Each slot goes through all kinds before the next slot starts, so kinds interleave slot by
    // slot.
    for (ActorKindId id : kSlotOrder) {
      if (g_kinds[id].slot_update == nullptr) continue;
      const int32_t result = g_kinds[id].slot_update(game, slot, context);
      // The formation's results 1 and 2 are forwarded to the squad as they happen, inside the same
      // slot.
      if (id == kKindFormation && (result == 1 || result == 2) && g_kinds[kKindSquad].formation_signal != nullptr) {
        g_kinds[kKindSquad].formation_signal(game, result);
      }
    }
  }
  // The formation's after step moves its shots; the guardian's moves its bullets right behind them.
  for (ActorKindId id : {kKindSucker, kKindSquad, kKindFormation, kKindGuardian}) {
    if (g_kinds[id].after != nullptr) g_kinds[id].after(game, context);
  }
  // The cash sucker's robbery of this tick costs the robbed player the credits it took.
  const SuckerReport& theft = game.cash_sucker.report;
  // Only a robbery naming player 0 or 1 takes credits and spawns the sucked coin.
  if (theft.robbery && theft.player < 2) {
    take_credits(game.players[theft.player].purse, theft.amount);
    spawn_sucked_coin(game.drops, theft.amount_index, theft.x, theft.y);
  }
  if (game.squad.announce.wave) banner_show(game.pickup_banner, kHurryUpBanner, intro_lines_flying(game));
  // The guns step before resolve_shots, so shots fired this tick are tested this tick.
  players_guns_step(game, first);
  resolve_shots(game, context);
  uint32_t activity = 0;
  bool any = false;
  for (int k = 0; k < kActorKindCount; ++k) {
    if (g_kinds[k].busy == nullptr) continue;
    const uint32_t b = g_kinds[k].busy(game);
    // The formation's busy value is returned as it is. Any other kind's nonzero value collapses to
    // kBoardBusy. For example, formation 5 and sucker 1 give 5|200 = 205.
    if (k == kKindFormation) activity = b;
    else if (b != 0) any = true;
  }
  return activity | busy | (any ? kBoardBusy : 0);
}

bool choose_missile_target(const GameState& game, TargetQuery& query) {
  // The kind is reset to -1. The same query then passes through each kind in turn, so each kind
  // sees what the one before left in it.
  query.kind = -1;
  if (current_board_type(game) == kBoardGuardian) {
    if (g_kinds[kKindGuardian].nearest_target != nullptr) g_kinds[kKindGuardian].nearest_target(game, query);
  } else {
    for (ActorKindId id : kShotOrder) {
      if (g_kinds[id].nearest_target != nullptr) g_kinds[id].nearest_target(game, query);
    }
  }
  return query.kind >= 0;
}

void kinds_tick_flags(GameState& game) {
  // Kind flags are ticked first, then each player's tallies and bursts, then the drops' drawn
  // marks are cleared.
  for (ActorKindId id : {kKindFormation, kKindSquad, kKindSucker, kKindCrossing, kKindGuardian}) {
    if (g_kinds[id].tick_flags != nullptr) g_kinds[id].tick_flags(game);
  }
  for (PlayerRecord& p : game.players) {
    tallies_step(p.loadout);
    bursts_step(p.capture);
  }
  drops_clear_drawn(game.drops);
}

void reset_board_kinds(GameState& game) {
  // Every registered kind resets before the drops, banner, shots, missiles and debris are cleared.
  for (const ActorKindOps& ops : g_kinds) {
    if (ops.reset != nullptr) ops.reset(game);
  }
  drops_clear(game.drops);
  pickup_banner_reset(game.pickup_banner);
  for (PlayerRecord& p : game.players) shots_reset(p.loadout);
  missiles_init(game.missiles);
  debris_clear(game.debris);
}

void resolve_player_hits(GameState& game) {
  HazardList hazards;
  gather_hazards(game, hazards);
  int32_t order[2] = {0, 1};
  // With two at once, odd alternation ticks test player 1 first, so neither player always gets
  // first claim on a hazard or drop.
  if (two_at_once(game) && (game.alternation & 1)) std::swap(order[0], order[1]);
  const int32_t phase = game.phase;
  for (int32_t player : order) {
    // When the first player's loss changes the phase, the second player is not processed this
    // tick.
    if (game.phase != phase) break;
    PlayerRecord& r = game.players[player];
    // Taking turns, the parked player's ship is not on the board: it takes no hits and catches nothing.
    if (!player_acts(game, player) || !player_ship_up(r)) continue;
    const bool rule = box_or_pixel_rule(r.hit_state);
    // When the escorts meet a hazard, or the rule is false, the ship neither takes hits nor
    // catches anything this tick.
    if (escorts_meet_hazards(game, player, hazards, rule) || !rule) continue;
    r.hit_state = 0;
    // A shielded ship skips the hazard test but still catches drops and capsules.
    if (!shield_on(r.ship)) {
      Hazard* hit = hazard_hits_ship(hazards, ship_screen_x(r.ship), ship_y() - 8, player, r.ship.facing,
                                     current_board_type(game), display_offset());
      // A hit of any kind ends the turn; one while the intro lines fly is ignored.
      if (hit != nullptr) {
        // Armour that absorbs the hit leaves the hazard live; its shield covers the ship meanwhile.
        if (!intro_lines_flying(game) && escort_takes_hit(game, player)) {
          hazard_spend(*hit);
        } else if (!intro_lines_flying(game) && ship_hit(r.ship)) {
          hazard_spend(*hit);
          lose_ship(game, player);
        }
        // After any hit, even one ignored while the intro lines fly, the ship catches nothing this
        // tick.
        continue;
      }
    }
    catch_drops(game, player, game.enhancements[kEnhanceVoices] != 0);
    if (capsule_flow_catch(game.capsule_flow, ship_screen_x(r.ship), ship_y() - 8, player, r.ship.facing)) {
      // A caught capsule adds one continue shared by both players and announces it.
      ++game.flow.shared_continues;
      banner_show_for_player(game.pickup_banner, kCapsuleCaughtBanner, intro_lines_flying(game),
                             player_colour(player));
      start_sound(Sound::say_extra_continue);
    }
    capture_step(game, player);
  }
}

void players_fire_step(GameState& game) {
  const bool guardian_board = current_board_type(game) == kBoardGuardian;
  for (int32_t p = 0; p < 2; ++p) {
    if (!player_acts(game, p)) continue;
    PlayerRecord& r = game.players[p];
    // The fire latch is cleared only when a shot can actually be fired, so a press made while
    // unable to fire stays pending.
    if (player_ship_up(r) && r.fire_latch && can_fire(r.loadout)) {
      r.fire_latch = 0;
      // The weapon is told every shot budget in use apart from its own: the other player's shots
      // plus every kind's live count.
      int32_t others = shot_budget_used(game.players[1 - p].loadout);
      for (int k = 0; k < kActorKindCount; ++k) others += live_count_of(game, ActorKindId(k));
      r.loadout.extra_shots = others;
      const int32_t fired = fire_weapon(r.loadout, game.random.counter, game.random.mix_b,
                                        game.shot_log.serial_counter, ship_screen_x(r.ship), ship_y());
      r.purse.shots_fired += uint32_t(fired);
      if (fired > 0) start_sound(r.loadout.fire_sound);
      escort_shots_step(game, p);
    }
    // A missile is spent only when a target exists. It counts as fired only if the launch finds
    // room.
    if (player_ship_up(r) && missile_ready(r.loadout)) {
      TargetQuery query{float(ship_screen_x(r.ship)), float(ship_y()), 1e30f, 0, 0, -1, 0};
      if (choose_missile_target(game, query)) {
        missile_fired(r.loadout);
        if (missile_launch(game.missiles, p, ship_screen_x(r.ship), ship_y())) ++r.purse.shots_fired;
      }
    }
    // Shots step for every acting player, whether or not they fired this tick.
    shots_step(r.loadout, guardian_board);
  }
}

uint32_t dying_step(GameState& game, int32_t first) {
  // While dying, only the current player's shots move, then coins and drops, then the full board
  // update.
  shots_step(game.players[game.current_player].loadout, current_board_type(game) == kBoardGuardian);
  step_sucked_coins(game);
  drops_fall(game.drops, game.current_level);
  return update_board(game, first);
}

void drops_step(GameState& game, const InputFrame& input) {
  for (int32_t p = 0; p < 2; ++p) {
    const PlayerRecord& r = game.players[p];
    if (!player_acts(game, p) || !player_ship_up(r)) continue;
    // Player 2 reads its own stick only with two at once. When taking turns, the current player
    // uses player 1's input.
    const int32_t dy = two_at_once(game) && p == 1 ? input.p2_dy : input.p1_dy;
    if (dy > 0) items_drift(game.drops, ship_screen_x(r.ship));
  }
  step_sucked_coins(game);
  drops_fall(game.drops, game.current_level);
}

void pickup_effect(GameState& game, int32_t player, int32_t effect) {
  PlayerRecord& r = game.players[player & 1];
  switch (effect) {
    case 1: {
      // Warp ahead: to the board before the next special one, and that board ends at once.
      const int32_t ring = stage_ring_length(game.option_bytes[3]);
      const int32_t target = stage_after_next_special(game.stage, ring);
      const int32_t d = target == 1 ? ring : target - 1;
      // For example, with ring 10, stage 7 and a target of 3, d is 2 and the advance is 2-7+10 =
      // 5. A target of 1 sends d to the ring's last stage.
      const int32_t advance = d - game.stage + (d < game.stage ? ring : 0);
      if (two_at_once(game)) {
        game.shared_stage += advance;
        // With two at once the shared stage moves and every player in play takes it as their
        // level.
        for (PlayerRecord& q : game.players) {
          if (q.in_play) q.level = game.shared_stage;
        }
      } else {
        r.level += advance;
      }
      game.stage = d;
      game.flow.finish_board_now = 1;
      break;
    }
    case 2:
    case 3: {
      flash_start(game.flash, 0);
      KillReport kills[kMostCaught];
      // Effect 3 passes 1 to the bomb and drops coins, while effect 2 drops gems. At most
      // kMostCaught kills are reported.
      const int32_t n = formation_smart_bomb(game.formation, game.random, effect == 3 ? 1 : 0,
                                             free_item_count(game.drops), kills, kMostCaught);
      for (int32_t i = 0; i < n; ++i) {
        const KillReport& k = kills[i];
        award_points(game, player, k.score_class);
        if (!k.smart_bomb_drop) continue;
        if (effect == 3) {
          spawn_coin(game.drops, game.random, game.current_level, k.smart_bomb_choice, k.sprite_x, k.sprite_y);
        } else {
          spawn_gem(game.drops, game.random, k.smart_bomb_choice, k.sprite_x, k.sprite_y);
        }
      }
      break;
    }
    case 4:
    case 5:
      // A bonus stage pending for this player: the meteor storm or the memory station.
      flash_start(game.flash, 1);
      (effect == 4 ? game.meteor_storm_pending : game.memory_station_pending) = 1;
      // Set for both bonus kinds, so whichever one is pending knows its player.
      game.memory_station_player = uint8_t(player & 1);
      game.flow.finish_board_now = 1;
      break;
    case 7:
      scope_pickup(game, player);
      break;
    default:
      break;
  }
}

void award_points(GameState& game, int32_t player, int32_t score_class) {
  PlayerRecord& r = game.players[player & 1];
  // The points come from the score class and the player's current multiplier.
  r.score += int32_t(points_for(score_class, r.purse.multiplier));
}

void draw_kinds(GameState& game) {
  for (ActorKindId id : {kKindFormation, kKindGuardian, kKindSquad, kKindSucker, kKindCrossing}) {
    if (g_kinds[id].draw != nullptr) g_kinds[id].draw(game);
  }
}

void draw_players(GameState& game, uint32_t scene_flags, uint32_t layers) {
  const uint32_t mode = scene_flags & kSceneShipModeMask;
  // A scene whose ship-mode bits are zero draws no ships or escorts.
  if (mode == 0) return;
  for (int32_t p = 0; p < 2; ++p) {
    const PlayerRecord& r = game.players[p];
    // Taking turns, only the current player's ship is on the board.
    if (!player_acts(game, p)) continue;
    if ((scene_flags & kSceneEscorts) && (layers & 2u)) player_escorts_draw(game, p);
    // Layer bit 1 draws player 0's ship, bit 4 player 1's ship, and bit 2 either player's escorts.
    if (!(layers & (p == 0 ? 1u : 4u))) continue;
    // In mode 2 a ship is drawn only while the meteor storm is running and includes that player.
    if (mode == 2 && (!game.meteor_storm.running || !storm_has_player(game.meteor_storm, p))) continue;
    ship_draw_flashing(r.ship, p, uint32_t(r.purse.ticks_played));
  }
}

namespace {

// At one bit per pixel a row is 320/8 = 40 bytes, and 40 × 273 = 10920 bytes, which is
// kScreenMaskBytes.
constexpr int32_t kMaskWidth = 320;
constexpr int32_t kMaskHeight = 273;
// One byte per pixel of colour index, drawn to in place of the framebuffer.
uint8_t g_scratch[kMaskWidth * kMaskHeight];

struct SolidTables {
  uint8_t upper[256];  // bands 0 and 1
  uint8_t lower[256];  // band 2
};

const SolidTables& solid_tables() {
  static const SolidTables tables = [] {
    SolidTables t{};
    // Each colour index maps to a value v: below 64 it is the index itself, four runs of six
    // indices map to 1, 4, 8 and 16, and index 185 maps to 1. Upper is set when v has bit 1 and
    // not bit 3; lower is set when v has both. For example index 2 counts only in the upper bands
    // and index 10 only in the lower band.
    for (int c = 0; c < 256; ++c) {
      int v = -1;
      if (c < 64) v = c;
      else if (c < 70) v = 1;
      else if (c < 76) v = 4;
      else if (c < 82) v = 8;
      else if (c < 88) v = 16;
      else if (c == 185) v = 1;
      if (v < 0) continue;
      t.upper[c] = (v & 0x0A) == 0x02 ? 1 : 0;
      t.lower[c] = (v & 0x0A) == 0x0A ? 1 : 0;
    }
    return t;
  }();
  return tables;
}

// The mask needs the screen to be exactly 320 wide and at most 273 high.
bool mask_screen_fits() { return qvn_screen_width == kMaskWidth && qvn_screen_height <= kMaskHeight; }

// Draws into the scratch screen with a plain origin and whole-screen clip, then restores the target.
template <typename Draw>
void draw_to_scratch(Draw&& draw) {
  // The draw state and target are saved and restored around the drawing, so the caller's origin
  // and clip are unchanged afterwards.
  const DrawState saved = qvn_draw_state;
  std::memset(g_scratch, 0, sizeof g_scratch);
  qvn_gfx_set_target(g_scratch);
  qvn_draw_state = DrawState{0, 0, 0, 0, kMaskWidth - 1, qvn_screen_height - 1};
  draw();
  qvn_gfx_restore_target();
  qvn_draw_state = saved;
}

}  // namespace

uint32_t draw_phase(GameState& game);

void capture_scene(GameState& game) {
  ScreenHitMask& mask = game.hit_mask;
  // The bits are cleared before the validity check, so an invalid mask holds no set bits.
  std::memset(mask.bits, 0, sizeof mask.bits);
  mask.valid = mask_screen_fits() ? 1 : 0;
  if (!mask.valid || qvn_framebuffer == nullptr) {
    mask.valid = 0;
    return;
  }
  const SolidTables& t = solid_tables();
  // The scene flags returned by drawing the phase are kept, and hit_mask_test draws the ships with
  // them later.
  draw_to_scratch([&] { mask.scene_flags = draw_phase(game); });
  const int32_t lower_start = 241 - geometry_band_shift();
  for (int32_t y = 0; y < qvn_screen_height; ++y) {
    const uint8_t* table = y >= lower_start ? t.lower : t.upper;
    for (int32_t x = 0; x < kMaskWidth; ++x) {
      // For example, pixel x=13, y=2 sets byte 2×40+1 = 81 with bit 0x80>>5 = 0x04.
      if (table[g_scratch[y * kMaskWidth + x]]) mask.bits[y * 40 + x / 8] |= uint8_t(0x80 >> (x & 7));
    }
  }
}

bool hit_mask_test(GameState& game) {
  const ScreenHitMask& mask = game.hit_mask;
  if (!mask.valid || !mask_screen_fits() || qvn_framebuffer == nullptr) return false;
  // Band by band: the escorts count only below the top band (rows 0..140 draw the ships alone).
  const int32_t shift = geometry_band_shift();
  const int32_t bottom = qvn_screen_height - 1;
  draw_to_scratch([&] {
    const struct {
      int32_t top, bottom;
      uint32_t layers;
      bool drawn;
    } bands[3] = {{0, 140, 5, true}, {141, 240 - shift, 7, shift <= 99}, {241 - shift, bottom, 7, true}};
    for (const auto& band : bands) {
      if (!band.drawn) continue;
      qvn_draw_state.clip_top = band.top;
      qvn_draw_state.clip_bottom = std::min(band.bottom, bottom);
      if (qvn_draw_state.clip_top <= qvn_draw_state.clip_bottom) draw_players(game, mask.scene_flags, band.layers);
    }
  });
  for (int32_t y = 0; y < qvn_screen_height; ++y) {
    for (int32_t x = 0; x < kMaskWidth; ++x) {
      // The test is true at the first freshly drawn ship pixel that lands on a set bit of the
      // captured scene.
      if (g_scratch[y * kMaskWidth + x] != 0 && (mask.bits[y * 40 + x / 8] & (0x80 >> (x & 7)))) return true;
    }
  }
  return false;
}

bool board_has_movement(const GameState& game) {
  for (int32_t p = 0; p < 2; ++p) {
    // Only players who take part count: one live shot or any kind reporting busy makes the board
    // count as moving.
    if (takes_part(game, p) && game.players[p].loadout.live_shots > 0) return true;
  }
  for (const ActorKindOps& ops : g_kinds) {
    if (ops.busy != nullptr && ops.busy(game) != 0) return true;
  }
  return false;
}

}  // namespace szorbix
