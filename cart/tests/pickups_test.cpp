/*
 * Tests what pickups do to a player's purse, loadout and ship, and the banners and sounds
 * announced for them. The first tests call apply_pickup on a fixture with no running game. Its
 * result code then feeds announce_pickup, which gives a name, a path and a list of sounds, and
 * voice_variant may swap the first of those sounds. The last two tests run a seeded game harness
 * instead: take_pickup fills the game's banner, which banner_step then flies, and catch_drops pays
 * for falling coins and gems.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "collision.h"
#include "drops.h"
#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "pickups.h"
#include "playfield_params.h"
#include "players.h"
#include "weapons.h"

namespace szorbix {
namespace {

// Holds the records apply_pickup changes. event starts at -1, which no expected event uses, so a
// case expecting 0 proves apply_pickup wrote it.
struct Fixture {
  Purse purse{};
  Loadout loadout{};
  ShipState ship{};
  int32_t score = 0;
  int32_t event = -1;
  Fixture() {
    purse_init(purse, 0);
    loadout_init(loadout, 0);
    ship_init(ship, 280);
  }
  // Defaults random and no_armour to 0 and returns apply_pickup's result code, the same code
  // announce_pickup takes as its third argument.
  int32_t apply(uint32_t type, uint32_t value, uint32_t random = 0, uint8_t no_armour = 0) {
    return apply_pickup(purse, loadout, ship, type, value, random, no_armour, score, event);
  }
};

TEST(Pickups, EffectsAndResults) {
  {
    Fixture f;
    set_weapon(f.loadout, 1);
    const int32_t bullets = f.loadout.bullets;
    EXPECT_EQ(f.apply(2, 1), 9);  // a second SINGLE SHOT gives a bullet
    EXPECT_EQ(f.loadout.bullets, bullets + 1);
    const Announcement a = announce_pickup(2, 1, 9);
    EXPECT_EQ(a.name, -1);
    ASSERT_EQ(a.count, 1);
    EXPECT_EQ(a.sounds[0], Sound::say_extra_bullet);
  }
  {
    Fixture f;
    // With duplicate_pays cleared, a repeated letter still pays its 10 credits. The first take of
    // letter 2 returns 0 and the second returns 1.
    f.purse.duplicate_pays = 0;
    EXPECT_EQ(f.apply(8, 2), 0);
    const uint32_t credits = f.purse.credits;
    EXPECT_EQ(f.apply(8, 2), 1);  // a held letter always pays 10 credits
    EXPECT_EQ(f.purse.credits, credits + 10);
  }
  {
    Fixture f;
    f.purse.lives = 5;
    f.purse.multiplier = 0;
    // Letters 0 to 3 each return 0, and letter 4 completes the set with result 3. With lives
    // already at 5, lives stays put, armour is raised and the score gains exactly 100000 while the
    // multiplier is 0.
    for (uint32_t l = 0; l < 4; ++l) EXPECT_EQ(f.apply(8, l), 0);
    EXPECT_EQ(f.apply(8, 4), 3);  // the fifth letter at five ships: armour and points
    EXPECT_EQ(f.score, 100000);
    EXPECT_EQ(f.purse.lives, 5);
    EXPECT_EQ(f.purse.extra_letters, 0);
    EXPECT_EQ(f.purse.extra_blink, 1);
    EXPECT_EQ(f.purse.blink_phases, 10);
    EXPECT_GT(f.ship.armour, 0);
  }
  {
    Fixture f;
    // Order matters here. Type 10 lengthens multiplier_duration by 250 first, then type 5 sets
    // multiplier 5 and starts multiplier_ticks at that new length.
    const uint16_t d = f.purse.multiplier_duration;
    EXPECT_EQ(f.apply(10, 0), 0);
    EXPECT_EQ(f.purse.multiplier_duration, d + 250);
    EXPECT_EQ(f.apply(5, 5), 0);
    EXPECT_EQ(f.purse.multiplier, 5);
    EXPECT_EQ(f.purse.multiplier_ticks, f.purse.multiplier_duration);
    // From 6000000, type 13 leaves credits at kMaxCredits, so the sum is capped.
    f.purse.credits = 6000000;
    EXPECT_EQ(f.apply(13, 0), 0);
    EXPECT_EQ(f.purse.credits, kMaxCredits);
    // Type 9 with value 3 scores 50000 and sets bit 8 of rank_marks; value 6 clears every mark.
    EXPECT_EQ(f.apply(9, 3), 0);
    EXPECT_EQ(f.score, 50000);
    EXPECT_TRUE(f.purse.rank_marks & 8);
    EXPECT_EQ(f.apply(9, 6), 0);
    EXPECT_EQ(f.purse.rank_marks, 0);
  }
  // Types 15 to 18 and 22 raise event codes 1 to 7, and for types 16 and 17 the value picks
  // between two codes. Type 1 writes event 0.
  struct EventCase {
    uint32_t type, value;
    int32_t event;
  } events[] = {{15, 0, 1}, {16, 0, 2}, {16, 1, 3}, {17, 0, 4}, {17, 1, 5}, {18, 0, 6}, {22, 0, 7}, {1, 50, 0}};
  for (const EventCase& c : events) {
    Fixture f;
    EXPECT_EQ(f.apply(c.type, c.value), 0);
    EXPECT_EQ(f.event, c.event) << c.type;
  }
}

TEST(Pickups, Announcements) {
  // result is apply_pickup's code, name -1 means no banner name, and count 0 means no sound. For
  // example, type 7 with result 17 gives name 26 and two sounds, while with result 11 it gives
  // name 26 and none.
  struct Case {
    uint32_t type, value;
    int32_t result, name;
    int32_t first_sound;
    int count;
  } cases[] = {
      {1, 50, 0, 27, 65, 1},   {2, 8, 0, 20, 2, 1},    {6, 512, 0, 7, 54, 1},  {9, 2, 0, -1, 16, 1},
      {10, 0, 0, -1, 2, 1},    {10, 250, 0, 14, 67, 1}, {16, 0, 0, 25, 21, 4},  {7, 0, 17, 26, 109, 2},
      {7, 0, 11, 26, 0, 0},    {6, 512, 15, 13, 129, 2}, {8, 4, 2, 5, 2, 3},    {3, 0, 10, -1, 0, 0},
      {23, 0, 0, 31, 113, 1},
  };
  for (const Case& c : cases) {
    const Announcement a = announce_pickup(c.type, c.value, c.result);
    EXPECT_EQ(a.name, c.name) << c.type << "/" << c.result;
    EXPECT_EQ(a.count, c.count) << c.type << "/" << c.result;
    if (c.count > 0) {
      EXPECT_EQ(int(a.sounds[0]), c.first_sound) << c.type << "/" << c.result;
    }
  }
  EXPECT_EQ(announce_pickup(16, 0, 0).path, 1);
  // The ENHANCED voices replace only the generic first sound of their group.
  struct Voice {
    uint32_t type, value;
    int32_t sound;
  } voices[] = {{2, 8, 114}, {5, 2, 121}, {8, 3, 118}, {19, 0, 122}, {21, 0, 120}, {9, 6, 54}, {3, 0, 59}};
  // Each pickup is announced with result 0 before voice_variant is applied. Only sounds[0] is
  // compared, since the variant touches only the first sound.
  for (const Voice& c : voices) {
    Announcement a = announce_pickup(c.type, c.value, 0);
    voice_variant(a, c.type, c.value);
    EXPECT_EQ(int(a.sounds[0]), c.sound) << c.type;
  }
  // A third argument of -1 gives the coin sound and 0 gives the reward sound.
  EXPECT_EQ(announce_reward(1, 0, -1, 0).sounds[0], Sound::coin);
  EXPECT_EQ(announce_reward(1, 0, 0, 0).sounds[0], Sound::reward);
}

TEST(Pickups, NamesAndWordReplacement) {
  // set_shot_names is global, so it is put back to false before this test ends. Names are padded
  // to 20 characters, and index 34 has no name.
  set_shot_names(false);
  EXPECT_STREQ(pickup_name_of(0), "    SINGLE SHOOT    ");
  set_shot_names(true);
  EXPECT_STREQ(pickup_name_of(13), " S U P E R  S H O T ");
  EXPECT_STREQ(pickup_name_of(3), "       SHIELD       ");
  set_shot_names(false);
  EXPECT_EQ(pickup_name_of(34), nullptr);

  // The 40-character line is returned as the same pointer it came in as, even though buf holds 48.
  // The 27-character line does not fit the 16-byte tiny buffer, so it also comes back untouched.
  char buf[48];
  set_word_replacement(true);
  EXPECT_STREQ(replace_words("SCOPE AND SCOPE", buf, sizeof buf), "SCOOP AND SCOOP");
  const std::string forty = "SCOPE" + std::string(35, '.');
  EXPECT_EQ(replace_words(forty.c_str(), buf, sizeof buf), forty.c_str());  // too long: left alone
  const char* small = "A LONG LINE ABOUT THE SCOPE";
  char tiny[16];
  EXPECT_EQ(replace_words(small, tiny, sizeof tiny), small);  // never past the buffer
  set_word_replacement(false);
  EXPECT_STREQ(replace_words("SCOPE", buf, sizeof buf), "SCOPE");
}

// The game's own record, set up for one player on the board.
GameState& game_with_player(szorbix_test::GameHarness& harness) {
  // The seed must be set before harness.init so the game's random sequence repeats from run to
  // run. Clearing the drops leaves only the items a test spawns.
  setenv("QUARN_ENTROPY_SEED", "pickups", 1);
  harness.init();
  harness.frame(2);
  GameState& game = mutable_game_state();
  player_setup(game.players[0], 0, 0, 0);
  game.players[0].in_play = 1;
  game.players[0].ship.alive = 1;
  drops_clear(game.drops);
  return game;
}

TEST(Pickups, PickupShowsItsBannerThroughTheGame) {
  szorbix_test::GameHarness harness;
  GameState& game = game_with_player(harness);
  PlayerRecord& r = game.players[0];
  r.purse.multiplier = 0;
  // Type 5 with value 2 sets the multiplier to 2 and launches banner name 8 in player one's colour
  // set.
  EXPECT_EQ(take_pickup(game, 0, 5, 2, false), 0);
  EXPECT_EQ(r.purse.multiplier, 2);
  EXPECT_EQ(game.pickup_banner.name, 8);
  EXPECT_TRUE(game.pickup_banner.flying);
  EXPECT_EQ(game.pickup_banner.colour_set, 2u);  // player one's colour
  EXPECT_STREQ(pickup_name(game.pickup_banner), "   MULTIPLY BY TWO  ");
  EXPECT_TRUE(banner_busy(game.pickup_banner));
  banner_step(game.pickup_banner, game.random);
  EXPECT_TRUE(banner_busy(game.pickup_banner));  // it flew this tick
  // The 2000-step cap stops the loop if the flight never ends. After landing, the name is -1 but
  // the banner stays busy for one more step.
  for (int t = 0; t < 2000 && game.pickup_banner.flying; ++t) banner_step(game.pickup_banner, game.random);
  EXPECT_FALSE(game.pickup_banner.flying);  // the flight ends and frees the name
  EXPECT_EQ(game.pickup_banner.name, -1);
  EXPECT_TRUE(banner_busy(game.pickup_banner));
  banner_step(game.pickup_banner, game.random);
  EXPECT_FALSE(banner_busy(game.pickup_banner));

  // A weapon part that completes nothing is the sucker.
  set_parts_mode(r.loadout, 0);
  // Clearing bits 0xE00 includes the 1024 part, so taking it completes nothing. The banner then
  // shows name 7, letter_hint stays 0 and drops weight 28 ends at 27.
  r.loadout.weapon_bits = uint16_t(r.loadout.weapon_bits & ~0xE00);
  r.purse.multiplier = 5;
  EXPECT_EQ(take_pickup(game, 0, 6, 1024, false), 0);
  EXPECT_EQ(game.pickup_banner.name, 7);
  EXPECT_STREQ(pickup_name(game.pickup_banner), "     S U C K E R    ");
  EXPECT_EQ(r.purse.letter_hint, 0);
  EXPECT_EQ(game.drops.weights[28], 15 + 12);
  harness.shutdown();
  unsetenv("QUARN_ENTROPY_SEED");
}

TEST(Pickups, CaughtCoinPaysThePurse) {
  szorbix_test::GameHarness harness;
  GameState& game = game_with_player(harness);
  // Collision mode is global, so it is reset to 0 before shutdown. The coin and gem start 8 rows
  // above the ship, and one drops_fall step brings them in.
  set_collision_mode(1);
  PlayerRecord& r = game.players[0];
  r.purse.credits = 0;
  r.purse.multiplier = 0;
  const int32_t x = ship_screen_x(r.ship), y = ship_y() - 8;
  ASSERT_TRUE(spawn_coin(game.drops, game.random, 0, 0, x - 4, y));
  ASSERT_EQ(spawn_gem(game.drops, game.random, 0, x - 8, y), 1);
  drops_fall(game.drops, 0);
  const int32_t credits = coin_credits(game.drops.items[0].variant);
  const int32_t score = r.score;
  // Both items are caught: credits equal the coin variant's value, the score gains 1000 and no
  // drop remains active.
  EXPECT_EQ(catch_drops(game, 0, false), 0);
  EXPECT_EQ(int32_t(r.purse.credits), credits);
  EXPECT_EQ(r.score, score + 1000);
  EXPECT_FALSE(drops_any_active(game.drops));
  set_collision_mode(0);
  harness.shutdown();
  unsetenv("QUARN_ENTROPY_SEED");
}

}  // namespace
}  // namespace szorbix
