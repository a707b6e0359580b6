/*
 * Checks the cash sucker and the crossing targets as plain state driven tick by tick with a seeded
 * GameRandom. sucker_after is called once a tick and summons the sucker at a rate set by the
 * purse, and sucker_summon puts it in a slot that neither other kinds nor a vanish marker hold.
 * sucker_slot_update then robs the player and reports each robbery, and sucker_hit_test deals
 * damage. Crossing targets launch after a shrinking run of bonus steps, cross the screen, open
 * bays that queue bombs and take damage the same way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "cash_sucker.h"
#include "collision.h"
#include "game_state.h"
#include "playfield_params.h"
#include "stage_table.h"

namespace szorbix {
namespace {

SuckerPlayers one_player(uint32_t purse) {
  SuckerPlayers p{};
  p.count = 1;
  p.on_board[0] = 1;
  p.purse[0] = purse;
  p.ship_x[0] = 280;
  p.ship_line = 240;
  p.pickup_free = 1;
  return p;
}

TEST(CashSucker, SummonChanceFollowsThePurse) {
  struct Case {
    uint32_t purse;
    double mean;
  };
  // Mean count of five-tick periods before a summon: purses of 34420 and 900000 share a rate of
  // about 532, while 20000 waits about 7210.
  for (const Case c : {Case{34420, 532}, Case{900000, 532}, Case{20000, 7210}}) {
    double total = 0;
    // The rare case gets fewer trials so that its long waits keep the test's run time bounded.
    const int trials = c.mean > 1000 ? 60 : 300;
    for (int trial = 0; trial < trials; ++trial) {
      auto s = std::make_unique<CashSucker>();
      sucker_init(*s);
      // Each trial seeds its generator differently, so the mean is taken over distinct random
      // streams.
      GameRandom rng{static_cast<uint32_t>(trial * 104729u), 6132, static_cast<uint16_t>(16993 + trial)};
      int periods = 0;
      while (!s->summoned && periods < 200000) {
        for (int t = 0; t < 5; ++t) sucker_after(*s, rng, true, kBoardNormal, one_player(c.purse));
        periods++;
      }
      ASSERT_TRUE(s->summoned);
      EXPECT_TRUE(s->report.summoned);
      EXPECT_EQ(s->script.script, kScriptWander);
      EXPECT_EQ(s->y, -28);
      EXPECT_GE(s->x, 48);
      EXPECT_LT(s->x, 288);
      total += periods;
    }
    const double mean = total / trials;
    EXPECT_GT(mean, c.mean * 0.75) << c.purse;
    EXPECT_LT(mean, c.mean * 1.3) << c.purse;
  }
  // An empty purse, or summoning not allowed, never calls it.
  auto s = std::make_unique<CashSucker>();
  sucker_init(*s);
  GameRandom rng{1, 2, 3};
  for (int t = 0; t < 20000; ++t) {
    sucker_after(*s, rng, true, kBoardNormal, one_player(0));
    // The second call has summoning not allowed while the purse is full.
    sucker_after(*s, rng, false, kBoardNormal, one_player(50000));
  }
  EXPECT_FALSE(s->summoned);
}

TEST(CashSucker, NeverOnBonusWavesOrGuardianBoards) {
  for (int32_t type : {int32_t(kBoardBonusWave), int32_t(kBoardGuardian)}) {
    CashSucker s{};
    GameRandom rng{9, 9, 9};
    EXPECT_FALSE(sucker_summon(s, rng, type));
    EXPECT_FALSE(s.live);
  }
  CashSucker s{};
  GameRandom rng{9, 9, 9};
  // Slots 0 to 2 are held by other kinds and slot 3 by a vanish marker, which leaves slot 4 for
  // the sucker.
  s.others_mask = 0b111;
  s.vanish.mask = 0b1000;
  EXPECT_TRUE(sucker_summon(s, rng, kBoardNormal));
  EXPECT_EQ(s.slot, 4);
  EXPECT_FALSE(sucker_summon(s, rng, kBoardNormal));  // once per board
  // Even with the once-per-board flag cleared, every other slot is held and slot 4 is its own live
  // one, so there is nowhere to summon.
  s.others_mask = kAllSlotsMask & ~(1u << 4);
  s.summoned = 0;
  EXPECT_FALSE(sucker_summon(s, rng, kBoardNormal));  // only its own live slot is left
}

TEST(CashSucker, RobsTheRightAmountsAndLeavesOnceThePurseIsEmpty) {
  for (const uint32_t start : {40u, 10u, 75u, 150u, 5000u}) {
    uint32_t purse = start;
    CashSucker s{};
    GameRandom rng{0x77, 6132, 16993};
    ASSERT_TRUE(sucker_summon(s, rng, kBoardNormal));
    std::vector<uint32_t> amounts;
    int left_at = -1;
    int emptied_at = -1;
    for (int t = 0; t < 3000 && left_at < 0; ++t) {
      const uint32_t before = purse;
      sucker_slot_update(s, rng, s.slot, one_player(purse));
      if (s.report.robbery) {
        if (before == 40) {
          EXPECT_EQ(s.report.amount, 10u);
        }
        purse -= std::min(purse, s.report.amount);
        EXPECT_EQ(s.report.x, 280 - 121);
        EXPECT_EQ(s.report.y, 230);
        amounts.push_back(s.report.amount);
        if (s.report.emptied && emptied_at < 0) emptied_at = t;
      }
      if (s.report.left) left_at = t;
      sucker_tick_flags(s);
    }
    ASSERT_FALSE(amounts.empty()) << purse;
    // The first amount depends on the purse: below 50 only 10, below 100 10 or 50, below 200 10,
    // 50 or 100.
    if (start < 50) {
      EXPECT_EQ(amounts[0], 10u);
    } else if (start < 100) {
      EXPECT_TRUE(amounts[0] == 10 || amounts[0] == 50);
    } else if (start < 200) {
      EXPECT_TRUE(amounts[0] == 10 || amounts[0] == 50 || amounts[0] == 100);
    }
    if (start == 40) {
      EXPECT_EQ(amounts, (std::vector<uint32_t>{10, 10, 10, 10}));
    }
    if (start == 10) {
      // Emptied at the first robbery: 250 ticks later it flies up and off.
      ASSERT_GE(emptied_at, 0);
      EXPECT_EQ(s.leave_countdown, 0);
      EXPECT_GT(left_at, emptied_at + 250);
      EXPECT_FALSE(s.live);
      EXPECT_TRUE(sucker_alive_mask(s) & (1u << s.slot));  // its vanish marker
    }
  }
}

TEST(CashSucker, TakesTwoHundredPointsToDestroy) {
  CashSucker s{};
  GameRandom rng{3, 6132, 16993};
  set_collision_mode(1);
  ASSERT_TRUE(sucker_summon(s, rng, kBoardNormal));
  s.x = 100;
  s.y = 50;
  const HitBox shot{0, 0, 120, 60, 16, 6, 2};
  int16_t x = 0, y = 0;
  // Return values: 0 for a miss, 1 for a hit it survives, 2 for the hit that destroys it. Here 200
  // points leave it alive and one more point, 201 in all, destroys it.
  EXPECT_EQ(sucker_hit_test(s, shot, 200, -1, x, y), 1);
  EXPECT_EQ(s.flash_ticks, 2);
  // A shot at screen x 200 lies far from the sucker at x 100 and misses.
  EXPECT_EQ(sucker_hit_test(s, HitBox{0, 0, 200, 60, 16, 6, 2}, 5, -1, x, y), 0);
  EXPECT_EQ(sucker_hit_test(s, shot, 1, -1, x, y), 2);
  EXPECT_EQ(x, 100);
  EXPECT_FALSE(sucker_live(s));
}

TEST(CrossingTargets, LaunchAfterARunOfBonusesThatShrinks) {
  auto c = std::make_unique<CrossingTargets>();
  crossing_init(*c, false);
  GameRandom rng{11, 6132, 16993};
  std::vector<int> launches;
  // The launched ship is cleared after every step, so each launch marks busy rising from false.
  for (int bonus = 1; bonus <= 1000; ++bonus) {
    const bool before = crossing_busy(*c);
    crossing_bonus_step(*c, rng);
    if (crossing_busy(*c) && !before) launches.push_back(bonus);
    crossing_clear_ships(*c);
  }
  ASSERT_GE(launches.size(), 5u);
  EXPECT_EQ(launches[0], 30);
  EXPECT_EQ(launches[1], 30 + 29);
  EXPECT_EQ(launches[2], 30 + 29 + 28);
  // Down to every 6th.
  EXPECT_EQ(launches[launches.size() - 1] - launches[launches.size() - 2], 6);
  // With the flag set the launch period starts at 15.
  crossing_init(*c, true);
  EXPECT_EQ(c->launch_period, 15);
}

TEST(CrossingTargets, ShipsCrossAndBaysDropHeavyBombs) {
  auto c = std::make_unique<CrossingTargets>();
  crossing_init(*c, false);
  reset_playfield_params();
  // The serial counter goes up by one for each bay that opens, as checked at the end.
  uint64_t serial = 100;
  c->serial = &serial;
  GameRandom rng{21, 6132, 16993};
  ASSERT_TRUE(crossing_launch(*c, rng));
  const CrossingShip& ship = c->ships[0];
  EXPECT_EQ(ship.hit_points, 350);
  EXPECT_GE(ship.y, 30);
  EXPECT_LT(ship.y, 130);
  EXPECT_TRUE((ship.x == 307 && ship.direction == -1) || (ship.x == -19 && ship.direction == 1));
  int bombs = 0, bays = 0, ticks = 0;
  for (; ticks < 2000 && ship.live; ++ticks) {
    const int open_before = crossing_bays_live(*c);
    crossing_slot_update(*c, rng, 0);
    if (crossing_bays_live(*c) > open_before) bays++;
    // A fresh queue and log each tick make queue.count that tick's bombs alone.
    BombQueue queue{};
    uint64_t log[80] = {};
    int32_t count = 0;
    crossing_bays_step(*c, queue, ShotSerialLog{log, &count, 80});
    bombs += queue.count;
    crossing_tick_flags(*c);
  }
  EXPECT_FALSE(ship.live);
  // 329 pixels at one a tick, plus at least one 40-tick stop to open a bay.
  EXPECT_GE(ticks, 329 + 40);
  EXPECT_GT(bays, 0);
  // Each bay bombs for frames 4, 3 and 2 (12 ticks): every third tick.
  EXPECT_EQ(bombs, bays * 4);
  EXPECT_EQ(serial, 100u + bays);
}

TEST(CrossingTargets, DestroyedAfter350PointsAndWipedIntoMarkers) {
  auto c = std::make_unique<CrossingTargets>();
  crossing_init(*c, false);
  set_collision_mode(1);
  GameRandom rng{5, 6132, 16993};
  // Slot 0 is held by another kind, so the launched ship takes slot 1.
  c->others_mask = 1;
  ASSERT_TRUE(crossing_launch(*c, rng));
  ASSERT_TRUE(c->ships[1].live);  // slot 0 belongs to another kind
  c->ships[1].x = 100;
  c->ships[1].y = 60;
  const HitBox shot{0, 0, 110, 62, 16, 6, 2};
  int16_t x = 0, y = 0;
  // 350 points leave the ship alive and one more destroys it, after which slot 1's bit is still
  // set in the alive mask.
  EXPECT_EQ(crossing_hit_test(*c, shot, 350, -1, x, y), 1);
  EXPECT_EQ(crossing_hit_test(*c, shot, 1, -1, x, y), 2);
  EXPECT_EQ(crossing_alive_mask(*c), 2u);
  // crossing_remove_all leaves nothing busy, even straight after a fresh launch.
  ASSERT_TRUE(crossing_launch(*c, rng));
  crossing_remove_all(*c);
  EXPECT_FALSE(crossing_busy(*c));
}

}  // namespace
}  // namespace szorbix
