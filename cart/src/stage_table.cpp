/*
 * Builds the per-stage parameter table once, on first use, and answers queries about stages, stage
 * rings and score values. build_layouts walks the stage numbers and takes each alien count from
 * kCounts. It classifies the board from the bonus and kamikaze lists or every 25th stage, lays out
 * placements, and derives groups, values, hit points and intro messages from the stage and its
 * third of the table. Hand-set values for stage 1, the guardians and the separate arena row are
 * applied after the loop. layouts() keeps the result in a function-local static that stage_row and
 * arena_row hand out by reference, and the ring helpers map a growing stage counter onto a ring of
 * stages.
 */
#include "stage_table.h"

#include <algorithm>
#include <array>

namespace szorbix {
namespace {

// One alien count per stage, 25 to a line; each line ends with 0, the guardian stage, which gets
// no placements. The largest count, 60, sets the size of Layouts::placements.
constexpr uint8_t kCounts[kStageCount] = {
    19, 22, 13, 30, 18, 20, 14, 20, 14, 18, 14, 30, 22, 20, 20, 20, 22, 20, 14, 30, 25, 24, 18, 20, 0,
    21, 20, 11, 30, 20, 24, 12, 20, 18, 20, 10, 30, 20, 22, 14, 20, 18, 19, 12, 30, 20, 20, 12, 20, 0,
    20, 25, 16, 30, 25, 24, 19, 40, 24, 22, 18, 30, 23, 20, 20, 40, 20, 26, 18, 30, 26, 26, 18, 60, 0};

// Stage numbers searched by listed(); the bonus list is tested before the kamikaze list in
// build_layouts.
constexpr int kBonusWaves[] = {8, 16, 24, 33, 41, 49, 58, 66, 74};
constexpr int kKamikaze[] = {4, 12, 20, 29, 37, 45, 54, 62, 70};

// Intro messages as indexes into the phase machine's message list (0 = message 1).
constexpr int8_t kMessageKamikaze = 0;
constexpr int8_t kMessageWarmingUp = 1;
constexpr int8_t kMessageBonusWave = 2;
constexpr int8_t kMessageHarder = 3;
constexpr int8_t kMessageDejaVu = 4;
constexpr int8_t kMessageTrouble = 5;
constexpr int8_t kMessageMoon = 6;
constexpr int8_t kMessageMalfunction = 7;

// Stage 1's hand-placed formation as {row, column, variant}; its 19 entries match kCounts[0], and
// build_layouts points row 0 here instead of calling lay_out.
constexpr Placement kStageOne[19] = {
    {1, -5, 0}, {1, -1, 0}, {1, 1, 0}, {1, 5, 0},                                     //
    {2, -6, 0}, {2, -4, 0}, {2, -2, 0}, {2, 0, 0}, {2, 2, 0}, {2, 4, 0}, {2, 6, 0},  //
    {3, -5, 0}, {3, -3, 0}, {3, -1, 0}, {3, 1, 0}, {3, 3, 0}, {3, 5, 0},             //
    {4, -2, 0}, {4, 2, 0}};

// Boards other than the first lay their aliens out in rows of up to ten, centred on column 0, in
// alternating odd and even columns; the rows further down hold the armoured leaders on later boards.
struct Layouts {
  // Backing store for every stage but the first; each StageRow's placements pointer refers into
  // the element for its stage.
  std::array<std::array<Placement, 60>, kStageCount> placements{};
  std::array<StageRow, kStageCount> rows{};
  StageRow arena{};
};

template <size_t N>
bool listed(const int (&list)[N], int stage) {
  return std::find(std::begin(list), std::end(list), stage) != std::end(list);
}

// Fills out[0..count) row by row, up to ten aliens a row, columns two apart starting at -(in_row -
// 1). For count 22, rows 1 and 2 get columns -9..9 and row 3 gets -1 and 1. Count 0 writes
// nothing.
void lay_out(std::array<Placement, 60>& out, int count, int stage) {
  int placed = 0;
  for (uint8_t row = 1; placed < count; ++row) {
    const int in_row = std::min(10, count - placed);
    const int first = (row % 2 == 1) ? -(in_row - 1) : -(in_row - 1);
    for (int i = 0; i < in_row; ++i) {
      uint8_t variant = 0;
      // From stage 11 the aliens at positions 1, 4 and 7 of row 1 get variant 1, or variant 2 from
      // stage 41.
      if (stage > 10 && row == 1 && i % 3 == 1) variant = stage > 40 ? 2 : 1;
      out[size_t(placed++)] = Placement{row, int8_t(first + 2 * i), variant};
    }
  }
}

Layouts build_layouts() {
  Layouts t;
  for (int s = 1; s <= kStageCount; ++s) {
    StageRow& r = t.rows[size_t(s - 1)];
    const int count = kCounts[s - 1];
    r.count = uint8_t(count);
    r.board_type = listed(kBonusWaves, s) ? kBoardBonusWave
                   : listed(kKamikaze, s) ? kBoardKamikaze
                   : (s % 25 == 0)        ? kBoardGuardian
                                          : kBoardNormal;
    if (s == 1) {
      r.placements = kStageOne;
    } else {
      lay_out(t.placements[size_t(s - 1)], count, s);
      // Guardian stages have count 0 and get a null placements pointer.
      r.placements = count > 0 ? t.placements[size_t(s - 1)].data() : nullptr;
    }
    const int tier = (s - 1) / 25;  // 0, 1, 2 for each third of the table
    // Only normal boards get beasts: stage / 10 capped at 6, so stage 9 has none, stage 35 has 3,
    // and stage 60 onward has 6.
    r.beasts = uint8_t(r.board_type == kBoardNormal ? std::min(6, s / 10) : 0);
    r.beast_hit_points = int16_t(10 + 5 * tier);
    // Every group starts unused, kind -1 with interval 0; guardian boards keep it that way.
    for (int g = 0; g < kGroupCount; ++g) {
      r.group_kinds[g] = -1;
      r.release_intervals[g] = 0;
    }
    if (r.board_type == kBoardKamikaze) {
      constexpr uint16_t kBursts[kGroupCount] = {0, 2, 3, 0, 2, 3};
      for (int g = 0; g < kGroupCount; ++g) {
        r.group_kinds[g] = int16_t(g);
        r.release_intervals[g] = kBursts[g];
      }
    } else if (r.board_type != kBoardGuardian) {
      // Two groups up to stage 12, then one more per further twelve stages: stage 13 gets 3, stage
      // 40 gets 5, capped at kGroupCount. Kinds run 0, 500, 1000 and so on.
      const int groups = std::min(kGroupCount, 2 + (s - 1) / 12);
      for (int g = 0; g < groups; ++g) {
        r.group_kinds[g] = int16_t(g == 0 ? 0 : 500 * g);
        r.release_intervals[g] = 10;
      }
    }
    // Falls 10 per stage: stage 30 gives 700, stage 75 gives 250.
    r.dive_value = uint16_t(std::max(200, 1000 - 10 * s));
    r.kill_step = 48;
    // Guardian rows get 120 minus the stage here and are overwritten after the loop.
    r.fire_value = r.board_type == kBoardBonusWave ? 0 : r.board_type == kBoardKamikaze ? 150 : uint16_t(std::max(40, 120 - s));
    // Stage 20 is tier 0 with (20 % 25) / 8 = 2, giving 3; stage 74 is tier 2 with 24 / 8 = 3,
    // giving 8.
    r.kill_class = uint8_t(std::min(9, 1 + tier * 2 + (s % 25) / 8));
    r.beast_kill_class = uint8_t(10 + tier);
    r.hit_points_variant0 = uint8_t(1 + tier);
    r.hit_points_leaders = uint8_t(2 + tier);
    r.intro_message = -1;
    r.sway_count = 60;
    r.sway_step = 1;
    r.sway_period = 2;
    // Board-type messages are set first, so the fixed stages below override them.
    if (r.board_type == kBoardKamikaze) r.intro_message = kMessageKamikaze;
    if (r.board_type == kBoardBonusWave) r.intro_message = kMessageBonusWave;
    if (r.board_type == kBoardGuardian) r.intro_message = kMessageTrouble;
    if (s == 1) r.intro_message = kMessageWarmingUp;
    if (s == 13) r.intro_message = kMessageDejaVu;
    if (s == 21) r.intro_message = kMessageHarder;
    if (s == 26) r.intro_message = kMessageMoon;
  }
  // Stage 1's groups and intervals as written; the guardians' two parameters.
  t.rows[0].group_kinds[0] = 0;
  t.rows[0].group_kinds[1] = 500;
  // The loop gave stage 1 dive 990 and fire 119; these two lines replace them.
  t.rows[0].dive_value = 1000;
  t.rows[0].fire_value = 120;
  constexpr int16_t kGuardian[3][2] = {{200, 150}, {300, 75}, {500, 75}};
  for (int i = 0; i < 3; ++i) {
    // Rows 24, 49 and 74 (stages 25, 50, 75) take hit points and fire value from kGuardian in that
    // order.
    StageRow& r = t.rows[size_t(25 * (i + 1) - 1)];
    r.beast_hit_points = kGuardian[i][0];
    r.fire_value = uint16_t(kGuardian[i][1]);
  }
  // The arena is not a stage: stage_row never returns it, it has no aliens or placements, and all
  // its groups are unused.
  t.arena = StageRow{};
  t.arena.beasts = 8;
  t.arena.beast_hit_points = 25;
  for (int g = 0; g < kGroupCount; ++g) t.arena.group_kinds[g] = -1;
  t.arena.dive_value = 500;
  t.arena.kill_step = 48;
  t.arena.fire_value = 100;
  t.arena.beast_kill_class = 12;
  t.arena.intro_message = kMessageMalfunction;
  t.arena.sway_count = 60;
  t.arena.sway_step = 1;
  t.arena.sway_period = 2;
  return t;
}

const Layouts& layouts() {
  // Built on the first call and never rebuilt.
  static const Layouts table = build_layouts();
  return table;
}

// Indexed by score class in points_for; class 29 returns before this table is read.
constexpr uint32_t kPointBases[35] = {10,     20,     25,     30,     50,      75,     100,   150,   200,
                                      250,    500,    750,    1000,   1500,    2000,   2500,  5000,  7500,
                                      10000,  20000,  25000,  25000,  25000,   50000,  75000, 100000, 1000000,
                                      4000,   8000,   100000, 16000,  32000,   64000,  128000, 500000};

}  // namespace

// Stages count from 1; zero, negative or past kStageCount gives null.
const StageRow* stage_row(int32_t n) {
  if (n < 1 || n > kStageCount) return nullptr;
  return &layouts().rows[size_t(n - 1)];
}

const StageRow& arena_row() { return layouts().arena; }

int32_t stage_board_type(int32_t n) {
  const StageRow* row = stage_row(n);
  return row != nullptr ? row->board_type : 0;
}

// Settings 0 to 3 pick 75, 25, 50 or 75 stages, capped at kStageCount; any other setting uses the
// whole table.
int32_t stage_ring_length(int32_t setting) {
  constexpr int32_t kRings[4] = {75, 25, 50, 75};
  if (setting < 0 || setting > 3) return kStageCount;
  return std::min(kStageCount, kRings[setting]);
}

// Counters 0 and 1 both give stage 1; with ring 25, counter 25 gives 25, 26 wraps to 1 and 27
// gives 2. A ring below 1 pins stage 1.
int32_t wrap_stage(int32_t counter, int32_t ring) {
  if (ring < 1) return 1;
  return ((counter < 2 ? 0 : counter - 1) % ring) + 1;
}

// True once per lap after the threshold, for at most 100 laps: ring 25 at difficulty 1 is due at
// counters 26, 51, and so on up to 2501; at difficulty 0 the first is 51.
bool promotion_due(int32_t counter, int32_t ring, int32_t difficulty) {
  if (ring < 1) return false;
  const int32_t threshold = difficulty == 0 ? 2 * ring : ring;
  if (counter <= threshold) return false;
  const int32_t d = counter - threshold - 1;
  return d / ring <= 99 && d % ring == 0;
}

// Normalises stage into 1..r, even when zero or negative, and tests it and the next seven stages,
// wrapping at r, for any non-zero board type. It returns the stage after the first one found:
// stage 23 on a ring of 25 finds bonus stage 24 and returns 25.
int32_t stage_after_next_special(int32_t stage, int32_t ring) {
  const int32_t r = (ring >= 1 && ring <= kStageCount) ? ring : kStageCount;
  int32_t s = ((stage - 1) % r + r) % r + 1;
  for (int i = 0; i < 8; ++i) {
    if (stage_board_type(s) != 0) return s % r + 1;
    s = s % r + 1;
  }
  // s is now the stage after the eighth tried; two after the eighth is one more.
  return s % r + 1;
}

// Classes outside 0..34 pay 0, and only multipliers 5 and 2 scale. Classes 21 and 22 scale 30000
// and 40000 instead of their base, so class 21 at multiplier 2 pays 60000 but pays 25000
// unmultiplied.
uint32_t points_for(int32_t score_class, int32_t multiplier) {
  if (score_class < 0 || score_class > 34) return 0;
  if (score_class == 29) return 100000;
  const uint32_t base = kPointBases[score_class];
  if (score_class == 21 || score_class == 22) {
    const uint32_t bonus = score_class == 21 ? 30000 : 40000;
    return multiplier == 5 ? bonus * 5 : multiplier == 2 ? bonus * 2 : base;
  }
  return multiplier == 5 ? base * 5 : multiplier == 2 ? base * 2 : base;
}

}  // namespace szorbix
