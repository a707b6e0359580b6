#include <algorithm>

#include "actors.h"
#include "collision.h"
#include "formation.h"
#include "formation_looks.h"
#include "game_state.h"

namespace szorbix {

using namespace formation_data;

// ---- Kind E in the actor-kind table --------------------------------------------------------------

namespace {

void ops_reset(GameState& game) { formation_clear_all(game.formation); }
void ops_tick_start(GameState& game, const ShotContext& context) {
  Formation& f = game.formation;
  f.serial = &game.shot_log.serial_counter;
  f.players = context.players;
  f.pass_shots = 0;  // the per-tick limit counts the shots fired in this tick
  formation_tick_start(f);
}
int32_t ops_slot_update(GameState& game, int32_t slot, const ShotContext&) {
  const int32_t released = formation_slot_update(game.formation, game.random, slot);
  // A visible alien enters the occupancy grid, where the screen-mask edition's shots find their target.
  const FormationSlot& s = game.formation.slots[slot];
  if (s.state >= ALIEN_ENTERING && s.state <= ALIEN_ROAMING && uint32_t(s.x) < 304 && uint32_t(s.y) < 272) {
    occupancy_grid_mark(game.grid, game.shot_log.grid_stamp, s.x + 8, s.y + 8, uint8_t(slot));
  }
  // A beast covers the cells of its 32 x 32 body under its slot, so that shots there are tested at all.
  for (const FormationBeast& b : game.formation.beasts) {
    if (!b.live || b.owner != slot || b.explosion.animated) continue;
    for (int32_t dy = 4; dy < 32; dy += 8) {
      for (int32_t dx = 8; dx < 32; dx += 16) {
        occupancy_grid_mark(game.grid, game.shot_log.grid_stamp, b.x + dx, b.y + dy, uint8_t(slot));
      }
    }
  }
  return released;
}
// The shot pool moves right after the formation's after step, first thing of the shot pass.
void ops_after(GameState& game, const ShotContext&) {
  formation_after(game.formation);
  ShotLog& log = game.shot_log;
  formation_shots_step(game.formation, ShotSerialLog{log.enemy_serials, &log.enemy_count, kMaxEnemyShotsLogged});
}
int32_t ops_shot_hit(GameState& game, const ShotProbe& shot, HitReport& out) {
  KillReport kill{};
  const int32_t code = formation_hit_test(game.formation, game.random, shot.box, shot.damage,
                                          shot.slot_hint < 0 ? -2 : shot.slot_hint, shot.shot_kind, kill);
  if (code != kHitKill) return code;
  out = HitReport{};
  out.code = code;
  out.slot = shot.slot_hint;
  out.x = kill.sprite_x;
  out.y = kill.sprite_y;
  out.score_class = kill.score_class;
  out.bonus_class = kill.group_bonus != kNoBonus ? kill.group_bonus : kill.squad_bonus != kNoBonus ? kill.squad_bonus : -1;
  out.explosion_type = kill.beast ? 7 : -1;
  out.sparks = kill.ordinary_kill;
  out.may_drop = kill.beast ? 0 : 1;
  out.drops_marking = kill.beast ? 1 : 0;
  out.marking = kill.beast_drop;
  out.hit_sound = Sound::none;
  return code;
}
void ops_tick_flags(GameState& game) { formation_tick_flags(game.formation); }
void ops_nearest_target(const GameState& game, TargetQuery& query) { formation_nearest_target(game.formation, query); }
uint32_t ops_alive_mask(const GameState& game) { return formation_alive_mask(game.formation); }
int32_t ops_live_count(const GameState& game) { return formation_shots_live(game.formation); }
uint32_t ops_busy(const GameState& game) { return formation_busy(game.formation) ? game.formation.activity | 1u : 0u; }
void ops_set_others(GameState& game, uint32_t mask, int32_t count) {
  game.formation.others_mask = mask;
  game.formation.others_shots = count;
}
void ops_draw(GameState& game) { formation_draw(game.formation); }
// Every flying shot can hit a ship; a spent one stops flying. Newest shots come first.
void ops_add_hazards(GameState& game, HazardList& list) {
  Formation& f = game.formation;
  for (EnemyShot& s : f.shots) {
    SheetRect r{};
    if (!s.state || !shot_frame(f, s, r)) continue;
    hazard_add(list, Hazard{&s.state, nullptr, 0, s.serial, s.x, s.y, box_of(r, s.x, s.y)});
  }
}

}  // namespace

void formation_register() {
  ActorKindOps ops{};
  ops.reset = ops_reset;
  ops.tick_start = ops_tick_start;
  ops.slot_update = ops_slot_update;
  ops.after = ops_after;
  ops.shot_hit = ops_shot_hit;
  ops.tick_flags = ops_tick_flags;
  ops.alive_mask = ops_alive_mask;
  ops.live_count = ops_live_count;
  ops.busy = ops_busy;
  ops.set_others = ops_set_others;
  ops.draw = ops_draw;
  ops.add_hazards = ops_add_hazards;
  ops.nearest_target = ops_nearest_target;
  register_actor_kind(kKindFormation, ops);
}
}  // namespace szorbix
