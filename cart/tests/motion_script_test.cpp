/*
 * Tests the motion-script interpreter, the game's own motion tables, the bounded wander flight,
 * the drifting pause-screen sprites and the playtest bench's names and Ctrl-digit keys. Most
 * script tests build small tables in TinyTables and pass its view() through Walker to
 * motion_script_step_with, so one test's opcodes never depend on the game's data. The data tests
 * use motion_tables() and motion_script_step directly. Each run is seeded with its own GameRandom,
 * and several tests compare whole random states or traces, because any extra or missing draw
 * changes every later result.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "game_harness.h"
#include "game_state.h"
#include "motion_script.h"
#include "qvn.h"

namespace szorbix {
namespace {

// Small hand-made tables: each test names the scripts it needs in a 32-script table.
struct TinyTables {
  // Script numbers index this list directly; a number never given commands keeps the empty span
  // {0, 0}, which the endings test expects to report MOTION_GONE.
  std::vector<MotionSpan> scripts = std::vector<MotionSpan>(32, MotionSpan{0, 0});
  std::vector<MotionCommand> commands;
  std::vector<MotionSpan> moves;
  std::vector<MotionDelta> deltas;

  // Each script takes the next contiguous run of commands, so scripts can be defined in any order:
  // a first script of two commands gets {0, 2}, and a second of two gets {2, 2}.
  void script(uint16_t n, std::vector<MotionCommand> cmds) {
    scripts[n] = {static_cast<uint16_t>(commands.size()), static_cast<uint16_t>(cmds.size())};
    commands.insert(commands.end(), cmds.begin(), cmds.end());
  }
  // Returns the new move's index. In the first test, one becomes move 0 with span {0, 1}, and
  // three becomes move 1 with span {1, 3}.
  uint16_t move(std::vector<MotionDelta> ds) {
    moves.push_back({static_cast<uint16_t>(deltas.size()), static_cast<uint16_t>(ds.size())});
    deltas.insert(deltas.end(), ds.begin(), ds.end());
    return static_cast<uint16_t>(moves.size() - 1);
  }
  // Returns raw pointers into the vectors. A later script() or move() may reallocate them, so the
  // tests take a fresh view() for each step rather than keeping one.
  MotionTables view() const {
    return {scripts.data(),  uint32_t(scripts.size()), commands.data(), uint32_t(commands.size()),
            moves.data(),    uint32_t(moves.size()),   deltas.data(),   uint32_t(deltas.size())};
  }
};

struct Walker {
  MotionScript state{};
  int16_t x = 0;
  int16_t y = 0;
  // Starts at 99, a value no step writes, so a test can tell whether a step set the frame or left
  // it alone.
  uint8_t frame = 99;
  GameRandom rng{1234, 6132, 16993};
  int step(const MotionTables& t) { return motion_script_step_with(t, state, x, y, &frame, rng); }
};

TEST(MotionScript, MoveRepeatsPlayWholePassesThenTheFirstDeltaOfOneMore) {
  TinyTables t;
  const uint16_t one = t.move({{1, 0}});
  const uint16_t three = t.move({{0, 1}, {0, 2}, {0, 3}});
  t.script(0, {{MOTION_MOVE, one, 5}, {MOTION_HOLD, 0, 0}});
  t.script(1, {{MOTION_MOVE, three, 1}, {MOTION_HOLD, 0, 0}});
  t.script(2, {{MOTION_MOVE, three, 0}, {MOTION_HOLD, 0, 0}});
  struct Case {
    uint16_t script;
    int moves;
    int16_t x, y;
  };
  // Script 0 plays the one-delta move five whole times plus one more, for six moves and x 6.
  // Script 1 plays 1+2+3 once, then the first delta again, for four moves and y 7. Script 2, with
  // no repeat, plays only the first delta, giving y 1.
  for (const Case c : {Case{0, 6, 6, 0}, Case{1, 4, 0, 7}, Case{2, 1, 0, 1}}) {
    Walker w;
    motion_script_start(w.state, c.script);
    for (int i = 0; i < c.moves; ++i) ASSERT_EQ(w.step(t.view()), MOTION_MOVED) << c.script << " step " << i;
    EXPECT_EQ(w.step(t.view()), MOTION_HALTED) << c.script;
    EXPECT_EQ(w.x, c.x);
    EXPECT_EQ(w.y, c.y);
  }
}

TEST(MotionScript, EndingsRepeatOnEveryLaterCall) {
  TinyTables t;
  const uint16_t right = t.move({{2, 0}});
  t.script(0, {{MOTION_MOVE, right, 0}, {MOTION_HOLD, 0, 0}});
  t.script(1, {{MOTION_MOVE, right, 0}, {MOTION_OFF, 0, 0}});
  t.script(2, {{MOTION_STOP, 0, 0}});
  t.script(3, {{MOTION_MOVE, right, 0}, {MOTION_WRAP, 0, 0}});
  t.script(4, {{MOTION_ENTRY, 3, 0}});
  t.script(5, {{9, 0, 0}});
  struct Case {
    uint16_t script;
    int result;
  };
  for (const Case c : {Case{0, MOTION_HALTED}, Case{1, MOTION_GONE}, Case{2, MOTION_GONE},
                       Case{3, MOTION_WRAPPED}, Case{4, MOTION_GONE}, Case{5, MOTION_GONE},
                       Case{31, MOTION_GONE}}) {
    Walker w;
    // y is reset before each later call as well, so a WRAP's fold to -20 is measured from the same
    // height each time.
    w.y = 100;
    motion_script_start(w.state, c.script);
    w.step(t.view());
    const int16_t x = w.x;
    for (int i = 0; i < 3; ++i) {
      w.y = 100;
      EXPECT_EQ(w.step(t.view()), c.result) << c.script;
      EXPECT_EQ(w.x, x) << c.script;
      // WRAP moves y from 100 to -20 on every call, and no ending moves x.
      EXPECT_EQ(w.y, c.result == MOTION_WRAPPED ? -20 : 100) << c.script;
    }
  }
}

TEST(MotionScript, AStillDeltaPausesAndKeepsTheFrame) {
  TinyTables t;
  const uint16_t mixed = t.move({{0, 0}, {-3, 3}, {0, 0}});
  t.script(0, {{MOTION_MOVE, mixed, 0}, {MOTION_MOVE, mixed, 1}, {MOTION_HOLD, 0, 0}});
  Walker w;
  motion_script_start(w.state, 0);
  EXPECT_EQ(w.step(t.view()), MOTION_PAUSED);
  EXPECT_EQ(w.frame, 99);
  // The second MOVE uses the same curve, so it also opens on the zero delta. Only the third step
  // reaches {-3, 3} and writes a frame.
  EXPECT_EQ(w.step(t.view()), MOTION_PAUSED);  // the next MOVE starts on its still delta
  EXPECT_EQ(w.step(t.view()), MOTION_MOVED);
  EXPECT_EQ(w.frame, 10);  // down-left
  EXPECT_EQ(w.x, -3);
  EXPECT_EQ(w.y, 3);
}

TEST(MotionScript, DirectionFramesClampTheDelta) {
  struct Case {
    int dx, dy;
    int8_t frame;
  };
  // Frames run clockwise in sixteenths, with 0 up and 4 right; a zero delta gives -1. A large
  // diagonal gives the same frame as a small one: (9, 9) gives 6. (1, 2) lands between down-right
  // and down, at 7.
  for (const Case c : {Case{0, -1, 0}, Case{1, 0, 4}, Case{0, 1, 8}, Case{-1, 0, 12}, Case{0, 0, -1},
                       Case{2, -2, 2}, Case{-20, -20, 14}, Case{9, 9, 6}, Case{-6, 6, 10}, Case{1, 2, 7}}) {
    EXPECT_EQ(direction_frame(c.dx, c.dy), c.frame) << c.dx << "," << c.dy;
  }
}

// The reference of a second-word draw: r = (w - low 16 bits of the next draw) rotated right by 2.
uint16_t reference_draw(GameRandom& rng) {
  // game_random_next advances the counter, and the result is folded back into mix_b. This lets the
  // test compare the interpreter's whole random state with this copy. For example, d = 5 rotated
  // right by 2 gives r = 0x4001.
  const uint32_t h = game_random_next(rng);
  const uint16_t d = static_cast<uint16_t>(rng.mix_b - (h & 0xFFFF));
  const uint16_t r = static_cast<uint16_t>((d >> 2) | (d << 14));
  rng.mix_b ^= r;
  return r;
}

TEST(MotionScript, PickChoosesAmongTheNextNCommandsByTheSecondWord) {
  TinyTables t;
  const uint16_t still = t.move({{0, 0}});
  std::vector<MotionCommand> list = {{MOTION_PICK, 9, 0}};
  for (uint16_t s = 10; s < 19; ++s) {
    list.push_back({MOTION_ENTRY, s, 0});
    t.script(s, {{MOTION_MOVE, still, 0}, {MOTION_HOLD, 0, 0}});
  }
  t.script(0, list);
  // PICK 5 here has only two commands after it. The expectation sends a draw of 0 to script 10 and
  // draws 1 to 4 to script 11.
  t.script(1, {{MOTION_PICK, 5, 0}, {MOTION_ENTRY, 10, 0}, {MOTION_ENTRY, 11, 0}});  // runs past the end
  t.script(2, {{MOTION_PICK, 0, 0}, {MOTION_ENTRY, 12, 0}, {MOTION_ENTRY, 13, 0}});

  std::set<uint16_t> seen;
  for (uint32_t seed = 0; seed < 200; ++seed) {
    Walker w;
    // Each seed varies two of the three random words, so the 200 runs reach all nine targets of
    // script 0.
    w.rng = {seed * 7919u, 6132, static_cast<uint16_t>(16993 + seed)};
    GameRandom ref = w.rng;
    motion_script_start(w.state, 0);
    w.step(t.view());
    EXPECT_EQ(w.state.script, 10 + reference_draw(ref) % 9);
    EXPECT_EQ(w.rng.mix_b, ref.mix_b);
    EXPECT_EQ(w.rng.counter, ref.counter);
    seen.insert(w.state.script);

    Walker past;
    past.rng = w.rng;
    GameRandom past_ref = past.rng;
    motion_script_start(past.state, 1);
    past.step(t.view());
    EXPECT_EQ(past.state.script, reference_draw(past_ref) % 5 == 0 ? 10 : 11);
  }
  EXPECT_EQ(seen.size(), 9u);

  Walker next;
  motion_script_start(next.state, 2);
  const GameRandom before = next.rng;
  next.step(t.view());
  EXPECT_EQ(next.state.script, 12);
  // With n = 0, PICK takes the next command without drawing, so the counter is unchanged.
  EXPECT_EQ(next.rng.counter, before.counter);  // n = 0 draws nothing
}

TEST(MotionScript, MoreThan31SwitchesInOneStepFail) {
  for (int chain : {31, 32}) {
    TinyTables t;
    const uint16_t right = t.move({{1, 0}});
    // Scripts 0..chain-1 each jump to the next; script `chain` moves.
    t.scripts.assign(64, MotionSpan{0, 0});
    for (int s = 0; s < chain; ++s) t.script(static_cast<uint16_t>(s), {{MOTION_JUMP, uint16_t(s + 1), 0}});
    t.script(static_cast<uint16_t>(chain), {{MOTION_MOVE, right, 0}, {MOTION_HOLD, 0, 0}});
    Walker w;
    motion_script_start(w.state, 0);
    // Thirty-one JUMPs in one step still reach the MOVE; a thirty-second makes the step report
    // MOTION_GONE.
    EXPECT_EQ(w.step(t.view()), chain == 31 ? MOTION_MOVED : MOTION_GONE) << chain;
  }
}

TEST(MotionScript, RestartFliesScriptTwentyFour) {
  TinyTables t;
  const uint16_t down = t.move({{0, 3}});
  t.script(0, {{MOTION_RESTART, 0, 0}});
  t.script(kScriptRestart, {{MOTION_MOVE, down, 1}, {MOTION_OFF, 0, 0}});
  Walker w;
  motion_script_start(w.state, 0);
  // RESTART switches to kScriptRestart and plays its first delta in the same step. The repeat of 1
  // gives a second move, to y 6, before OFF ends the script.
  EXPECT_EQ(w.step(t.view()), MOTION_MOVED);
  EXPECT_EQ(w.state.script, kScriptRestart);
  EXPECT_EQ(w.step(t.view()), MOTION_MOVED);
  EXPECT_EQ(w.step(t.view()), MOTION_GONE);
  EXPECT_EQ(w.y, 6);
}

// Every command of the game's own tables names a real move or script, and every move has deltas.
TEST(MotionScriptData, TablesAreConsistent) {
  const MotionTables& t = motion_tables();
  ASSERT_EQ(t.script_count, uint32_t(kScriptCount));
  EXPECT_EQ(t.scripts[kScriptEmpty].count, 0);
  for (uint32_t m = 0; m < t.move_count; ++m) {
    EXPECT_GT(t.moves[m].count, 0) << m;
    EXPECT_LE(t.moves[m].first + t.moves[m].count, t.delta_count) << m;
  }
  for (uint32_t s = 0; s < t.script_count; ++s) {
    for (uint32_t i = 0; i < t.scripts[s].count; ++i) {
      const MotionCommand c = t.commands[t.scripts[s].first + i];
      if (c.opcode == MOTION_MOVE) {
        EXPECT_LT(c.a, t.move_count) << s;
        // A curve of several deltas needs a repeat to play whole.
        if (t.moves[c.a].count > 1) {
          EXPECT_GE(c.b, 1) << s;
        }
      }
      if (c.opcode == MOTION_JUMP || c.opcode == MOTION_ENTRY) {
        EXPECT_GT(t.scripts[c.a].count, 0) << s;
      }
      if (c.opcode == MOTION_PICK) {
        // PICK's n may not reach past the script's last command, unlike the hand-made script 1
        // above.
        EXPECT_LE(i + c.a, t.scripts[s].count - 1u) << s;
      }
    }
  }
}

// Scripts flown whole from the grid: dives leave past the bottom and wrap, entries halt on the board,
// the fly-off scripts end off it.
TEST(MotionScriptData, DivesEntriesAndFlyOffsEndWhereTheyShould) {
  struct Case {
    uint16_t first, last;
    int16_t x, y;
    int result;
  };
  // Each case starts every script in first..last at the given point. Dives must pass below y 272
  // and then wrap; entries and fly-offs must halt strictly inside x 0..304 and y 0..175. Scripts
  // 24 and 25 must end gone.
  for (const Case c : {Case{5, 23, 119, 32, MOTION_WRAPPED}, Case{30, 30, -20, -120, MOTION_HALTED},
                       Case{31, 31, 320, -120, MOTION_HALTED}, Case{32, 33, 160, -40, MOTION_HALTED},
                       Case{34, 34, -20, 60, MOTION_HALTED}, Case{35, 35, 320, 60, MOTION_HALTED},
                       Case{24, 24, 160, 100, MOTION_GONE}, Case{25, 25, 160, 100, MOTION_GONE}}) {
    for (uint16_t s = c.first; s <= c.last; ++s) {
      MotionScript state;
      motion_script_start(state, s);
      GameRandom rng{77, 6132, 16993};
      int16_t x = c.x, y = c.y, lowest = c.y;
      int result = MOTION_MOVED;
      int ticks = 0;
      // Stops at the first result at or above MOTION_HALTED; moving and pausing rank below it. The
      // 2000-tick cap ends a script that never halts.
      for (; ticks < 2000 && result < MOTION_HALTED; ++ticks) {
        lowest = std::max(lowest, y);
        result = motion_script_step(state, x, y, nullptr, rng);
      }
      EXPECT_EQ(result, c.result) << s;
      if (c.result == MOTION_WRAPPED) {
        EXPECT_GT(lowest, 272) << s;
      }
      if (c.result == MOTION_HALTED) {
        EXPECT_TRUE(x > 0 && x < 304 && y > 0 && y < 175) << s << " at " << x << "," << y;
      }
      // The restart script takes 201 moving ticks, and the OFF that ends it counts as tick 202.
      if (s == kScriptRestart) {
        EXPECT_EQ(ticks, 202);  // 201 moves, then OFF
      }
    }
  }
}

TEST(MotionScriptBounded, WanderersStayInsideTheirWindow) {
  struct Case {
    MotionBounds bounds;
    int16_t x;
  };
  // Sucker starts at 48 and 287 test the window near both sides; the window bounds are exclusive.
  for (const Case& c : {Case{kSuckerBounds, 48}, Case{kSuckerBounds, 287}, Case{kBeastBounds, 150}}) {
    std::vector<int32_t> trace[2];
    for (auto& run : trace) {
      MotionScript state;
      motion_script_start(state, kScriptWander);
      GameRandom rng{0xC0FFEE, 6132, 16993};
      int16_t x = c.x, y = -28;
      for (int tick = 0; tick < 6000; ++tick) {
        ASSERT_LT(motion_script_step_bounded(state, x, y, rng, c.bounds), MOTION_HALTED);
        ASSERT_GT(x, c.bounds.x_min);
        ASSERT_LT(x, c.bounds.x_max);
        ASSERT_LT(y, c.bounds.y_limit);
        // Packs x and y into one value per tick, so one vector comparison checks that the two runs
        // with the same seed follow the same path.
        run.push_back(x * 65536 + y);
      }
    }
    EXPECT_EQ(trace[0], trace[1]);  // the same seed flies the same path
  }
}

TEST(MotionScriptBounded, StopsAfter311Passes) {
  TinyTables t;
  const uint16_t left = t.move({{-1, 0}});
  for (uint16_t s : {uint16_t(0), kScriptTurnRight, kScriptTurnLeft, kScriptClimb}) {
    t.script(s, {{MOTION_MOVE, left, 0}, {MOTION_HOLD, 0, 0}});
  }
  MotionScript state;
  motion_script_start(state, 0);
  GameRandom rng{1, 2, 3};
  int16_t x = -1000, y = 0;
  // Every turn script also moves left, so the step never settles. It gives up after 311 moves,
  // still reporting MOTION_MOVED.
  EXPECT_EQ(motion_script_step_bounded_with(t.view(), state, x, y, rng, kSuckerBounds), MOTION_MOVED);
  EXPECT_EQ(x, -1000 - 311);

  // Outside the window with wrap on, the height folds back before the turn.
  int16_t wx = 400, wy = 5;
  motion_script_start(state, 0);
  // The turn scripts are redefined as a lone HOLD, so the bounded step halts right after choosing
  // its turn. That leaves state.script naming the chosen turn.
  for (uint16_t s : {kScriptTurnRight, kScriptTurnLeft}) t.script(s, {{MOTION_HOLD, 0, 0}});
  EXPECT_EQ(motion_script_step_bounded_with(t.view(), state, wx, wy, rng, kBeastBounds), MOTION_HALTED);
  EXPECT_EQ(wy, 50);
  EXPECT_EQ(state.script, kScriptTurnLeft);
}

TEST(PauseField, StartsWithinItsRangesAndWrapsAtTheEdges) {
  PauseField field;
  pause_field_clear(field);
  GameRandom rng{42, 6132, 16993};
  pause_field_start(field, rng);
  EXPECT_EQ(field.active, 1);
  std::set<int> frames;
  for (const PauseSprite& s : field.sprites) {
    // Velocities and accelerations are 16.16 fixed point: vx lies between 1 and just under 2
    // pixels a tick, x accelerates slightly left and y slightly down.
    EXPECT_GE(s.vx, 0x10000);
    EXPECT_LE(s.vx, 0x10000 + 0xFFFE);
    EXPECT_EQ(s.vy, 0);
    EXPECT_LE(s.ax, -0x800);
    EXPECT_GE(s.ax, -0xFFF);
    EXPECT_GE(s.ay, 0x800);
    EXPECT_LE(s.ay, 0xFFF);
    EXPECT_LT(s.frame, 5);
    frames.insert(s.frame);
  }
  EXPECT_GT(frames.size(), 1u);

  PauseField again;
  pause_field_clear(again);
  GameRandom rng2{42, 6132, 16993};
  pause_field_start(again, rng2);
  for (int i = 0; i < 3000; ++i) {
    pause_field_step(field, rng);
    pause_field_step(again, rng2);
    for (const PauseSprite& s : field.sprites) {
      // 0x40000 is a 4-pixel margin past the edges at -30/349 and -10/284, where sprites wrap.
      ASSERT_GE(s.x, -30 * 65536 - 0x40000);
      ASSERT_LE(s.x, 349 * 65536 + 0x40000);
      ASSERT_GE(s.y, -10 * 65536 - 0x40000);
      ASSERT_LE(s.y, 284 * 65536 + 0x40000);
    }
  }
  // Both fields were cleared and then started and stepped from equal seeds, so any difference in
  // random draws or order of updates shows up as unequal bytes.
  EXPECT_EQ(std::memcmp(&field, &again, sizeof field), 0);

  // One sprite placed just past each edge comes back on the other side.
  PauseSprite& s = field.sprites[0];
  // Zero velocity and acceleration, so the only change in this step is the wrap: x -31 comes back
  // at 349, and y 285 comes back at -10.
  s = PauseSprite{-31 * 65536, 285 * 65536, 0, 0, 0, 0, 0};
  pause_field_step(field, rng);
  EXPECT_EQ(s.x, 349 * 65536);
  EXPECT_EQ(s.y, -10 * 65536);
}

TEST(PlaytestBench, NamesAndConsoleListing) {
  EXPECT_STREQ(bench_action_name(4), "METEOR STORM");
  EXPECT_STREQ(bench_action_name(10), "GUARDIAN \xE2\x80\x94 fly to the next type-3 boss board");
  // Only actions 1 to 10 have names; 0 and 11 return an empty string.
  EXPECT_STREQ(bench_action_name(0), "");
  EXPECT_STREQ(bench_action_name(11), "");

  szorbix_test::GameHarness harness;
  testing::internal::CaptureStdout();
  print_bench_console();
  // The listing prints only when the system block's workstation flag is set.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");  // not a workstation

  quarn::system_block(harness.base()).workstation = 1;
  testing::internal::CaptureStdout();
  print_bench_console();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.rfind("SZORBIX playtest console (workstation only):\n  Ctrl+1  MAX LOADOUT \xE2\x80\x94 WAR.I.", 0),
            0u);
  EXPECT_NE(out.find("\n  Ctrl+9  CROSSING TARGET"), std::string::npos);
  EXPECT_NE(out.find("\n  Ctrl+0  GUARDIAN"), std::string::npos);
}

TEST(PlaytestBench, CtrlAndADigitGiveTheActionWhenEnabled) {
  szorbix_test::GameHarness harness;
  set_bench_mode_flag(true);
  set_hidden_name_flag(false);
  // 134 is the Ctrl key here: releasing it below makes bench_key return 0. qvn_input_begin_frame
  // latches the pressed keys before they are read.
  harness.press_key(134);
  harness.press_key('0');
  qvn_input_begin_frame();
  EXPECT_FALSE(bench_enabled());
  EXPECT_EQ(bench_key(), 0);

  set_hidden_name_flag(true);
  EXPECT_TRUE(bench_enabled());
  // Ctrl+0 maps to action 10, matching the console's last line.
  EXPECT_EQ(bench_key(), 10);

  harness.release_key('0');
  harness.press_key('7');
  qvn_input_begin_frame();
  EXPECT_EQ(bench_key(), 7);
  harness.release_key(134);
  harness.press_key('3');
  qvn_input_begin_frame();
  EXPECT_EQ(bench_key(), 0);  // no Ctrl

  set_bench_mode_flag(false);
  // With the bench flag off, the workstation flag alone still lets Ctrl and a digit through.
  quarn::system_block(harness.base()).workstation = 1;
  harness.press_key(135);
  harness.press_key('2');
  qvn_input_begin_frame();
  EXPECT_EQ(bench_key(), 2);
  // Resets the global flag so later tests do not inherit it.
  set_hidden_name_flag(false);
}

}  // namespace
}  // namespace szorbix
