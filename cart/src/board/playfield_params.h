// The per-machine limits of the board (shot budgets, drop slots, fragments, stars), chosen from the
// preferences' processor setting and doubled in places under ENHANCED.
#pragma once

#include <cstdint>

namespace szorbix {

struct PlayfieldParams {
  uint8_t level;
  uint8_t starfield_style;
  uint16_t shot_budget;
  uint8_t bullet_limit;
  uint8_t spread_room;
  uint8_t enemy_shots_per_tick;
  uint8_t capsule_slots;
  uint8_t drop_slots;
  uint8_t pickup_slots;
  uint8_t fragments_per_burst;
  uint16_t fragment_limit;
  uint16_t spark_limit;
  uint16_t star_counts[4];
};

// Processor settings 1 and 2 choose level 2; every other value level 3.
int clamp_level(int setting);
void set_playfield_params(int level_setting, bool enhanced);
const PlayfieldParams& playfield_params();
void reset_playfield_params();

}  // namespace szorbix
