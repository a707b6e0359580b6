// The board table: 75 stage rows and the arena row, the level ring that maps a player's growing stage
// counter onto it, the promotion rule, and the points of every kill and award class.
#pragma once

#include <cstdint>

namespace szorbix {

// One alien of a board: its grid row, signed column and variant.
struct Placement {
  uint8_t row;
  int8_t column;
  uint8_t variant;
};

enum BoardType : uint8_t {
  kBoardNormal = 0,
  kBoardBonusWave = 1,  // no alien fire; ends in the bonus result
  kBoardKamikaze = 2,   // groups released in bursts
  kBoardGuardian = 3,   // no aliens; the guardian
};

inline constexpr int kStageCount = 75;
inline constexpr int kGroupCount = 6;

// The special boards; every one is followed by the warp and a visit to the shop.
inline constexpr int kBonusWaveStages[] = {8, 16, 24, 33, 41, 49, 58, 66, 74};
inline constexpr int kKamikazeStages[] = {4, 12, 20, 29, 37, 45, 54, 62, 70};
inline constexpr int kGuardianStages[] = {25, 50, 75};
// Board type of stage n from the lists above; 0 outside 1..75.
constexpr int32_t board_type_of(int32_t n) {
  for (int s : kBonusWaveStages) {
    if (s == n) return kBoardBonusWave;
  }
  for (int s : kKamikazeStages) {
    if (s == n) return kBoardKamikaze;
  }
  for (int s : kGuardianStages) {
    if (s == n) return kBoardGuardian;
  }
  return kBoardNormal;
}

struct StageRow {
  const Placement* placements;
  uint8_t count;
  uint8_t board_type;
  uint8_t beasts;
  int16_t beast_hit_points;  // on a guardian board the guardian's first parameter
  int16_t group_kinds[kGroupCount];  // negative: the group is not used
  uint16_t release_intervals[kGroupCount];
  uint16_t dive_value;
  uint16_t kill_step;
  uint16_t fire_value;  // on a guardian board the guardian's second parameter
  uint8_t kill_class;
  uint8_t beast_kill_class;
  uint8_t hit_points_variant0;
  uint8_t hit_points_leaders;
  int8_t intro_message;  // 0..7 selects intro message 1..8; -1 none
  uint16_t sway_count;
  int16_t sway_step;
  uint16_t sway_period;
};

// The difficulty design of stage n: the pressure its board is tuned to put on a ship that never fires, in
// hundredths of the first board's (see the stage table for the curve); 0 outside 1..75, on bonus waves
// (they do not fire) and on guardian boards (the guardian has its own parameters).
int32_t design_pressure(int32_t n);

// The row of stage n; null outside 1..75.
const StageRow* stage_row(int32_t n);
const StageRow& arena_row();
// Board type of stage n; 0 outside 1..75.
int32_t stage_board_type(int32_t n);

int32_t stage_ring_length(int32_t level_limit_setting);
int32_t wrap_stage(int32_t counter, int32_t ring);
bool promotion_due(int32_t counter, int32_t ring, int32_t difficulty);
int32_t stage_after_next_special(int32_t stage, int32_t ring);
// Points of a class under the multiplier 0, 2 or 5.
uint32_t points_for(int32_t score_class, int32_t multiplier);

}  // namespace szorbix
