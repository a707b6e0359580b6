/*
 * Holds one shared set of board limits: level-2 values for processor settings 1 and 2, level-3
 * values otherwise, with some doubled and the enemy fire rate raised under ENHANCED.
 * playfield_params returns it by reference, so readers see every later set or reset.
 */
#include "playfield_params.h"

namespace szorbix {
namespace {

constexpr PlayfieldParams kLevel2 = {2, 0, 39, 12, 12, 13, 4, 2, 20, 20, 70, 36, {3, 8, 13, 20}};
constexpr PlayfieldParams kLevel3 = {3, 0, 40, 12, 12, 13, 5, 3, 21, 25, 100, 51, {14, 20, 26, 33}};
constexpr uint8_t kEnhancedEnemyShotsPerTick = 26;

// Read before it was ever set, the record holds the level-3 values.
PlayfieldParams g_params = kLevel3;

}  // namespace

int clamp_level(int setting) { return setting == 1 || setting == 2 ? 2 : 3; }

void set_playfield_params(int level_setting, bool enhanced) {
  // Copied fresh from the table each call, so the doubling below never compounds.
  g_params = clamp_level(level_setting) == 2 ? kLevel2 : kLevel3;
  if (!enhanced) return;
  // On level 3 ENHANCED gives a shot budget of 80, 24 bullets and 24 spread room, and 26 enemy
  // shots a tick in place of 13.
  g_params.shot_budget = uint16_t(g_params.shot_budget * 2);
  g_params.bullet_limit = uint8_t(g_params.bullet_limit * 2);
  g_params.spread_room = uint8_t(g_params.spread_room * 2);
  g_params.enemy_shots_per_tick = kEnhancedEnemyShotsPerTick;
}

const PlayfieldParams& playfield_params() { return g_params; }

void reset_playfield_params() { g_params = kLevel3; }

}  // namespace szorbix
