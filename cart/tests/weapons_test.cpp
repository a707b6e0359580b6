/*
 * Unit tests for the loadout of one player's weapons: firing volleys into a fixed set of shot
 * slots, moving shots and tallying them against a shot budget, stepping levels down after a death,
 * and building special weapons from collected parts. Each test resets the playfield parameters
 * first, because the bullet limit, shot budget and spread room read by the firing code come from
 * them.
 */
#include <gtest/gtest.h>

#include "playfield_params.h"
#include "weapons.h"

namespace szorbix {
namespace {

// Keeps the counter, mix and serial between calls, so shots fired in sequence take consecutive
// serials from one running count.
struct Fire {
  uint32_t counter = 1;
  uint16_t mix = 16993;
  uint64_t serial = 0;
  int32_t operator()(Loadout& l, int32_t x = 160, int32_t y = 240) { return fire_weapon(l, counter, mix, serial, x, y); }
};

// Counts the slots flagged active, which the tests compare with the loadout's own live_shots
// count.
int32_t active_shots(const Loadout& l) {
  int32_t n = 0;
  for (const ShotSlot& s : l.shots) n += s.active;
  return n;
}

TEST(Weapons, StepDownAfterDeath) {
  reset_playfield_params();
  Loadout l{};
  loadout_init(l, 0);
  set_weapon(l, 256);
  EXPECT_EQ(l.weapon_kind, 7);
  // Each death steps the weapon down one kind: 7 becomes 8, keeping only bit 128 of its weapon
  // bits, then 8 becomes 6.
  loadout_after_death(l, 0);
  EXPECT_EQ(l.weapon_kind, 8);
  EXPECT_EQ(l.weapon_bits & kWeaponBitsMask, 128);
  loadout_after_death(l, 0);
  EXPECT_EQ(l.weapon_kind, 6);
  set_weapon(l, 1);
  loadout_after_death(l, 0);
  EXPECT_EQ(l.weapon_kind, 0);
  EXPECT_EQ(l.speed, 2);  // max(3, speed) - 1 never goes below 2
  loadout_after_death(l, 2);
  EXPECT_EQ(l.bullets, 3);
}

TEST(Weapons, LevelsHaveCeilingsAndFloors) {
  reset_playfield_params();
  Loadout l{};
  loadout_init(l, 2);
  EXPECT_EQ(l.bullets, 3);
  // The speed's ceiling is 8 for add_speed and its floor is 1 for speed_down.
  l.speed = 8;
  EXPECT_FALSE(add_speed(l));
  EXPECT_EQ(l.speed, 8);
  l.speed = 1;
  speed_down(l);
  EXPECT_EQ(l.speed, 1);
  while (add_bullet(l)) {
  }
  EXPECT_EQ(l.bullets, playfield_params().bullet_limit);
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(add_extra_damage(l));
  EXPECT_FALSE(add_extra_damage(l));
  EXPECT_EQ(shot_damage(l), 1 + 6);
  // In damage mode 1 the flame weapon of bit 32 gives a fixed 6 rather than 1 plus the extra
  // damage.
  set_damage_mode(l, 1);
  set_weapon(l, 32);
  EXPECT_EQ(shot_damage(l), 6);
  EXPECT_EQ(l.fire_sound, Sound::shot_flame);
  set_weapon(l, 8);  // quadruple shot keeps the volley sound
  EXPECT_EQ(l.fire_sound, Sound::shot_flame);
}

TEST(Weapons, SpreadVolleysNeedRoomAndStopAtTheFirstMissingSlot) {
  reset_playfield_params();
  Fire fire;
  Loadout l{};
  loadout_init(l, 0);
  set_weapon(l, 4);  // triple shot
  // A volley is refused whole when it has too little spread room.
  l.live_shots = 10;  // spread room 12: 12 - 10 < 3
  EXPECT_EQ(fire(l), 0);
  l.live_shots = 0;
  // With room for only two of the three shots, the volley fills those two slots and stops.
  for (int i = 0; i < kShotSlots - 2; ++i) l.shots[i].active = 1;
  EXPECT_EQ(fire(l), 2);
  EXPECT_EQ(fire.serial, 2u);
  // The shots of a volley start at their pattern offsets with their velocities.
  Loadout m{};
  loadout_init(m, 0);
  set_weapon(m, 4);
  // Starting at serial 2, the volley's three shots take serials 3, 4 and 5, and the first one
  // starts 6 left of and 5 below the muzzle.
  EXPECT_EQ(fire(m, 100, 200), 3);
  EXPECT_EQ(m.shots[0].x, 94.0f);
  EXPECT_EQ(m.shots[0].y, 205.0f);
  EXPECT_EQ(m.shots[0].vx, -1.0f);
  EXPECT_EQ(m.shots[1].vx, 1.0f);
  EXPECT_EQ(m.shots[2].x, 99.0f);
  EXPECT_EQ(m.shots[2].serial, 5u);
}

TEST(Weapons, ShotBudgetCountsTalliesAndOthers) {
  reset_playfield_params();
  Fire fire;
  Loadout l{};
  loadout_init(l, 0);
  // The extra shots count toward the budget, so one ordinary shot still fits and the next one does
  // not.
  l.extra_shots = playfield_params().shot_budget - 1;
  EXPECT_EQ(fire(l), 1);
  EXPECT_EQ(fire(l), 0);
  l.extra_shots = 0;
  // A tally alone that fills the budget also blocks firing.
  l.tallies[4] = uint8_t(playfield_params().shot_budget);
  EXPECT_EQ(fire(l), 0);
}

TEST(Weapons, EscortShotsMayExceedTheBullets) {
  reset_playfield_params();
  uint64_t serial = 0;
  Loadout l{};
  loadout_init(l, 0);
  // With the last argument 1 an escort shot fits at one over the bullet count but not at two; with
  // 0 it fits even at two, and with 2 it is refused.
  l.live_shots = l.bullets + 1;
  EXPECT_TRUE(fire_escort_shot(l, serial, 100, 200, 1));
  l.live_shots = l.bullets + 2;
  EXPECT_FALSE(fire_escort_shot(l, serial, 100, 200, 1));
  EXPECT_TRUE(fire_escort_shot(l, serial, 100, 200, 0));
  EXPECT_FALSE(fire_escort_shot(l, serial, 100, 200, 2));
  EXPECT_EQ(l.shots[0].kind, 9);
  EXPECT_EQ(l.shots[0].vy, -4.0f);
  EXPECT_EQ(l.shots[0].x, 99.0f);
}

TEST(Weapons, ShotsLeaveTheFieldIntoTheTalliesExceptOnGuardianBoards) {
  reset_playfield_params();
  Fire fire;
  for (bool guardian : {false, true}) {
    SCOPED_TRACE(guardian ? "guardian" : "ordinary");
    Loadout l{};
    loadout_init(l, 0);
    EXPECT_EQ(fire(l, 100, 0), 1);
    // On a guardian board a shot that leaves the top is still counted as live, and its budget use
    // stays after tallies_step.
    for (int i = 0; i < 20; ++i) shots_step(l, guardian);
    EXPECT_EQ(l.live_shots, guardian ? 1 : 0);
    EXPECT_EQ(shot_budget_used(l), 1);
    tallies_step(l);
    EXPECT_EQ(shot_budget_used(l), guardian ? 1 : 0);
  }
}

// A retired shot passes through the tallies, each tallies_step moving it on, from tally 9 to 10
// and then to 5.
TEST(Weapons, HitsAreTalliedAndClearedWithTheBoard) {
  reset_playfield_params();
  Fire fire;
  Loadout l{};
  loadout_init(l, 0);
  fire(l, 100, 200);
  shots_step(l, false);
  HitBox box{};
  ASSERT_TRUE(shot_hit_box(l.shots[0], box));
  EXPECT_EQ(box.sheet_x, 80);  // one step in, the shot shows its second frame
  EXPECT_EQ(box.blit_width, 16);
  EXPECT_EQ(box.width, 2);
  retire_shot(l, 0);
  EXPECT_FALSE(shot_hit_box(l.shots[0], box));
  EXPECT_EQ(l.tallies[9], 1);  // visible now, not before
  tallies_step(l);
  EXPECT_EQ(l.tallies[10], 1);
  tallies_step(l);
  EXPECT_EQ(l.tallies[5], 1);
  fire(l, 100, 200);
  shots_clear(l);
  EXPECT_EQ(active_shots(l), 0);
  EXPECT_EQ(l.live_shots, 0);
}

// In the default mode one weapon appears only when all three kinds are held; in sequence mode
// every third part and later picks a weapon from the last three.
TEST(Weapons, PartsMakeSpecialWeapons) {
  reset_playfield_params();
  Loadout l{};
  loadout_init(l, 0);
  EXPECT_FALSE(add_weapon_part(l, kPartA, 0));
  EXPECT_TRUE(has_all_parts(l, 0) == false && has_all_parts(l, kPartB | kPartC));
  EXPECT_FALSE(add_weapon_part(l, kPartB, 0));
  EXPECT_TRUE(add_weapon_part(l, kPartC, 4));  // row 4 mod 3 = 1: fire balls, speed 3
  EXPECT_EQ(l.weapon_kind, 5);
  EXPECT_EQ(l.speed, 3);
  EXPECT_EQ(l.weapon_bits & kPartBits, kPartBits);

  Loadout s{};
  loadout_init(s, 0);
  set_parts_mode(s, 1);
  // 4 means no combination yet; the third C makes combination 1.
  EXPECT_EQ(add_part_in_sequence(s, kPartC), 4);
  EXPECT_EQ(add_part_in_sequence(s, kPartC), 4);
  EXPECT_EQ(add_part_in_sequence(s, kPartC), 1);  // three C parts: combination 1, the weapon of bit 64
  EXPECT_EQ(s.weapon_kind, 6);
  EXPECT_EQ(add_part_in_sequence(s, kPartA), 4);  // C C A
  EXPECT_EQ(add_part_in_sequence(s, kPartB), 3);  // C A B
  EXPECT_EQ(s.weapon_kind, 7);
  EXPECT_EQ(add_part_in_sequence(s, 0x100), 4);
  // The returned word packs the count of each part kind into its own byte, here one each of A, B
  // and C.
  const uint32_t counts = loadout_restart(s, 0);
  EXPECT_EQ(counts, 1u | 1u << 8 | 1u << 16);
  EXPECT_EQ(s.weapon_kind, 0);  // one of each restarts with the single shot and missiles
  EXPECT_EQ(s.missile_ticks, 750);
  EXPECT_EQ(s.speed, 3);
  EXPECT_EQ(s.bullets, 6);
}

// One rule for the combination of three parts, whoever asks: the weapons, the prize text and the helpers.
TEST(Weapons, PartCombinationsFollowOneRule) {
  // a, b and c are the kinds of the three slots and count the number of them filled; combination
  // is the expected result.
  struct Case {
    uint8_t a, b, c, count;
    int32_t combination;
  };
  // Combinations 0, 1 and 2 are three of one kind and 3 is one of each; any mix of two kinds,
  // fewer than three parts or kind 3 gives 4.
  const Case cases[] = {{0, 0, 0, 3, 0}, {2, 2, 2, 3, 1}, {1, 1, 1, 3, 2}, {2, 0, 1, 3, 3},
                        {0, 0, 2, 3, 4}, {0, 0, 3, 2, 4}, {2, 2, 3, 2, 4}, {3, 3, 3, 0, 4}};
  for (const Case& c : cases) {
    const WeaponParts parts{{c.a, c.b, c.c}, c.count};
    EXPECT_EQ(parts_combination(parts_counts(parts)), c.combination) << int(c.a) << int(c.b) << int(c.c);
  }
  WeaponParts parts = parts_init();
  EXPECT_EQ(parts_peek(parts, 2), 4);
  EXPECT_EQ(parts.count, 0);
  EXPECT_EQ(parts_push(parts, 2), 4);
  EXPECT_EQ(parts_push(parts, 2), 4);
  EXPECT_EQ(parts_peek(parts, 2), 1);
  EXPECT_EQ(parts_push(parts, 5), 4);  // no such kind: nothing stored
  EXPECT_EQ(parts_push(parts, 0), 4);  // C C A
  EXPECT_EQ(parts_kind_mask(parts), kPartA | kPartC);
  // Two held kinds total 200 and three total 100.
  EXPECT_EQ(parts_total(parts_counts(parts)), 200);
  EXPECT_EQ(parts_push(parts, 1), 3);  // C A B: the oldest C dropped
  EXPECT_EQ(parts_total(parts_counts(parts)), 100);
  EXPECT_EQ(part_kind_of_bit(kPartB), 1);
  EXPECT_EQ(part_kind_of_bit(0x100), 3);
  EXPECT_EQ(special_weapon_bit(1), 64);
  EXPECT_EQ(special_weapon_bit(4), 0);
  // Combination 3 has flags 129, its weapon bit 128 together with bit 1.
  EXPECT_EQ(special_weapon_flags(3), 129);
  EXPECT_EQ(special_weapon_price(0, 5), 200000);
  EXPECT_EQ(special_weapon_price(3, 2), 20000);
  EXPECT_EQ(special_weapon_price(4, 1), 0);
}

}  // namespace
}  // namespace szorbix
