// The hand-laid boards: every alien of every stage stays where the ship can shoot it over the whole
// sway, no two boards share a shape, and the boards follow the difficulty design.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "formation.h"
#include "game_state.h"
#include "stage_table.h"

namespace szorbix {
namespace {

// The visible field is x 16..303; an alien sprite is 16 wide. The ship flies screen x 28..292 and its
// shots, fired from its middle, reach from about x 12 to 292, so a sprite whole on the field is in reach.
constexpr int kFieldLeft = 16;
constexpr int kFieldRight = 303;
constexpr int kAlienWidth = 16;
// Grid rows 1..7 keep the formation above the ship (home y 52..172, the ship at about 240).
constexpr int kLowestRow = 7;

struct SwayRange {
  int lo = 0;
  int hi = 0;
};

// Runs the built formation's own sway over two whole swings and records how far it goes.
SwayRange sway_range(Formation& f) {
  SwayRange r;
  const int ticks = 4 * (f.row->sway_count + 1) * std::max<int>(f.row->sway_period, 1);
  for (int t = 0; t < ticks; ++t) {
    formation_after(f);
    r.lo = std::min<int>(r.lo, f.sway_offset);
    r.hi = std::max<int>(r.hi, f.sway_offset);
  }
  return r;
}

TEST(StageLayouts, EveryAlienStaysInReachOverTheWholeSway) {
  auto f = std::make_unique<Formation>();
  for (int stage = 1; stage <= kStageCount; ++stage) {
    SCOPED_TRACE(stage);
    const StageRow* row = stage_row(stage);
    ASSERT_NE(row, nullptr);
    if (row->board_type == kBoardGuardian) {
      EXPECT_EQ(row->count, 0);
      continue;
    }
    for (int difficulty = 0; difficulty < 4; ++difficulty) {
      std::memset(f.get(), 0, sizeof(Formation));
      GameRandom rng{0x5EED, 6132, 16993};
      formation_reset(*f, rng, stage, difficulty, 1);
      ASSERT_EQ(f->row, row);
      const SwayRange sway = sway_range(*f);
      EXPECT_GT(sway.hi - sway.lo, 20) << "a board that hardly sways";
      int placed = 0;
      for (const FormationSlot& s : f->slots) {
        if (!s.live) continue;
        ++placed;
        EXPECT_GE(s.home_x + sway.lo, kFieldLeft) << "column " << int(s.grid_column) << " row " << int(s.grid_row);
        EXPECT_LE(s.home_x + sway.hi + kAlienWidth, kFieldRight) << "column " << int(s.grid_column) << " row "
                                                                 << int(s.grid_row);
        EXPECT_GE(s.grid_row, 1);
        EXPECT_LE(s.grid_row, kLowestRow);
      }
      EXPECT_EQ(placed, std::min<int>(row->count, kFormationSlots));
    }
    // Every placement, also those a board of more aliens than slots only reaches later, lies in reach.
    for (int i = 0; i < row->count; ++i) {
      const int home = 119 + 17 * row->placements[i].column;
      EXPECT_GE(home, kFieldLeft - std::min(0, row->sway_step * int(row->sway_count)));
      EXPECT_LE(home + kAlienWidth + std::max(0, row->sway_step * int(row->sway_count)), kFieldRight);
    }
  }
}

TEST(StageLayouts, NoTwoBoardsShareAShape) {
  std::set<std::vector<std::pair<int, int>>> shapes;
  int boards = 0;
  for (int stage = 1; stage <= kStageCount; ++stage) {
    const StageRow* row = stage_row(stage);
    if (row->count == 0) continue;
    std::vector<std::pair<int, int>> cells;
    for (int i = 0; i < row->count; ++i) cells.emplace_back(row->placements[i].row, row->placements[i].column);
    std::sort(cells.begin(), cells.end());
    EXPECT_TRUE(std::adjacent_find(cells.begin(), cells.end()) == cells.end()) << "stage " << stage
                                                                               << " puts two aliens on one cell";
    // The same shape moved sideways or down is still the same shape.
    const auto [min_row, min_column] = std::pair{
        std::min_element(cells.begin(), cells.end())->first,
        std::min_element(cells.begin(), cells.end(), [](auto a, auto b) { return a.second < b.second; })->second};
    for (auto& c : cells) c = {c.first - min_row, c.second - min_column};
    EXPECT_TRUE(shapes.insert(cells).second) << "stage " << stage << " repeats an earlier board";
    ++boards;
  }
  EXPECT_EQ(boards, 72);
}

TEST(StageLayouts, TheDifficultyCurveRisesOverEachStretchAndEasesAfterEachShop) {
  // A stretch is the ordinary boards between two special ones; after each special one comes the shop.
  std::vector<std::vector<int>> stretches(1);
  int before_shop = 0;  // the pressure of the last board that pressed before the latest shop
  for (int stage = 1; stage <= kStageCount; ++stage) {
    const int type = stage_board_type(stage);
    const int pressure = design_pressure(stage);
    SCOPED_TRACE(stage);
    if (type == kBoardBonusWave || type == kBoardGuardian) {
      EXPECT_EQ(pressure, 0);
    } else if (type == kBoardKamikaze) {
      EXPECT_GT(pressure, design_pressure(stage - 1));
    } else if (stretches.back().empty() && stage > 1) {
      EXPECT_LT(pressure, before_shop) << "no ease after the shop";
    } else if (!stretches.back().empty()) {
      EXPECT_GT(pressure, design_pressure(stretches.back().back())) << "no rise over the stretch";
    }
    if (type == kBoardNormal) stretches.back().push_back(stage);
    if (type != kBoardNormal && !stretches.back().empty()) stretches.emplace_back();
    if (pressure > 0) before_shop = pressure;
  }
  stretches.pop_back();
  EXPECT_EQ(stretches.size(), 18u);
  for (const std::vector<int>& run : stretches) EXPECT_EQ(run.size(), 3u) << "from stage " << run.front();
  // Over the whole table the pressure more than triples; boards 10-12 press 1.4 times boards 1-3.
  EXPECT_GT(design_pressure(73), 3 * design_pressure(1));
  const int first = design_pressure(1) + design_pressure(2) + design_pressure(3);
  EXPECT_GE(10 * (design_pressure(10) + design_pressure(11) + design_pressure(12)), 14 * first);
}

TEST(StageLayouts, TheTableIsTunedToTheDesign) {
  // Fiercer boards fire faster: 120 x the square root of 100 / pressure, the stage-four row's 150 aside.
  for (int stage = 2; stage <= kStageCount; ++stage) {
    const StageRow* row = stage_row(stage);
    const int pressure = design_pressure(stage);
    if (pressure == 0 || stage == 4) continue;
    SCOPED_TRACE(stage);
    EXPECT_NEAR(row->fire_value, 120.0 * std::sqrt(100.0 / pressure), 0.5);
  }
  EXPECT_EQ(stage_row(4)->fire_value, 150);
  // The stage-one row as the game has always flown it.
  const StageRow* first = stage_row(1);
  EXPECT_EQ(first->sway_count, 60);
  EXPECT_EQ(first->sway_step, 1);
  EXPECT_EQ(first->sway_period, 2);
  EXPECT_EQ(first->dive_value, 1000);
  EXPECT_EQ(first->fire_value, 120);
  EXPECT_EQ(first->group_kinds[1], 500);
  EXPECT_EQ(first->release_intervals[1], 10);
  const Placement kFirst[] = {{1, -5, 0}, {1, -1, 0}, {1, 1, 0}, {1, 5, 0}, {2, -6, 0}, {2, -4, 0}, {2, -2, 0}};
  for (size_t i = 0; i < std::size(kFirst); ++i) {
    EXPECT_EQ(first->placements[i].row, kFirst[i].row);
    EXPECT_EQ(first->placements[i].column, kFirst[i].column);
  }
}

}  // namespace
}  // namespace szorbix
