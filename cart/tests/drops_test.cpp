/*
 * Tests the drop system: the weighted draw of capsule kinds, what a kill drops and where, slot
 * limits, how coins move and are caught, and the weights a game starts with. Each test builds its
 * own DropSystem with drops_init and a seeded GameRandom, so every draw repeats from run to run.
 * Several tests call reset_playfield_params first, and the catch test turns collision mode 1 on
 * and back to 0, because that state lives outside the DropSystem.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "collision.h"
#include "drops.h"
#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "playfield_params.h"

namespace szorbix {
namespace {

// Only `kind` can be drawn.
void only_kind(DropSystem& d, int32_t kind) {
  // The cached total is zeroed too, so no sum from drops_init sits beside the new weights.
  std::memset(d.weights, 0, sizeof d.weights);
  d.weights[kind] = 7;
  d.weight_total = 0;
}

// Kills until one drops; the chance is one in five at difficulty 0, so a few hundred tries always suffice.
int32_t kill_until_drop(DropSystem& d, GameRandom& r, int32_t letter = -1) {
  // Returns the first active capsule slot after a drop, or -1 if 500 kills give none.
  for (int i = 0; i < 500; ++i) {
    if (drops_maybe_spawn(d, r, 0, 0, letter, 100, 40)) {
      for (int s = 0; s < kCapsuleSlots; ++s) {
        if (d.capsules[s].active) return s;
      }
    }
  }
  return -1;
}

TEST(Drops, WeightedWalk) {
  DropSystem d;
  drops_init(d);
  EXPECT_EQ(weight_total(d), 2172);
  // At w = 45 the walk stays on kind 0 and at 46 moves to kind 1.
  EXPECT_EQ(weighted_kind(d, 0), 0);
  EXPECT_EQ(weighted_kind(d, 45), 0);  // the walk takes a kind when w is at most its weight
  EXPECT_EQ(weighted_kind(d, 46), 1);
  // The full total 2172 still lands on kind 33; one past it falls to kind 34, the no-drop kind.
  EXPECT_EQ(weighted_kind(d, 2172), 33);
  EXPECT_EQ(weighted_kind(d, 2173), 34);
  // The extra kinds add 183 past the old total: 2173 to 2302 walk to kind 43 (130 wide), 2303 to
  // 2355 to kind 44 (53 wide), and 2356 falls to kind 34 again.
  extra_weights(d, true);
  EXPECT_EQ(weight_total(d), 2172 + 183);
  EXPECT_EQ(weighted_kind(d, 2173), 43);
  EXPECT_EQ(weighted_kind(d, 2172 + 130), 43);
  EXPECT_EQ(weighted_kind(d, 2172 + 131), 44);
  EXPECT_EQ(weighted_kind(d, 2172 + 184), 34);
  armour_weight(d, false);
  EXPECT_EQ(weight_total(d), 2172 + 183 - 25);

  std::memset(d.weights, 0, sizeof d.weights);
  d.weight_total = 0;
  EXPECT_EQ(weight_total(d), 0);
  EXPECT_EQ(weighted_kind(d, 0), 0);
  d.weights[9] = 10;
  EXPECT_EQ(weighted_kind(d, 11), 34);  // past every weight with kind 34 at 0: still the no-drop fallback
}

TEST(Drops, KillDropsWhatTheTableSays) {
  reset_playfield_params();
  // {type, value} of every kind a chance drop can give.
  constexpr uint32_t kTable[45][2] = {
      {8, 0},   {8, 1},    {8, 2},    {8, 3},   {8, 4},   {18, 0},  {17, 0},  {5, 2},   {5, 5},  {3, 0},
      {4, 0},   {11, 0},   {2, 1},    {2, 2},   {2, 4},   {15, 0},  {22, 0},  {2, 8},   {21, 0}, {16, 1},
      {17, 1},  {7, 0},    {6, 512},  {6, 1024}, {6, 2048}, {19, 0}, {16, 0},  {14, 0},  {10, 250}, {1, 10},
      {1, 50},  {1, 100},  {1, 200},  {13, 0},  {0, 0},   {9, 0},   {9, 1},   {9, 2},   {9, 3},  {9, 4},
      {9, 5},   {9, 6},    {1, 1000}, {23, 0},  {24, 0}};
  DropSystem d;
  drops_init(d);
  extra_weights(d, true);
  // A fixed seed keeps the counts below the same on every run.
  GameRandom r{1234, 0x5A5A, 0xA5A5};
  int32_t seen[45] = {};
  int32_t dropped = 0;
  for (int i = 0; i < 20000; ++i) {
    // Clearing before each kill means a drop always lands in capsule slot 0.
    drops_clear(d);
    if (!drops_maybe_spawn(d, r, 0, 0, -1, 100, 40)) continue;
    ++dropped;
    const CapsuleSlot& cap = d.capsules[0];
    ASSERT_TRUE(cap.active);
    ASSERT_NE(cap.kind, kKindNoDrop);
    ASSERT_LT(cap.kind, 45);
    EXPECT_EQ(cap.type, kTable[cap.kind][0]) << int(cap.kind);
    EXPECT_EQ(cap.value, kTable[cap.kind][1]) << int(cap.kind);
    // Positions are 16.16 fixed point, and the capsule sits 2 to the right of the kill: 100 + 2 =
    // 102.
    EXPECT_EQ(cap.x, 102 << 16);
    EXPECT_EQ(cap.y, 40 << 16);
    EXPECT_EQ(cap.countdown, 3);
    ++seen[cap.kind];
  }
  // One kill in five drops at difficulty 0, and the common kinds come most often.
  EXPECT_GT(dropped, 3400);
  EXPECT_LT(dropped, 4600);
  EXPECT_GT(seen[29], seen[27] * 5);
  EXPECT_GT(seen[43], 0);
  EXPECT_GT(seen[44], 0);
  // Kind 42 has a table row but never comes from a chance drop.
  EXPECT_EQ(seen[42], 0);
}

TEST(Drops, LetterAndSlotLimits) {
  reset_playfield_params();
  DropSystem d;
  drops_init(d);
  // Kind 1 is a letter capsule (type 8), so the missing-letter argument 4 can replace its value.
  only_kind(d, 1);
  GameRandom r{99, 1, 2};
  const int32_t s = kill_until_drop(d, r, 4);
  ASSERT_GE(s, 0);
  EXPECT_EQ(d.capsules[s].value, 4u);  // the next missing letter replaces the drawn one

  // Chance drops use only the first three slots; markings and prizes reach all five.
  only_kind(d, 9);
  // Starts at 1 for the letter capsule still active from above; 2000 more kills add only two,
  // filling the three chance slots.
  int drops = 1;
  for (int i = 0; i < 2000; ++i) drops += drops_maybe_spawn(d, r, 3, 0, -1, 50, 50) ? 1 : 0;
  EXPECT_EQ(drops, 3);
  EXPECT_FALSE(d.capsules[3].active);
  // The marking takes slot 3, the prize slot 4, and a second marking finds no slot left.
  EXPECT_TRUE(spawn_marking(d, 2, 1, 60, 10));
  EXPECT_TRUE(spawn_prize_capsule(d, 60, 10));
  EXPECT_FALSE(spawn_marking(d, 2, 1, 60, 10));
  EXPECT_EQ(d.capsules[3].kind, 36);
  // 0x28000 is 2.5 pixels a tick in 16.16.
  EXPECT_EQ(d.capsules[3].vy, 0x28000);
  EXPECT_EQ(d.capsules[4].kind, kKindPrize);
  EXPECT_EQ(d.capsules[4].value, 1000u);
  // The prize sits 6 to the right of its x of 60.
  EXPECT_EQ(d.capsules[4].x, 66 << 16);
}

TEST(Drops, CoinThrownUpwardsStopsThenFalls) {
  reset_playfield_params();
  DropSystem d;
  drops_init(d);
  GameRandom r{7, 8, 9};
  ASSERT_TRUE(spawn_coin(d, r, 2, 0, 100, 50));
  d.items[0].vx = -0x30000;
  d.items[0].vy = 0x8000;
  drops_fall(d, 2);
  EXPECT_EQ(d.items[0].vx, 0);  // a leftward throw counts as one friction step
  // The upward speed drops from 0x8000 to 0x3000 in one step, and y moves by the new speed.
  EXPECT_EQ(d.items[0].vy, 0x3000);
  EXPECT_EQ(d.items[0].y, (50 << 16) + 0x3000);
  drops_fall(d, 2);
  EXPECT_EQ(d.items[0].vy, 0);
  EXPECT_EQ(d.items[0].y, (52 << 16) + 0x3000);  // now falls by its fall speed of 2
  EXPECT_TRUE(d.items[0].drawn);
  // 200 more steps at fall speed 2 carry it off the bottom.
  for (int i = 0; i < 200; ++i) drops_fall(d, 2);
  EXPECT_FALSE(d.items[0].active);  // retired at the bottom
  EXPECT_FALSE(drops_any_active(d));
}

TEST(Drops, CollectReportsCoinsGemsAndCapsules) {
  reset_playfield_params();
  set_collision_mode(1);
  DropSystem d;
  drops_init(d);
  GameRandom r{11, 12, 13};
  const int32_t ship_x = 150, ship_y = 230;
  ASSERT_TRUE(spawn_coin(d, r, 0, 0, ship_x - 4, ship_y));
  ASSERT_EQ(spawn_gem(d, r, 0, ship_x - 6, ship_y), 1);
  ASSERT_TRUE(spawn_coin(d, r, 0, 0, ship_x + 60, ship_y));  // too far
  ASSERT_TRUE(spawn_sucked_coin(d, 0, ship_x, ship_y));      // never collected
  ASSERT_TRUE(spawn_marking(d, 0, 2, ship_x - 4, ship_y));
  drops_fall(d, 0);
  DropCatch out[8];
  // The near coin, the gem and the marking are caught; the far coin and the sucked coin stay.
  const int32_t n = drops_collect(d, 0, 0, 0, out, 8, ship_x, ship_y);
  ASSERT_EQ(n, 3);
  EXPECT_EQ(out[0].kind, 2);
  EXPECT_EQ(int32_t(out[0].value), coin_credits(d.items[0].variant));
  EXPECT_EQ(out[1].kind, 1);
  EXPECT_EQ(out[2].type, 9u);
  EXPECT_EQ(out[2].value, 2u);
  EXPECT_FALSE(d.items[0].active);
  EXPECT_TRUE(d.items[2].active);
  EXPECT_TRUE(d.items[3].active);
  // Coins survive a death, gems and capsules do not.
  ASSERT_EQ(spawn_gem(d, r, 0x80, 10, 10), -255);
  drops_after_death(d);
  EXPECT_TRUE(d.items[2].active);
  EXPECT_FALSE(d.items[0].active);
  set_collision_mode(0);
}

TEST(Drops, SurpriseNeverGivesItselfAndRestoresWeights) {
  DropSystem d;
  drops_init(d);
  GameRandom r{5, 6, 7};
  bool drunk = false;
  for (int i = 0; i < 300; ++i) {
    DropCatch c{};
    surprise_pickup(d, r, c);
    EXPECT_NE(c.type, 18u);
    // Type 18 is kind 5's type in the table; type 20 comes from no table row.
    drunk |= c.type == 20;
  }
  EXPECT_TRUE(drunk);
  EXPECT_EQ(d.weights[kKindNoDrop], 0);
  EXPECT_EQ(weight_total(d), 2172);
}

TEST(Drops, CoinBurstFillsFreeSlotsDeterministically) {
  reset_playfield_params();
  auto burst = [](uint32_t seed) {
    DropSystem d;
    drops_init(d);
    GameRandom r{seed, 0x1111, 0x2222};
    spawn_coin(d, r, 0, 0, 10, 10);
    const int32_t n = spawn_coin_burst(d, r, 1, false, 120, 100);
    // The first coin uses one draw and each burst coin four: with seed 42 and n burst coins the
    // counter ends at 43 + 4n.
    EXPECT_EQ(r.counter, seed + 1 + 4u * uint32_t(n));
    for (int t = 0; t < 30; ++t) drops_fall(d, 1);
    // The whole system is compared byte by byte so that any difference after 30 falls shows.
    return std::make_pair(n, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&d),
                                                  reinterpret_cast<uint8_t*>(&d) + sizeof d));
  };
  const auto a = burst(42), b = burst(42), c = burst(43);
  // The burst fills every item slot but the one the first coin holds.
  EXPECT_EQ(a.first, kItemSlots - 1);
  EXPECT_EQ(a.second, b.second);
  EXPECT_NE(a.second, c.second);
}

TEST(Drops, GameStartsWithTheTableWeights) {
  setenv("QUARN_ENTROPY_SEED", "drops", 1);
  szorbix_test::GameHarness harness;
  harness.init();
  harness.frame(2);
  const DropSystem& d = game_state().drops;
  // Kind 29 (type 1, value 10) carries the table weight 300.
  EXPECT_EQ(d.weights[29], 300);
  EXPECT_EQ(d.weights[kKindNoDrop], 0);
  EXPECT_FALSE(drops_any_active(d));
  harness.shutdown();
  unsetenv("QUARN_ENTROPY_SEED");
}

}  // namespace
}  // namespace szorbix
