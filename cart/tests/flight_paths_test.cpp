// The flight paths the game flies: every script slot is written out and every script the game can pick is
// sound, every stage's entries come in from off the field and end held on it (the bonus waves' cross it and
// leave), none comes down on the ship's row, each stretch of boards enters in its own ways, and every dive
// goes down past the bottom and wraps, the later ones swinging wide of their column.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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
  for (uint32_t s = 0; s < t.script_count; ++s) {
    EXPECT_EQ(t.scripts[s].count > 0, s != kScriptEmpty) << "script " << s;
  }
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

TEST(FlightPaths, EachStretchOfBoardsEntersInItsOwnWays) {
  // A stretch is the ordinary boards between two special ones; each kamikaze board is one of its own.
  std::vector<std::set<int>> sets;
  std::set<int> stretch;
  for (int s = 1; s <= kStageCount + 1; ++s) {
    const int type = s <= kStageCount ? stage_board_type(s) : kBoardGuardian;
    if (type != kBoardNormal && !stretch.empty()) {
      sets.push_back(stretch);
      stretch.clear();
    }
    if (type == kBoardNormal || type == kBoardKamikaze) {
      for (int g = 0; g < kFormationGroups; ++g) stretch.insert(formation_entry(s, g).script);
    }
    if (type == kBoardKamikaze) {
      sets.push_back(stretch);
      stretch.clear();
    }
  }
  EXPECT_EQ(sets.size(), 27u);  // 18 stretches and 9 kamikaze boards
  std::set<int> used;
  for (size_t i = 0; i < sets.size(); ++i) {
    EXPECT_EQ(sets[i].size(), 6u) << "set " << i;
    for (int script : sets[i]) EXPECT_TRUE(used.insert(script).second) << "set " << i << " shares " << script;
  }
  // The boards of a stretch take turns at its shapes: two neighbours of two groups fly different ones.
  EXPECT_NE(formation_entry(1, 0).script, formation_entry(2, 0).script);
  // Every bonus wave flies its own shapes: no two of its fly-throughs are the same moves in the same order
  // (however long each is played) as one of another wave's.
  const MotionTables& t = motion_tables();
  std::set<int> bonus;
  std::map<std::vector<uint16_t>, int> shapes;
  for (int s = 1; s <= kStageCount; ++s) {
    if (stage_board_type(s) != kBoardBonusWave) continue;
    for (int g = 0; g < kFormationGroups; ++g) {
      const int script = formation_entry(s, g).script;
      bonus.insert(script);
      std::vector<uint16_t> shape;
      const MotionSpan span = t.scripts[script];
      for (uint32_t i = span.first; i < uint32_t(span.first) + span.count; ++i) shape.push_back(t.commands[i].a);
      const auto [it, fresh] = shapes.emplace(shape, s);
      EXPECT_TRUE(fresh || it->second == s) << "stage " << s << " script " << script << " flies a shape of stage "
                                            << it->second;
    }
  }
  EXPECT_EQ(bonus.size(), 54u);  // every bonus wave its own six fly-throughs
}

// The paths a dive may take: the list a dive picks from, or the dive itself.
std::vector<uint16_t> dive_paths(uint16_t dive) {
  const MotionTables& t = motion_tables();
  const MotionSpan span = t.scripts[dive];
  const MotionCommand& first = t.commands[span.first];
  if (first.opcode != MOTION_PICK) return {dive};
  std::vector<uint16_t> paths;
  for (uint32_t k = 1; k <= first.a; ++k) paths.push_back(t.commands[span.first + k].a);
  return paths;
}

TEST(FlightPaths, DivesGoDownPastTheBottomAndWrapTheLaterOnesSwingingWide) {
  constexpr int kReach = 96;  // at most this far to either side of the column
  int widest_early = 0, widest_late = 0;
  for (int k = 0; k < 20; ++k) {
    const uint16_t dive = formation_dive_script(k);
    const std::vector<uint16_t> paths = dive_paths(dive);
    EXPECT_GE(paths.size(), 2u) << "dive " << dive << " always flies the same way";
    for (uint16_t script : paths) {
      // Homes at both edges of the swaying grid and in the middle, on the top and the lowest row.
      for (int16_t hx : {16, 150, 287}) {
        for (int16_t hy : {52, 172}) {
          SCOPED_TRACE(testing::Message() << "dive " << dive << " path " << script << " from " << hx << "," << hy);
          const Flight f = fly(script, hx, hy);
          EXPECT_EQ(f.result, MOTION_WRAPPED);
          EXPECT_GE(f.min_x, hx - kReach);
          EXPECT_LE(f.max_x, hx + kReach);
          EXPECT_GE(f.max_y, 272) << "wraps before it is off the bottom";
          int& widest = k < 8 ? widest_early : widest_late;
          widest = std::max({widest, hx - f.min_x, f.max_x - hx});
        }
      }
    }
  }
  // The dives that later stages add reach across the ship's row; the first ones keep near their column.
  EXPECT_LE(widest_early, 48);
  EXPECT_GE(widest_late, 64);
}

}  // namespace
}  // namespace szorbix
