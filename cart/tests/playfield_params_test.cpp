/*
 * Checks the playfield limit table chosen by a processor setting and an enhanced flag, comparing
 * every field with expected rows.
 */
#include <gtest/gtest.h>

#include "playfield_params.h"

namespace szorbix {
namespace {

struct ParamsCase {
  int setting;
  bool enhanced;
  PlayfieldParams want;
};

// Compares field by field, all four star_counts included, so a mismatch in any limit fails the
// case.
bool same(const PlayfieldParams& a, const PlayfieldParams& b) {
  return a.level == b.level && a.starfield_style == b.starfield_style && a.shot_budget == b.shot_budget &&
         a.bullet_limit == b.bullet_limit && a.spread_room == b.spread_room &&
         a.enemy_shots_per_tick == b.enemy_shots_per_tick && a.capsule_slots == b.capsule_slots &&
         a.drop_slots == b.drop_slots && a.pickup_slots == b.pickup_slots &&
         a.fragments_per_burst == b.fragments_per_burst && a.fragment_limit == b.fragment_limit &&
         a.spark_limit == b.spark_limit && a.star_counts[0] == b.star_counts[0] &&
         a.star_counts[1] == b.star_counts[1] && a.star_counts[2] == b.star_counts[2] &&
         a.star_counts[3] == b.star_counts[3];
}

TEST(PlayfieldParams, LevelsByProcessorSettingAndEnhancedDoubling) {
  reset_playfield_params();
  const PlayfieldParams level3 = {3, 0, 40, 12, 12, 13, 5, 3, 21, 25, 100, 51, {14, 20, 26, 33}};
  // Before any setting is applied, the table reads as the level 3 row.
  EXPECT_TRUE(same(playfield_params(), level3));  // before it was ever set

  const PlayfieldParams level2 = {2, 0, 39, 12, 12, 13, 4, 2, 20, 20, 70, 36, {3, 8, 13, 20}};
  // Enhanced doubles only the four shot fields of level 2: 39 to 78, 12 to 24, 12 to 24 and 13 to
  // 26.
  PlayfieldParams level2_enhanced = level2;
  level2_enhanced.shot_budget = 78;
  level2_enhanced.bullet_limit = 24;
  level2_enhanced.spread_room = 24;
  level2_enhanced.enemy_shots_per_tick = 26;
  // Settings 1 and 2 give level 2; 0, 3 and the out-of-range 77 and -1 all fall back to level 3.
  const ParamsCase cases[] = {
      {0, false, level3}, {1, false, level2}, {2, false, level2}, {3, false, level3},
      {77, false, level3}, {-1, false, level3}, {2, true, level2_enhanced},
  };
  for (const ParamsCase& c : cases) {
    SCOPED_TRACE(c.setting);
    set_playfield_params(c.setting, c.enhanced);
    EXPECT_TRUE(same(playfield_params(), c.want));
  }
  // Restores the defaults so the shared table does not carry into later tests.
  reset_playfield_params();
}

}  // namespace
}  // namespace szorbix
