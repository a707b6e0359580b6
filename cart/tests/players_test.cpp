/*
 * Exercises the player bookkeeping: the purse of credits, lives, multiplier time and rank marks;
 * the ship's movement, armour and shield; and the player record that joins them through setup,
 * death, respawn and firing. Each test first builds its state with purse_init, ship_init or
 * player_setup, then drives single calls and checks the fields they leave.
 */
#include <gtest/gtest.h>

#include "players.h"
#include "playfield_params.h"
#include "prefs.h"

namespace szorbix {
namespace {

TEST(Purse, CreditsStayBetweenZeroAndTheCeiling) {
  Purse p{};
  purse_init(p, 1);
  EXPECT_EQ(p.lives, 3);
  EXPECT_EQ(p.multiplier_duration, 500);
  // 9999990 + 20 would pass kMaxCredits, so the sum is clamped to it.
  p.credits = 9999990;
  add_credits(p, 20);
  EXPECT_EQ(p.credits, kMaxCredits);
  add_credits(p, 0xFFFFFFFFu);  // an overflow also stops at the ceiling
  EXPECT_EQ(p.credits, kMaxCredits);
  p.credits = 5;
  // Taking 10 from 5 stops at 0 rather than wrapping the unsigned count.
  take_credits(p, 10);
  EXPECT_EQ(p.credits, 0u);
  p.credits = 7;
  // A spend larger than the balance is refused and leaves the credits untouched; an exact spend
  // succeeds and empties them.
  EXPECT_FALSE(spend_credits(p, 8));
  EXPECT_EQ(p.credits, 7u);
  EXPECT_TRUE(spend_credits(p, 7));
  EXPECT_EQ(p.credits, 0u);
  // The second argument picks the ceiling: 4000 is cut to 3000 under 1, and 600000 to 500000 under
  // 0.
  EXPECT_EQ(cap_credits(4000, 1), 3000u);
  EXPECT_EQ(cap_credits(600000, 0), 500000u);
}

TEST(Purse, MultiplierAfterDeathAndItsEnd) {
  Purse p{};
  purse_init(p, 0);
  p.multiplier_duration = 750;
  // A duration of 750 is kept as it is, while 3000 comes down to 1502.
  multiplier_after_death(p);
  EXPECT_EQ(p.multiplier_duration, 750);
  p.multiplier_duration = 3000;
  multiplier_after_death(p);
  EXPECT_EQ(p.multiplier_duration, 1502);

  p.multiplier = 2;
  p.multiplier_ticks = 2;
  // Each tick counts multiplier_ticks down; the multiplier survives the first tick and is cleared
  // on the second, and ticks_played counts both.
  purse_tick(p);
  EXPECT_EQ(p.multiplier, 2);
  purse_tick(p);
  EXPECT_EQ(p.multiplier, 0);
  EXPECT_EQ(p.ticks_played, 2);
}

TEST(Purse, FullMarkingsAtTopRankPayOnce) {
  Purse p{};
  purse_init(p, 0);
  int32_t score = 0;
  p.rank_marks = 0x1F;
  // With bits 0 to 4 set, bit 5 is the first free one, so next_rank_mark reports 5.
  EXPECT_FALSE(promote_rank(p, score));  // five of six: nothing
  EXPECT_EQ(next_rank_mark(p), 5);
  p.rank_marks = 0x3F;
  EXPECT_TRUE(promote_rank(p, score));
  EXPECT_EQ(p.rank, 1);
  EXPECT_EQ(p.rank_marks, 0);
  // At rank 4 a full set of marks no longer promotes; the score gains 1000000 instead.
  p.rank = 4;
  p.rank_marks = 0x3F;
  EXPECT_FALSE(promote_rank(p, score));
  EXPECT_EQ(p.rank, 4);
  EXPECT_EQ(score, 1000000);
  EXPECT_EQ(mark_kinds(p), 7);
  // The shop's marker fills from the top bit.
  Purse q{};
  EXPECT_FALSE(buy_rank_mark(q));
  EXPECT_EQ(q.rank_marks, 0x20);
}

TEST(Purse, ExtraLifeUpToFiveThenArmourAndPoints) {
  Purse p{};
  purse_init(p, 0);
  ShipState ship{};
  ship_init(ship, 280);
  int32_t score = 0;
  // Two extra lives take the starting 3 to 5 without scoring.
  extra_life(p, &ship, &score, 0);
  extra_life(p, &ship, &score, 0);
  EXPECT_EQ(p.lives, 5);
  EXPECT_EQ(score, 0);
  p.multiplier = 5;
  // At five lives the extra life turns into one armour and, with multiplier 5, 500000 points.
  extra_life(p, &ship, &score, 0);
  EXPECT_EQ(p.lives, 5);
  EXPECT_EQ(ship.armour, 1);
  EXPECT_EQ(score, 500000);
}

// Movement: input, speed, walls, facing, drunk and mirror modes.
TEST(Ship, MovementTable) {
  struct Case {
    const char* name;
    float x;
    int32_t drunk, mirror;
    int32_t input, speed;
    float want_x;
    int32_t want_facing;
  };
  const Case cases[] = {
      {"right", 280, 0, 0, 1, 2, 282, 1},
      {"left", 280, 0, 0, -1, 3, 277, -1},
      {"still", 280, 0, 0, 0, 2, 280, 0},
      {"at the right wall", 412, 0, 0, 1, 2, 412, 7},  // facing kept from before
      {"drunk reverses", 280, 10, 0, -1, 2, 282, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ShipState s{};
    ship_init(s, 280);
    s.x = c.x;
    // Facing starts at 7 so a case that leaves facing alone, like the wall case, shows it.
    s.facing = 7;
    s.drunk_ticks = c.drunk;
    ship_move(s, c.input, c.speed);
    EXPECT_EQ(s.x, c.want_x);
    EXPECT_EQ(s.facing, c.want_facing);
  }
  ShipState s{};
  ship_init(s, 200);
  // While mirrored, the move of +2 goes into mirror_base (200 to 202) and x shows its reflection,
  // 560 - 202 = 358.
  start_mirror(s, 10);
  ship_move(s, 1, 2);
  EXPECT_EQ(s.mirror_base, 202.0f);
  EXPECT_EQ(s.x, 560.0f - 202.0f);
  ship_move(s, 0, 2);
  EXPECT_EQ(s.x, 202.0f);
  // A dead ship does not move, so mirror_base stays at 202.
  s.alive = 0;
  ship_move(s, 1, 2);
  EXPECT_EQ(s.mirror_base, 202.0f);
}

TEST(Ship, ArmourAbsorbsAHitThenTheShipIsLost) {
  ShipState s{};
  ship_init(s, 280);
  add_armour(s);
  // The first hit is absorbed by the armour and grants 100 shield ticks; the second destroys the
  // ship.
  EXPECT_FALSE(ship_hit(s));
  EXPECT_EQ(s.shield_ticks, 100);
  EXPECT_TRUE(ship_hit(s));
  EXPECT_EQ(s.alive, 0);
  // A shield of 5000 ticks is held to 3000.
  add_shield(s, 5000);
  EXPECT_EQ(s.shield_ticks, 3000);
}

TEST(PlayerRecord, SetUpDeathAndRespawn) {
  PlayerRecord r{};
  // Player 1 sharing the screen starts at x 340, while player 0 alone starts at 280.
  player_setup(r, 1, kTwoAtOnce, 0);
  EXPECT_EQ(r.ship.home_x, 340);
  EXPECT_EQ(r.ship.x, 340.0f);
  EXPECT_EQ(r.level, 1);
  EXPECT_EQ(r.loadout.bullets, 5);
  player_setup(r, 0, kOnePlayer, 2);
  EXPECT_EQ(r.ship.home_x, 280);
  EXPECT_TRUE(player_ship_up(r));

  player_died(r);
  EXPECT_EQ(r.purse.lives, 2);
  EXPECT_FALSE(player_ship_up(r));
  int32_t ends = 0;
  // Across kRespawnTicks steps the countdown reports 2 exactly once, and 0 on any step after that.
  for (int i = 0; i < kRespawnTicks; ++i) ends += respawn_step(r, false) == 2 ? 1 : 0;
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(respawn_step(r, false), 0);
  player_respawn(r);
  EXPECT_TRUE(player_ship_up(r));
  EXPECT_EQ(r.ship.shield_ticks, r.purse.multiplier_duration / 4);

  // Rejoining two at once: 1 with ships left, 2 without.
  r.respawn_ticks = 1;
  // With both players at once, the end of the countdown reports 1 while lives remain and 2 once
  // they are gone.
  EXPECT_EQ(respawn_step(r, true), 1);
  r.purse.lives = 0;
  r.respawn_ticks = 1;
  EXPECT_EQ(respawn_step(r, true), 2);
}

TEST(PlayerRecord, FireLatchAndAutofireRepeat) {
  PlayerRecord r{};
  player_setup(r, 0, kOnePlayer, 0);
  player_fire_input(r, true);
  EXPECT_EQ(r.fire_latch, 1);
  r.fire_latch = 0;
  // Holding fire without autofire latches only on the first press.
  for (int i = 0; i < 20; ++i) player_fire_input(r, true);
  EXPECT_EQ(r.fire_latch, 0);  // holding without autofire fires once
  set_autofire(r.loadout);
  int volleys = 0;
  // With autofire, 24 held ticks give 3 volleys, one every 8 ticks.
  for (int i = 0; i < 24; ++i) {
    player_fire_input(r, true);
    volleys += r.fire_latch;
    r.fire_latch = 0;
  }
  EXPECT_EQ(volleys, 3);  // every 8 ticks
}

}  // namespace
}  // namespace szorbix
