/*
 * Keeps one table of callbacks per actor kind, and stamps cells of a grid that maps screen
 * positions to slot numbers so that shot tests can look up a slot hint from a position.
 */
#include "actors.h"

#include "game_state.h"

namespace szorbix {
namespace {

ActorKindOps g_kinds[kActorKindCount] = {};

}  // namespace

void register_actor_kind(ActorKindId id, const ActorKindOps& ops) {
  if (id >= 0 && id < kActorKindCount) g_kinds[id] = ops;
}
const ActorKindOps& actor_kind(ActorKindId id) { return g_kinds[id]; }

void occupancy_grid_clear(OccupancyGrid& grid) {
  for (auto& row : grid.cells) {
    for (GridCell& cell : row) cell = GridCell{0, kGridEmpty, 0};
  }
}

void occupancy_grid_mark(OccupancyGrid& grid, uint16_t stamp, int32_t x, int32_t y, uint8_t slot) {
  // Positions outside x 16..303 or y 0..271 are dropped, so column 0 is never marked. For example
  // x=100, y=50 marks column 6, row 6; x=303 gives column 18, which is rejected by the next check.
  if (x < 16 || x > 303 || y < 0 || y > 271) return;
  const int32_t column = x / 16;
  const int32_t row = y / 8;
  if (column >= kGridColumns || row >= kGridRows) return;
  grid.cells[row][column] = GridCell{stamp, slot, 0};
}

uint32_t update_board(GameState&, int32_t) { return 0; }
void kinds_tick_flags(GameState&) {}
void reset_board_kinds(GameState&) {}
void resolve_player_hits(GameState&) {}
void players_fire_step(GameState&) {}
uint32_t dying_step(GameState&, int32_t) { return 0; }
void award_points(GameState&, int32_t, int32_t) {}
void draw_kinds(GameState&) {}
void capture_scene(GameState&) {}
bool hit_mask_test(GameState&) { return false; }
void draw_players(GameState&, uint32_t) {}
bool board_has_movement(const GameState&) { return false; }

}  // namespace szorbix
