#include "actors.h"

// The actors arrive with the actor and player systems.
namespace szorbix {

void occupancy_grid_clear(OccupancyGrid& grid) {
  for (auto& row : grid.cells) {
    for (uint8_t& cell : row) cell = kGridEmpty;
  }
}
void capture_scene(GameState&) {}
void draw_players(GameState&, uint32_t) {}
bool board_has_movement(const GameState&) { return false; }

namespace {
int g_collision_mode = 0;
}  // namespace

void set_collision_mode(int mode) { g_collision_mode = mode; }
int collision_mode() { return g_collision_mode; }

}  // namespace szorbix
