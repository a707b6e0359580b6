#include "actors.h"

// The actors arrive with the actor and player systems.
namespace szorbix {

void capture_scene(GameState&) {}
void draw_players(GameState&, uint32_t) {}
bool board_has_movement(const GameState&) { return false; }

namespace {
int g_collision_mode = 0;
}  // namespace

void set_collision_mode(int mode) { g_collision_mode = mode; }
int collision_mode() { return g_collision_mode; }
bool player_score_above(const GameState&, uint32_t) { return false; }

}  // namespace szorbix
