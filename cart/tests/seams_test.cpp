// Faults where two systems meet on the real board: what one system leaves behind that another reads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "actors.h"
#include "bench.h"
#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "phases.h"
#include "player_input.h"
#include "players.h"
#include "qvn.h"
#include "weapons.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

constexpr int32_t kBenchGuardian = 10;

class Seams : public testing::Test {
 protected:
  void SetUp() override {
    setenv("QUARN_ENTROPY_SEED", "4711", 1);
    harness_.init_quietly();
    game().first_tick = 0;
    game().no_prefs_file = 0;
    game().top_mode = MODE_TITLE;
    std::memset(qvn_vram_mask, 0xFF, 128 * 4096);
  }
  void TearDown() override { unsetenv("QUARN_ENTROPY_SEED"); }
  static GameState& game() { return mutable_game_state(); }
  void tick(const InputFrame& input) {
    game_tick(game(), input);
    if (++ticks_ % 5 == 0) {
      qvn_host_select_framebuffer(uint32_t(ticks_ / 5) % 2);
      game_draw(game());
    }
  }
  bool shielded_until_playing(int limit) {
    for (int i = 0; i < limit && game().phase != PHASE_PLAYING; ++i) {
      add_shield(game().players[game().current_player].ship, 2);
      tick(InputFrame{});
    }
    return game().phase == PHASE_PLAYING;
  }
  GameHarness harness_;
  int ticks_ = 0;
};

// Shots that miss the guardian and leave the field end as leaving shots do: their share of the shot
// budget comes back after a few ticks, and the ship can still fire after hundreds of misses.
TEST_F(Seams, MissedShotsOnAGuardianBoardGiveTheirBudgetBack) {
  game().players_mode = kOnePlayer;
  game_start(game());
  ASSERT_TRUE(shielded_until_playing(2000));
  ASSERT_TRUE(bench_action_step(game(), kBenchGuardian));
  ASSERT_TRUE(shielded_until_playing(2000));
  ASSERT_TRUE(game().guardian.active);
  PlayerRecord& p = game().players[0];
  uint32_t fired_late = 0;
  for (int i = 0; i < 4000; ++i) {
    add_shield(p.ship, 2);
    game().guardian.hit_points = 30000;  // it outlives the test
    InputFrame in{};
    in.p1_dx = -1;  // along the left edge, mostly past the guardian
    in.p1_fire_held = i % 4 < 2;
    in.p1_fire_pressed = i % 4 == 0;
    const uint32_t before = p.purse.shots_fired;
    tick(in);
    ASSERT_EQ(game().phase, PHASE_PLAYING);
    if (i >= 3000) fired_late += p.purse.shots_fired - before;
  }
  EXPECT_GT(p.purse.shots_fired, 200u);
  EXPECT_GT(fired_late, 50u);
  EXPECT_LT(shot_budget_used(p.loadout), 40);
}

// Taking turns, the parked player's ship is off the board: the aliens that go for the current player
// neither hit it nor let it catch drops, and his turn is not ended by a death nobody sees.
TEST_F(Seams, TakingTurnsTheParkedShipIsNeverHit) {
  game().players_mode = kTwoTakingTurns;
  game_start(game());
  ASSERT_TRUE(shielded_until_playing(2000));
  ASSERT_EQ(game().current_player, 0);
  const PlayerRecord& parked = game().players[1];
  const int32_t lives = parked.purse.lives;
  for (int i = 0; i < 6000 && game().current_player == 0; ++i) {
    add_shield(game().players[0].ship, 2);
    InputFrame in{};
    in.p1_dx = (i / 60) % 2 == 0 ? 1 : -1;
    tick(in);
    ASSERT_EQ(parked.purse.lives, lives) << i;
    ASSERT_EQ(parked.respawn_ticks, 0) << i;
  }
  EXPECT_EQ(game().current_player, 0);
}

// Taking turns, only the current player's ship is drawn; two at once both are.
TEST_F(Seams, TakingTurnsOnlyTheCurrentShipIsDrawn) {
  for (int32_t mode : {kTwoTakingTurns, kTwoAtOnce}) {
    SCOPED_TRACE(mode);
    game_reset(game());
    game().players_mode = mode;
    game_start(game());
    ASSERT_TRUE(shielded_until_playing(2000));
    GameState& g = game();
    g.players[1].ship.x = g.players[0].ship.x + 60;  // apart, so that neither covers the other
    std::memset(qvn_vram, 5, size_t(1024) * 4096);     // every sheet pixel a colour of its own
    auto drawn = [&] {
      std::memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * size_t(qvn_screen_height));
      draw_players(g, 1);
      int n = 0;
      for (int32_t i = 0; i < qvn_screen_width * qvn_screen_height; ++i) n += qvn_framebuffer[i] != 0;
      return n;
    };
    const int both = drawn();
    g.players[1].in_play = 0;
    const int alone = drawn();
    g.players[1].in_play = 1;
    EXPECT_GT(alone, 0);
    if (mode == kTwoTakingTurns) {
      EXPECT_EQ(both, alone);
    } else {
      EXPECT_GT(both, alone);
    }
  }
}

}  // namespace
}  // namespace szorbix
