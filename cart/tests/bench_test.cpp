/*
 * Tests the playtest bench, where Ctrl plus a digit runs an action that prints a "[playtest]" line
 * and changes the game state. Each test starts from the same point: a seeded one-player game
 * started and ticked into PHASE_PLAYING. The press helper drives the real keys through the harness
 * and captures what was printed. Some tests instead force a phase and call bench_action_step
 * directly, to check which actions are refused there.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "bench.h"
#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "phases.h"
#include "prefs.h"
#include "stage_table.h"
#include "warp.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

constexpr uint8_t kCtrl = 134;

class Bench : public testing::Test {
 protected:
  void SetUp() override {
    // A fixed seed makes every run draw the same numbers; TearDown removes it so other tests are
    // unaffected.
    setenv("QUARN_ENTROPY_SEED", "99", 1);
    // The bench acts only with this flag set; NothingWithoutTheBench clears it and expects
    // silence.
    harness.console().system().workstation = 1;
    harness.init_quietly();
    szorbix_test::game_on_title().players_mode = kOnePlayer;
    game_start(game());
    // Capped at 3000 ticks; tests that need play assert the phase afterwards rather than trusting
    // the loop.
    for (int i = 0; i < 3000 && game().phase != PHASE_PLAYING; ++i) harness.update();
  }
  void TearDown() override { unsetenv("QUARN_ENTROPY_SEED"); }
  static GameState& game() { return mutable_game_state(); }
  // Ctrl with a digit, through the real keys; returns what the bench printed.
  std::string press(uint8_t digit) {
    testing::internal::CaptureStdout();
    harness.press_key(kCtrl);
    harness.press_key(digit);
    // Both keys stay held across four ticks, and the capture also spans the tick after release, so
    // everything the action prints is caught.
    for (int i = 0; i < 4; ++i) harness.update();
    harness.release_key(digit);
    harness.release_key(kCtrl);
    harness.update();
    return testing::internal::GetCapturedStdout();
  }
  GameHarness harness;
};

TEST_F(Bench, MaxLoadoutAndNextWeaponThroughCtrlDigits) {
  ASSERT_EQ(game().phase, PHASE_PLAYING);
  const uint32_t credits = game().players[0].purse.credits;
  const std::string out = press('1');
  // rfind with position 0 is a prefix check: it returns 0 only when the output begins with the
  // tag.
  EXPECT_EQ(out.rfind("[playtest] MAX LOADOUT", 0), 0u) << out;
  const PlayerRecord& r = game().players[0];
  EXPECT_EQ(r.loadout.weapon_kind, 7);  // WAR.I. PLASMA
  EXPECT_TRUE(bullets_full(r.loadout));
  EXPECT_TRUE(armour_full(r.ship));
  EXPECT_EQ(r.purse.lives, 5);
  // Max loadout also pays a 10000-credit stipend on top of the starting purse.
  EXPECT_EQ(r.purse.credits, credits + 10000);
  // Next weapon steps through the nine kinds and wraps to the first.
  press('6');
  EXPECT_EQ(game().players[0].loadout.weapon_kind, 8);
  // From kind 8, the top of the nine, one more press wraps to kind 0.
  EXPECT_EQ(press('6'), "[playtest] NEXT WEAPON \xE2\x80\x94 cycles back to SINGLE SHOOT past the top\n");
  EXPECT_EQ(game().players[0].loadout.weapon_kind, 0);
}

TEST_F(Bench, BoardJumpsAndTheirRefusals) {
  // Skip level: the next board flies in.
  const int32_t level = game().players[0].level;
  EXPECT_EQ(press('2').rfind("[playtest] SKIP LEVEL", 0), 0u);
  EXPECT_EQ(game().players[0].level, level + 1);

  // Guardian: to the first type-3 board of the ring after this one.
  const int32_t ring = stage_ring_length(game().option_bytes[3]);
  int32_t expected = 0;
  // Walks at most one full ring, starting from the stage after the current one and wrapping, and
  // keeps the first type-3 board; 0 means the ring has none.
  for (int32_t i = 1; i <= ring && expected == 0; ++i) {
    const int32_t s = wrap_stage(game().stage + i, ring);
    if (stage_board_type(s) == 3) expected = s;
  }
  ASSERT_NE(expected, 0);
  EXPECT_EQ(press('0').rfind("[playtest] GUARDIAN", 0), 0u);
  EXPECT_EQ(game().stage, expected);

  // Meteor storm and memory station want a board that catches pickups.
  for (int i = 0; i < 3000 && game().phase != PHASE_PLAYING; ++i) harness.update();
  ASSERT_EQ(game().phase, PHASE_PLAYING);
  EXPECT_EQ(press('4'), "[playtest] METEOR STORM\n");
  EXPECT_EQ(game().meteor_storm_pending, 1);
  // The phase is forced straight to the shop, with no ticks, so action 5 sees no board catching
  // pickups.
  game().phase = PHASE_SHOP;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(bench_action_step(game(), 5));
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "[playtest] refused (MEMORY STATION): no board is catching pickups\n");
  game().phase = PHASE_PLAYING;

  // Warp malfunction: the ships stop, the warp flies and its malfunction lands in the beast arena.
  testing::internal::CaptureStdout();
  EXPECT_TRUE(bench_action_step(game(), 7));
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("[playtest] WARP MALFUNCTION", 0), 0u);
  EXPECT_EQ(game().phase, PHASE_WARP);
  EXPECT_TRUE(warp_active(game().warp));
  // Runs the warp to its end, then checks that the malfunction set an arena.
  for (int i = 0; i < 3000 && game().phase == PHASE_WARP; ++i) harness.update();
  EXPECT_NE(game().arena, 0);

  // Phases 2 to 5: every jump is refused and changes nothing; the loadout actions still work.
  for (int32_t phase : {PHASE_DYING, PHASE_CONTINUE, PHASE_RANK_LIST, PHASE_GAME_OVER}) {
    SCOPED_TRACE(phase);
    game().phase = phase;
    const int32_t stage = game().stage;
    testing::internal::CaptureStdout();
    // In each ending phase, action 2 (a board jump) is refused while 6 (a loadout action)
    // succeeds; the captured text starts with the refusal, and stage and phase are untouched.
    EXPECT_FALSE(bench_action_step(game(), 2));
    EXPECT_TRUE(bench_action_step(game(), 6));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.rfind("[playtest] refused (SKIP LEVEL  \xE2\x80\x94 clear the board, fly the next one in): the "
                        "session is ending\n",
                        0),
              0u)
        << out;
    EXPECT_EQ(game().stage, stage);
    EXPECT_EQ(game().phase, phase);
  }
}

TEST_F(Bench, OpenShopWithAStipend) {
  const uint32_t credits = game().players[0].purse.credits;
  EXPECT_EQ(press('3').rfind("[playtest] OPEN SHOP", 0), 0u);
  EXPECT_EQ(game().phase, PHASE_SHOP);
  EXPECT_EQ(game().players[0].purse.credits, credits + 10000);
}

TEST_F(Bench, NothingWithoutTheBench) {
  harness.console().system().workstation = 0;
  const int32_t kind = game().players[0].loadout.weapon_kind;
  // With the flag off, the same keys print nothing and leave the weapon as it was.
  EXPECT_EQ(press('6'), "");
  EXPECT_EQ(game().players[0].loadout.weapon_kind, kind);
}

}  // namespace
}  // namespace szorbix
