// The flight paths the game flies: every script it can pick is written out, every stage's entries come in
// from off the field and end held on it (the bonus waves' cross it and leave), none comes down on the
// ship's row, and every dive goes down past the bottom and wraps without straying from its column.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "formation.h"
#include "game_state.h"
#include "motion_script.h"
#include "stage_table.h"

namespace szorbix {
namespace {

constexpr int kFieldLeft = 16;
constexpr int kFieldRight = 303 - 16;  // a 16-pixel sprite whole on the field
constexpr int kShipLine = 200;         // entries stay above the ship's row

bool on_field(int x, int y) { return x >= kFieldLeft && x <= kFieldRight && y >= 8 && y <= kShipLine; }
bool off_field(int x, int y) { return x <= -16 || x >= 304 || y <= -16 || y >= 272; }

struct Flight {
  int result = MOTION_MOVED;
  int ticks = 0;
  int16_t x = 0, y = 0;
  int min_x = 1 << 20, max_x = -(1 << 20), max_y = -(1 << 20);
  int ticks_on_field = 0;
};

Flight fly(uint16_t script, int16_t x, int16_t y, int limit = 3000) {
  GameRandom rng{1, 6132, 16993};
  MotionScript state{};
  motion_script_start(state, script);
  Flight f;
  for (; f.ticks < limit; ++f.ticks) {
    f.result = motion_script_step(state, x, y, nullptr, rng);
    if (f.result >= MOTION_HALTED) break;
    f.min_x = std::min<int>(f.min_x, x);
    f.max_x = std::max<int>(f.max_x, x);
    f.max_y = std::max<int>(f.max_y, y);
    f.ticks_on_field += on_field(x, y) ? 1 : 0;
  }
  f.x = x;
  f.y = y;
  return f;
}

// Every script the game starts: the entries of every stage, the dive table, the intro lines, the fly-offs,
// the wanderers and their stretches, the guardians' and the pickup banner's.
std::set<uint16_t> scripts_the_game_picks() {
  std::set<uint16_t> picks = {0, 1, 2, 3, 4, kScriptRestart, kScriptFlyOff, kScriptWander, kScriptTurnRight,
                              kScriptTurnLeft, kScriptClimb, 297, 298};
  for (int s = 1; s <= kStageCount; ++s) {
    for (int g = 0; g < kFormationGroups; ++g) {
      const FormationEntry e = formation_entry(s, g);
      if (e.script >= 0) picks.insert(uint16_t(e.script));
    }
  }
  for (int k = 0; k < 20; ++k) picks.insert(formation_dive_script(k));
  return picks;
}

TEST(FlightPaths, EveryScriptTheGameCanReachIsWrittenOut) {
  const MotionTables& t = motion_tables();
  int authored = 0;
  for (uint32_t s = 0; s < t.script_count; ++s) authored += t.scripts[s].count > 0 ? 1 : 0;
  EXPECT_GE(authored, 150);
  // Follow every jump, pick and list entry from the scripts the game starts.
  std::vector<uint16_t> todo;
  for (uint16_t s : scripts_the_game_picks()) todo.push_back(s);
  std::set<uint16_t> seen;
  while (!todo.empty()) {
    const uint16_t s = todo.back();
    todo.pop_back();
    if (!seen.insert(s).second) continue;
    ASSERT_LT(s, t.script_count);
    const MotionSpan span = t.scripts[s];
    ASSERT_GT(span.count, 0) << "script " << s << " is empty";
    for (uint32_t i = span.first; i < uint32_t(span.first) + span.count; ++i) {
      const MotionCommand& c = t.commands[i];
      ASSERT_LE(c.opcode, MOTION_ENTRY) << "script " << s;
      if (c.opcode == MOTION_MOVE) {
        ASSERT_LT(c.a, t.move_count) << "script " << s;
        EXPECT_GT(t.moves[c.a].count, 0) << "script " << s;
      }
      if (c.opcode == MOTION_JUMP || c.opcode == MOTION_ENTRY) todo.push_back(c.a);
      if (c.opcode == MOTION_RESTART) todo.push_back(kScriptRestart);
      if (c.opcode == MOTION_PICK) {
        for (uint32_t k = 1; k <= c.a; ++k) {
          ASSERT_LT(i + k, uint32_t(span.first) + span.count) << "script " << s << " picks past its end";
          EXPECT_EQ(t.commands[i + k].opcode, MOTION_ENTRY) << "script " << s;
        }
      }
    }
  }
}

TEST(FlightPaths, EntriesComeInFromOffTheFieldAndEndHeldOnIt) {
  for (int s = 1; s <= kStageCount; ++s) {
    const int type = stage_board_type(s);
    if (type == kBoardGuardian) continue;
    for (int g = 0; g < kFormationGroups; ++g) {
      const FormationEntry e = formation_entry(s, g);
      SCOPED_TRACE(testing::Message() << "stage " << s << " group " << g << " script " << e.script);
      ASSERT_GE(e.script, 0);
      EXPECT_TRUE(off_field(e.x, e.y)) << "starts at " << e.x << "," << e.y;
      const Flight f = fly(uint16_t(e.script), e.x, e.y);
      EXPECT_LE(f.max_y, kShipLine) << "comes down on the ship's row";
      if (type == kBoardBonusWave) {
        // A bonus wave flies through: long enough on the field to be shot at, then off it for good.
        EXPECT_EQ(f.result, MOTION_GONE);
        EXPECT_GE(f.ticks_on_field, 40);
        EXPECT_TRUE(f.x < -16 || f.x > 320 || f.y < -20 || f.y > 290) << f.x << "," << f.y;
      } else {
        EXPECT_EQ(f.result, MOTION_HALTED);
        EXPECT_TRUE(on_field(f.x, f.y)) << "held at " << f.x << "," << f.y;
        EXPECT_LT(f.ticks, 600);
      }
    }
  }
}

TEST(FlightPaths, EachGroupOfStagesEntersInItsOwnWays) {
  std::set<std::set<int>> ways;
  int groups = 0;
  for (int first = 1; first <= kStageCount; first += 7) {
    int s = first;
    while (s < kStageCount && stage_board_type(s) != kBoardNormal) ++s;
    std::set<int> scripts;
    for (int g = 0; g < kFormationGroups; ++g) scripts.insert(formation_entry(s, g).script);
    EXPECT_GE(scripts.size(), 6u) << "stage " << s;
    EXPECT_TRUE(ways.insert(scripts).second) << "stage " << s << " enters as an earlier group";
    ++groups;
  }
  std::set<int> bonus;
  for (int s = 1; s <= kStageCount; ++s) {
    if (stage_board_type(s) != kBoardBonusWave) continue;
    for (int g = 0; g < kFormationGroups; ++g) bonus.insert(formation_entry(s, g).script);
  }
  EXPECT_EQ(bonus.size(), 54u);  // every bonus wave its own six fly-throughs
  EXPECT_GE(groups, 10);
}

TEST(FlightPaths, DivesGoDownPastTheBottomAndWrapNearTheirColumn) {
  std::set<uint16_t> dives;
  for (int k = 0; k < 20; ++k) dives.insert(formation_dive_script(k));
  for (uint16_t script : dives) {
    // Homes at both edges of the swaying grid and in the middle, on the top and the lowest row.
    for (int16_t hx : {16, 150, 287}) {
      for (int16_t hy : {52, 172}) {
        SCOPED_TRACE(testing::Message() << "dive " << script << " from " << hx << "," << hy);
        const Flight f = fly(script, hx, hy);
        EXPECT_EQ(f.result, MOTION_WRAPPED);
        EXPECT_GE(f.min_x, hx - 32);
        EXPECT_LE(f.max_x, hx + 32);
        EXPECT_GE(f.max_y, 272) << "wraps before it is off the bottom";
      }
    }
  }
}

}  // namespace
}  // namespace szorbix
