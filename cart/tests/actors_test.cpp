/*
 * Tests the actor-kind registry and board update: per-slot update order, shots killing aliens and
 * paying score, hazards killing the ship, box-mode collision through the grid, missile target
 * choice and a cash-sucker robbery, plus hit-mask capture and the debris pool. The fixture starts
 * a one-player game on a three-alien fake formation, forces PHASE_PLAYING on stage 1 and begins
 * that board, so each test meets the same live board. Tests swap kinds in with
 * register_actor_kind; TearDown registers empty ops for those four and removes the fake formation,
 * so replacements do not carry into later tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "actors.h"
#include "debris.h"
#include "playfield_params.h"
#include "entry_internal.h"
#include "fake_formation.h"
#include "game_harness.h"
#include "game_state.h"
#include "phases.h"
#include "qvn.h"

namespace szorbix {
namespace {

using szorbix_test::fake;
using szorbix_test::GameHarness;

// The ship pictures opaque in the sheet mask, as the graphics banks make them.
void paint_ship_mask() {
  // x steps by 8 and indexes byte x / 8, so bytes 0 to 5 of each 128-byte row from 73 to 88 are
  // set.
  for (int32_t y = 73; y < 89; ++y) {
    for (int32_t x = 0; x < 48; x += 8) qvn_vram_mask[size_t(y) * 128 + size_t(x / 8)] = 0xFF;
  }
}

class ActorsTest : public testing::Test {
 protected:
  // begin_board runs after stage is set, so it lays out stage 1.
  void SetUp() override {
    harness_.init_quietly();
    szorbix_test::install_fake_formation(3);
    game().players_mode = kOnePlayer;
    game_start(game());
    // Straight to a played board.
    game().phase = PHASE_PLAYING;
    game().stage = 1;
    actor_kind(kKindFormation).begin_board(game());
    game().board_clear_delay = 49;
  }
  void TearDown() override {
    szorbix_test::remove_fake_formation();
    for (ActorKindId id : {kKindSquad, kKindSucker, kKindCrossing, kKindGuardian}) register_actor_kind(id, {});
  }
  static GameState& game() { return mutable_game_state(); }
  GameHarness harness_;
};

TEST_F(ActorsTest, SlotLoopRunsEverySlotKindByKindInOrder) {
  // Each update appends kind * 100 + slot, so the log records both which kind ran and for which
  // slot.
  auto logger = [](int32_t kind) {
    ActorKindOps ops{};
    switch (kind) {
      case kKindSquad:
        ops.slot_update = [](GameState&, int32_t slot, const ShotContext&) {
          fake().slot_log.push_back(kKindSquad * 100 + slot);
          return 0;
        };
        break;
      case kKindSucker:
        ops.slot_update = [](GameState&, int32_t slot, const ShotContext&) {
          fake().slot_log.push_back(kKindSucker * 100 + slot);
          return 0;
        };
        break;
      case kKindCrossing:
        ops.slot_update = [](GameState&, int32_t slot, const ShotContext&) {
          fake().slot_log.push_back(kKindCrossing * 100 + slot);
          return 0;
        };
        break;
      default:
        ops.slot_update = [](GameState&, int32_t slot, const ShotContext&) {
          fake().slot_log.push_back(kKindGuardian * 100 + slot);
          return 0;
        };
        break;
    }
    return ops;
  };
  for (ActorKindId id : {kKindSquad, kKindSucker, kKindCrossing, kKindGuardian}) register_actor_kind(id, logger(id));
  fake().slot_log.clear();
  update_board(game(), 1);
  // Five entries per slot: the four logging kinds plus the fake formation.
  ASSERT_EQ(fake().slot_log.size(), size_t(kActorSlots * 5));
  size_t i = 0;
  // Slot-major order: all five kinds run for slot 0 before any runs for slot 1, in the order
  // squad, sucker, crossing, guardian, formation.
  for (int32_t slot = 0; slot < kActorSlots; ++slot) {
    for (int32_t kind : {kKindSquad, kKindSucker, kKindCrossing, kKindGuardian, kKindFormation}) {
      EXPECT_EQ(fake().slot_log[i++], kind * 100 + slot);
    }
  }
}

TEST_F(ActorsTest, AShotKillsAnAlienAndPaysItsClass) {
  PlayerRecord& p = game().players[0];
  // Under alien 1: its column is 112..127.
  p.ship.x = float(szorbix_test::alien_x(1) + 8 + 120 + 1);
  p.fire_latch = 1;
  players_fire_step(game());
  ASSERT_EQ(p.loadout.live_shots, 1);
  EXPECT_EQ(p.purse.shots_fired, 1u);
  // At most 60 ticks, stopping once the shot is spent; each tick moves the board, then the shots.
  for (int i = 0; i < 60 && p.loadout.live_shots > 0; ++i) {
    update_board(game(), 1);
    shots_step(p.loadout, false);
  }
  // Bit n is alien n alive, so 0b101 means only alien 1 died.
  EXPECT_EQ(fake().alive, 0b101u);
  EXPECT_EQ(p.score, 500);
  EXPECT_EQ(p.purse.shots_hit, 1u);
  EXPECT_GT(game().debris.live_count, 0);
}

TEST_F(ActorsTest, TheNewerOfTwoShotsOnOneAlienHitsFirst) {
  PlayerRecord& p = game().players[0];
  uint64_t serial = 0;
  uint32_t counter = 0;
  uint16_t mix = 0;
  const int32_t x = szorbix_test::alien_x(0) + 8;
  // Slot 0 gets the older shot at y 114, slot 1 the newer at y 110.
  fire_weapon(p.loadout, counter, mix, serial, x, 114);  // the older
  fire_weapon(p.loadout, counter, mix, serial, x, 110);  // the newer, in the second slot
  shots_step(p.loadout, false);
  update_board(game(), 1);
  EXPECT_EQ(fake().alive & 1u, 0u);
  EXPECT_TRUE(p.loadout.shots[0].active);
  EXPECT_FALSE(p.loadout.shots[1].active);
}

TEST_F(ActorsTest, AHazardOnTheShipLosesItUnlessShieldedOrIntroFlying) {
  paint_ship_mask();
  PlayerRecord& p = game().players[0];
  fake().hazard_on_ship = true;

  // Each protection is tried alone and removed before the next.
  game().intro_lines.active[1] = 1;
  resolve_player_hits(game());
  EXPECT_TRUE(p.ship.alive);
  game().intro_lines.active[1] = 0;

  p.ship.shield_ticks = 10;
  resolve_player_hits(game());
  EXPECT_TRUE(p.ship.alive);
  p.ship.shield_ticks = 0;

  // The fatal hit is taken with weapon 4, so the step-down is visible.
  set_weapon(p.loadout, 4);
  resolve_player_hits(game());
  EXPECT_FALSE(p.ship.alive);
  EXPECT_EQ(fake().hazard_active, 0);  // spent
  EXPECT_EQ(fake().hazard_counters[0], 1);
  EXPECT_EQ(p.purse.lives, 2);
  EXPECT_EQ(p.respawn_ticks, 150);
  EXPECT_EQ(p.loadout.weapon_kind, 1);  // stepped down
  EXPECT_EQ(game().phase, PHASE_DYING);
  // saved_phase keeps the phase that dying interrupted.
  EXPECT_EQ(game().saved_phase, PHASE_PLAYING);
}

TEST_F(ActorsTest, BoxModeUsesTheGridHintAndEmptiesTheCell) {
  set_collision_mode(1);
  // Bumping grid_stamp makes the cells marked by the next update current; that first update only
  // marks cells.
  ++game().shot_log.grid_stamp;
  update_board(game(), 1);  // the aliens mark their cells
  PlayerRecord& p = game().players[0];
  uint64_t serial = 0;
  uint32_t counter = 0;
  uint16_t mix = 0;
  const int32_t x = szorbix_test::alien_x(2) + 8;
  fire_weapon(p.loadout, counter, mix, serial, x, szorbix_test::kAlienY + 9);
  shots_step(p.loadout, false);
  // The cell the shot falls in, with 16-pixel columns and 8-pixel rows.
  const int32_t column = (x - 1 + 1) / 16;
  const int32_t row = (szorbix_test::kAlienY + 5) / 8;
  ASSERT_EQ(game().grid.cells[row][column].slot, 2);
  update_board(game(), 1);
  EXPECT_EQ(fake().alive & 4u, 0u);
  // Collision mode is set without a game state, so the test puts mode 0 back for the others.
  set_collision_mode(0);
}

// Each kind offers its nearest point; a nearer one replaces the candidate. Guardian boards ask only it.
TEST_F(ActorsTest, MissileTargetsTheNearestOfferedPoint) {
  // Builds an offer that takes its point only when strictly nearer than the best so far.
  auto offer = [](float x, float y, int32_t kind) {
    return [=](TargetQuery& q) {
      const float d = (x - q.x) * (x - q.x) + (y - q.y) * (y - q.y);
      if (d >= q.best_distance2) return;
      q.best_distance2 = d;
      q.target_x = x;
      q.target_y = y;
      q.kind = kind;
    };
  };
  // Static, so the captureless ops lambdas below can call them.
  static std::function<void(TargetQuery&)> squad, formation, guardian;
  squad = offer(100, 100, kKindSquad);
  formation = offer(150, 200, kKindFormation);
  guardian = offer(10, 10, kKindGuardian);
  ActorKindOps ops{};
  ops.nearest_target = [](const GameState&, TargetQuery& q) { squad(q); };
  register_actor_kind(kKindSquad, ops);
  ops.nearest_target = [](const GameState&, TargetQuery& q) { guardian(q); };
  register_actor_kind(kKindGuardian, ops);
  ActorKindOps with_target = szorbix_test::fake_formation_ops();
  with_target.nearest_target = [](const GameState&, TargetQuery& q) { formation(q); };
  register_actor_kind(kKindFormation, with_target);

  // From (160, 230) the squared distances are squad 20500, formation 1000 and guardian 70900, so
  // the formation wins.
  TargetQuery q{160, 230, 1e12f, 0, 0, -1, 0};
  ASSERT_TRUE(choose_missile_target(game(), q));
  EXPECT_EQ(q.kind, kKindFormation);
  // From (90, 90): squad 200, guardian 12800, formation 15700.
  q = TargetQuery{90, 90, 1e12f, 0, 0, -1, 0};
  ASSERT_TRUE(choose_missile_target(game(), q));
  EXPECT_EQ(q.kind, kKindSquad);
  // Stage 25 is a guardian stage in the stage table, so the guardian at 70900 beats the formation
  // at 1000.
  game().stage = 25;  // a guardian board
  q = TargetQuery{160, 230, 1e12f, 0, 0, -1, 0};
  ASSERT_TRUE(choose_missile_target(game(), q));
  EXPECT_EQ(q.kind, kKindGuardian);
}

// A cash sucker that robs player one of 300 credits in its first board tick and of nothing after.
int g_robberies_left = 0;
// Only slot 0 reports, and the report is cleared on each call, so a robbery shows only in the tick
// that made it.
int32_t robbing_sucker_slot_update(GameState& game, int32_t slot, const ShotContext&) {
  if (slot != 0) return 0;
  game.cash_sucker.report = SuckerReport{};
  if (g_robberies_left > 0) {
    --g_robberies_left;
    game.cash_sucker.report.robbery = 1;
    game.cash_sucker.report.player = 0;
    game.cash_sucker.report.amount = 300;
  }
  return 0;
}

TEST_F(ActorsTest, ARobberyCostsTheRobbedPlayerHisCreditsOnce) {
  game().players[0].purse.credits = 1000;
  ActorKindOps sucker{};
  sucker.slot_update = robbing_sucker_slot_update;
  register_actor_kind(kKindSucker, sucker);
  g_robberies_left = 1;
  update_board(game(), 1);
  EXPECT_EQ(game().players[0].purse.credits, 700u);
  kinds_tick_flags(game());
  update_board(game(), 1);  // the next tick's report is fresh: nothing more is taken
  EXPECT_EQ(game().players[0].purse.credits, 700u);
}

// capture_scene builds a mask only for a 320 by 273 screen; the framebuffer is selected again
// after each resolution change.
TEST(HitMask, NoMaskOnAScreenThatIsNotThePlayfieldSize) {
  GameHarness harness;
  harness.init_quietly();
  GameState& game = mutable_game_state();
  qvn_gfx_set_resolution(486, 273);
  qvn_host_select_framebuffer(0);
  capture_scene(game);
  EXPECT_EQ(game.hit_mask.valid, 0);
  EXPECT_FALSE(hit_mask_test(game));
  qvn_gfx_set_resolution(320, 273);
  qvn_host_select_framebuffer(0);
  capture_scene(game);
  EXPECT_EQ(game.hit_mask.valid, 1);
}

TEST(Debris, BurstsSplitIntoFragmentsAndBlastsUntilThePoolIsFull) {
  reset_playfield_params();
  GameRandom random{1, 6132, 16993};
  DebrisPool pool{};
  debris_init(pool, random);
  // debris_init advances the counter by 79 * 2 * 3 = 474 from its starting 1.
  EXPECT_EQ(random.counter, 1u + 79u * 2u * 3u);
  for (int i = 1; i < kVelocityEntries; ++i) EXPECT_GE(std::abs(pool.vx_table[i]), 4096);

  // Of 25 fragments, 4 are blasts, leaving 21 flying.
  EXPECT_EQ(debris_burst(pool, random, 100, 100, 25, 4, 0, true), 25);
  int blasts = 0, flying = 0;
  for (const Fragment& f : pool.fragments) {
    if (f.kind != kFragmentFlying) continue;
    (f.blast ? blasts : flying) += 1;
  }
  EXPECT_EQ(blasts, 4);
  EXPECT_EQ(flying, 21);

  DebrisPool one{};
  debris_init(one, random);
  EXPECT_EQ(debris_burst(one, random, 40, 50, 1, 1, 0, false), 1);
  // Positions are 16.16 fixed point; shifting by 16 gives the whole pixel.
  EXPECT_EQ(one.fragments[0].x >> 16, 40);
  EXPECT_EQ(one.fragments[0].y >> 16, 50);
  EXPECT_EQ(one.fragments[0].blast, 1);

  // Three more bursts of 25 fill the pool, so the fourth places none.
  for (int i = 0; i < 3; ++i) debris_burst(pool, random, 100, 100, 25, 0, 1, true);
  EXPECT_EQ(debris_burst(pool, random, 100, 100, 25, 0, 1, true), 0);
  EXPECT_TRUE(debris_step(pool));
}

TEST(Debris, AStillFragmentStaysAndSparksOrTheirBitIn) {
  GameHarness harness;
  reset_playfield_params();
  DebrisPool pool{};
  Fragment& still = pool.fragments[0];
  still.kind = kFragmentFlying;
  still.x = -100 << 16;  // far outside the sides, but it never moves sideways
  still.y = 100 << 16;
  // No velocity is set, so the fragment keeps its position and stays alive.
  still.frame_ticks = still.countdown = 50;
  pool.live_count = 1;
  EXPECT_FALSE(debris_step(pool));  // alive, but nobody waits for it
  EXPECT_EQ(pool.fragments[0].kind, kFragmentFlying);
  EXPECT_EQ(pool.live_count, 1);

  qvn_gfx_set_resolution(320, 273);
  qvn_host_select_framebuffer(0);
  qvn_gfx_reset_clip();
  // The pixel already holds 0x40; each spark ORs in 1 << spark_plane, 2 and 4 for planes 1 and 2,
  // giving 0x46 with the old bit kept.
  qvn_framebuffer[50 * 320 + 60] = 0x40;
  for (int i = 1; i <= 2; ++i) {
    Fragment& spark = pool.fragments[i];
    spark.kind = kFragmentSpark;
    spark.x = 60 << 16;
    spark.y = 50 << 16;
    spark.drawn = 1;
    spark.spark_plane = uint8_t(i);
  }
  debris_draw(pool);
  EXPECT_EQ(qvn_framebuffer[50 * 320 + 60], 0x40 | 2 | 4);
}

}  // namespace
}  // namespace szorbix
