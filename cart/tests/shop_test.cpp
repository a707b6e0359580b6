/*
 * Tests the shop in two ways: directly, by driving a ShopState with shop_open and then repeated
 * shop_step calls against one PlayerRecord, a HashRandomState and a SecretChooser, and through the
 * whole game, where game_tick moves from the first warp into PHASE_SHOP. shop_step returns true
 * while the visit goes on and false when it ends, and input is ignored until shop_ready holds, so
 * the fixture steps idle ticks before each action. Purchases are checked through credits, the
 * loadout and the shop's bought, pause and input_delay values. The secret item hands control to
 * the chooser until a page closes. A last test plays a visit twice from one seed and expects the
 * same game.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "blitter_text.h"
#include "entry_internal.h"
#include "fake_formation.h"
#include "game_harness.h"
#include "game_state.h"
#include "phases.h"
#include "player_input.h"
#include "players.h"
#include "shop.h"
#include "weapons.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

// Each test starts from a fresh player and a fresh shop; open() then sets the edition, the armour
// rule and the credits before shop_open, so a test can reopen with other settings.
class Shop : public testing::Test {
 protected:
  void SetUp() override {
    // A fixed entropy seed for the harness; TearDown removes it so it does not carry over into
    // other tests.
    setenv("QUARN_ENTROPY_SEED", "31337", 1);
    harness_.init_quietly();
    player_setup(player_, 0, kOnePlayer, 0);
    shop_init(shop_);
  }
  void TearDown() override { unsetenv("QUARN_ENTROPY_SEED"); }

  void open(uint32_t credits, bool extended = false, bool no_armour = false) {
    set_extended(shop_, extended);
    set_no_armour(shop_, no_armour);
    player_.purse.credits = credits;
    shop_open(shop_, random_);
  }
  // Returns shop_step's result: true while the visit goes on. The chooser is the fixture's own, so
  // chooser tests read it directly.
  bool step(const ShopInput& in = {}) { return shop_step(shop_, in, player_, random_, chooser_, nullptr); }
  // Idle ticks until the next step reads input.
  void settle() {
    // At most 200 idle steps, each of which must keep the visit open; the check after the loop
    // fails if the shop never became ready.
    for (int i = 0; i < 200 && !shop_ready(shop_); ++i) ASSERT_TRUE(step());
    ASSERT_TRUE(shop_ready(shop_));
  }
  // Settling first matters, because input given on a tick that is not ready is ignored, as the
  // opening test shows.
  bool act(const ShopInput& in) {
    settle();
    return step(in);
  }
  void move_to(int32_t entry) {
    while (shop_.cursor != entry) ASSERT_TRUE(act(ShopInput{0, shop_.cursor > entry ? -1 : 1, 0, 0, 0}));
  }

  GameHarness harness_;
  PlayerRecord player_{};
  ShopState shop_{};
  SecretChooser chooser_{};
  HashRandomState random_{1234, 6132};
  // Fields as the tests use them: horizontal, vertical, fire held, leave, fire pressed.
  static constexpr ShopInput kFire{0, 0, 1, 0, 1};  // pressed, and so held
};

TEST_F(Shop, ListsOfBothEditions) {
  // A fresh shop starts on the exit line, which comes right after the classic list's items 0 to
  // 15.
  EXPECT_EQ(shop_.cursor, 16);
  EXPECT_EQ(shop_exit_index(shop_), 16);
  EXPECT_STREQ(shop_item(shop_, 0)->name, "WAR.I. PLASMA");
  EXPECT_STREQ(shop_item(shop_, 13)->name, "DOUBLE SHOOT");
  EXPECT_EQ(shop_item(shop_, 15)->price, 50u);
  EXPECT_EQ(shop_item(shop_, 16), nullptr);
  EXPECT_EQ(shop_item(shop_, -1), nullptr);
  // The enhanced edition adds one item, so DOUBLE SHOOT moves from 13 to 14, EXTRA SPEED from 15
  // to 16, and the exit line from 16 to 17.
  set_extended(shop_, true);
  EXPECT_EQ(shop_exit_index(shop_), 17);
  EXPECT_STREQ(shop_item(shop_, 12)->name, "LESS SPEED");
  EXPECT_STREQ(shop_item(shop_, 13)->name, "EXTRA DAMAGE");
  EXPECT_EQ(shop_item(shop_, 13)->price, 125u);
  EXPECT_STREQ(shop_item(shop_, 14)->name, "DOUBLE SHOOT");
  EXPECT_STREQ(shop_item(shop_, 16)->name, "EXTRA SPEED");
  EXPECT_EQ(shop_item(shop_, 17), nullptr);
  Purse purse{};
  purse.credits = 49;
  // The threshold is 50 credits: 49 fails and 50 passes.
  EXPECT_FALSE(shop_affordable(purse));
  purse.credits = 50;
  EXPECT_TRUE(shop_affordable(purse));
}

TEST_F(Shop, OpeningWaitsThenTheCursorWrapsOverTheExitLine) {
  open(500);
  EXPECT_EQ(shop_.cursor, 16);
  EXPECT_EQ(shop_.opening, 1);
  // The opening wait begins at 50 ticks, and a down press during it does not move the cursor.
  EXPECT_EQ(shop_.pause, 50);
  int idle = 0;
  while (!shop_ready(shop_)) {
    ASSERT_TRUE(step(ShopInput{0, 1, 0, 0, 0}));  // input during the opening wait is ignored
    ++idle;
  }
  // Readiness comes only after the whole 50-tick pause and more than eight further ticks.
  EXPECT_GT(idle, 50 + 8);
  EXPECT_EQ(shop_.cursor, 16);
  ASSERT_TRUE(step(ShopInput{0, 1, 0, 0, 0}));
  // The list wraps both ways: down from the exit line reaches item 0, and up from item 0 reaches
  // the exit line at 16.
  EXPECT_EQ(shop_.cursor, 0);  // down from the exit line
  ASSERT_TRUE(act(ShopInput{0, -1, 0, 0, 0}));
  EXPECT_EQ(shop_.cursor, 16);  // up from the first item
  ASSERT_TRUE(act(ShopInput{0, -1, 0, 0, 0}));
  EXPECT_EQ(shop_.cursor, 15);
}

TEST_F(Shop, ExactlyFiftyBuysExtraSpeedAndTheVisitEnds) {
  open(50);
  const int32_t speed = player_.loadout.speed;
  move_to(15);
  ASSERT_TRUE(act(kFire));
  EXPECT_EQ(player_.purse.credits, 0u);
  EXPECT_EQ(player_.loadout.speed, speed + 1);
  EXPECT_EQ(shop_.bought, 1);
  // After a purchase the shop pauses for 8 ticks before it reads input again.
  EXPECT_EQ(shop_.pause, 8);
  settle();
  // With 0 credits left the visit ends on its own once the pause is over.
  EXPECT_FALSE(step());  // fewer than 50 credits left
}

TEST_F(Shop, PurchasesAndRefusals) {
  struct Case {
    const char* what;
    bool extended;
    bool no_armour;
    uint32_t credits;
    int32_t entry;
    bool paid;
  };
  // The slowest-speed case pays although nothing improves. The auto fire case is refused because
  // every case fits auto fire before opening.
  const Case cases[] = {
      {"too few credits for the plasma", false, false, 2999, 0, false},
      {"the plasma", false, false, 3000, 0, true},
      {"armour removed by the house", false, true, 5000, 6, false},
      {"armour", false, false, 5000, 6, true},
      {"less speed at the slowest, classic: paid for nothing", false, false, 500, 12, true},
      {"auto fire already fitted, enhanced: out of stock", true, false, 500, 10, false},
      {"extra damage, enhanced", true, false, 500, 13, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    player_setup(player_, 0, kOnePlayer, 0);
    set_autofire(player_.loadout);
    open(c.credits, c.extended, c.no_armour);
    move_to(c.entry);
    const Loadout before = player_.loadout;
    const ShopItem item = *shop_item(shop_, c.entry);
    ASSERT_TRUE(act(kFire));
    EXPECT_EQ(player_.purse.credits, c.paid ? c.credits - item.price : c.credits);
    EXPECT_EQ(shop_.bought, c.paid ? 1 : 0);
    if (!c.paid) {
      // A refusal charges nothing, leaves the loadout byte for byte unchanged and delays input by
      // 8 ticks.
      EXPECT_EQ(shop_.input_delay, 8);
      EXPECT_EQ(std::memcmp(&before, &player_.loadout, sizeof before), 0);
    }
  }
}

TEST_F(Shop, WeaponItemsSetTheirWeaponAndPower) {
  open(9000);
  move_to(0);
  ASSERT_TRUE(act(kFire));
  EXPECT_TRUE(has_weapon(player_.loadout, 256));
  EXPECT_EQ(player_.loadout.power, 4);
  move_to(13);
  ASSERT_TRUE(act(kFire));
  EXPECT_TRUE(has_weapon(player_.loadout, 2));
  EXPECT_EQ(player_.loadout.power, 2);
  // 9000 - 3000 (plasma) - 100 (DOUBLE SHOOT) = 5900. Power drops from 4 to 2, so the second
  // weapon sets power rather than adding to it.
  EXPECT_EQ(player_.purse.credits, 9000u - 3000u - 100u);
}

TEST_F(Shop, LeavingByTheLeaveFlagOrTheExitLine) {
  open(500);
  settle();
  // The leave field ends the visit at once, without the cursor going to the exit line.
  EXPECT_FALSE(step(ShopInput{0, 0, 0, 1, 0}));
  open(500);
  EXPECT_EQ(shop_.cursor, shop_exit_index(shop_));
  settle();
  // FIRE on the exit line ends the visit and spends nothing.
  EXPECT_FALSE(step(kFire));
  EXPECT_EQ(player_.purse.credits, 500u);
}

TEST_F(Shop, TheGameSecretOpensTheChooserOfHintPages) {
  open(1500);
  move_to(3);
  ASSERT_TRUE(act(kFire));
  EXPECT_EQ(player_.purse.credits, 500u);
  EXPECT_EQ(chooser_.state, 1);
  // Item 3 costs 1000 here (1500 down to 500) and opens the chooser at state 1 instead of ending
  // as a plain purchase.
  EXPECT_EQ(shop_.bought, 0);  // counted when the chooser closes
  // Left from the first page wraps to the last; then right twice.
  auto chooser_act = [&](const ShopInput& in) {
    // Waits out the chooser's delay, for at most 100 steps, so that the given input is the one it
    // reads.
    for (int i = 0; i < 100 && chooser_.delay > 0; ++i) ASSERT_TRUE(step());
    ASSERT_TRUE(step(in));
  };
  chooser_act(ShopInput{-1, 0, 0, 0, 0});
  EXPECT_EQ(chooser_.choice, kSecretPages - 1);
  chooser_act(ShopInput{1, 0, 0, 0, 0});
  chooser_act(ShopInput{1, 0, 0, 0, 0});
  EXPECT_EQ(chooser_.choice, 1);
  chooser_act(kFire);
  EXPECT_EQ(chooser_.state, 2);
  // State 2 shows the chosen page for 3000 ticks.
  EXPECT_EQ(chooser_.display_time, 3000);
  shop_draw(shop_, player_.purse, chooser_, 1);  // the page draws in place of the shop
  // The FIRE that chose the page, held on past its delay, leaves it open; a new press closes it.
  chooser_act(ShopInput{0, 0, 1, 0, 0});
  // Holding FIRE without a new press keeps the page open for 100 more steps.
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(step(ShopInput{0, 0, 1, 0, 0}));
  EXPECT_EQ(chooser_.state, 2);
  chooser_act(kFire);
  EXPECT_EQ(chooser_.state, 0);
  EXPECT_EQ(shop_.bought, 1);
  EXPECT_EQ(shop_.pause, 8);
  // A page also closes by itself when its display time runs out.
  chooser_ = SecretChooser{20, 2, 0, 3};
  EXPECT_FALSE(secret_chooser_step(chooser_, {}, kSecretPages));
  EXPECT_FALSE(secret_chooser_step(chooser_, {}, kSecretPages));
  EXPECT_TRUE(secret_chooser_step(chooser_, {}, kSecretPages));
  EXPECT_EQ(chooser_.state, 0);
}

TEST_F(Shop, ARankMarkerIsReportedForOneTick) {
  open(5000);
  move_to(9);
  const int32_t marks = player_.purse.rank_marks;
  ASSERT_TRUE(act(kFire));
  EXPECT_EQ(player_.purse.credits, 4700u);
  // Item 9 costs 300 (5000 down to 4700). On the buying tick, either rank_marks has changed or
  // rank_done is 1; the next step clears rank_done.
  EXPECT_TRUE(player_.purse.rank_marks != marks || shop_.rank_done == 1);
  ASSERT_TRUE(step());
  EXPECT_EQ(shop_.rank_done, 0);
}

// Through the dispatcher: a game's first warp lands in the shop for a player with credits.
class ShopInGame : public szorbix_test::GameTest {
 protected:
  ShopInGame() : GameTest("777", 7, 3) {}
  // Checks done before each tick, so nothing is ticked if it already holds, and reports whether
  // done held when the loop stopped.
  bool run_until(const std::function<bool()>& done, int limit, const InputFrame& in = InputFrame{}) {
    for (int i = 0; i < limit && !done(); ++i) tick(in);
    return done();
  }
};

TEST_F(ShopInGame, WithoutCreditsTheWarpGoesStraightToTheBoard) {
  game_start(game());
  // The limit gives the warp its full length plus one tick; with no credits the shop is skipped.
  ASSERT_TRUE(run_until([] { return !warp_active(game().warp); }, kWarpTicks + 1));
  EXPECT_EQ(game().phase, PHASE_GET_READY);
}

TEST_F(ShopInGame, AfterTheWarpThePlayerShopsThenTheBoardBegins) {
  game_start(game());
  game().players[0].purse.credits = 300;
  ASSERT_TRUE(run_until([] { return !warp_active(game().warp); }, kWarpTicks + 1));
  ASSERT_EQ(game().phase, PHASE_SHOP);
  EXPECT_EQ(game().shop.opening, 1);
  // Wait for the shop to take input, step up to "EXTRA SPEED" and buy it.
  ASSERT_TRUE(run_until([] { return shop_ready(game().shop); }, 500));
  InputFrame up{};
  up.p1_dy = -1;
  tick(up);
  // EXTRA SPEED is the last item in both editions, so one step up from the exit line reaches it
  // without knowing the edition.
  const int32_t entry = shop_exit_index(game().shop) - 1;
  EXPECT_EQ(game().shop.cursor, entry);
  EXPECT_STREQ(shop_item(game().shop, entry)->name, "EXTRA SPEED");
  ASSERT_TRUE(run_until([] { return shop_ready(game().shop); }, 500));
  InputFrame fire{};
  fire.p1_fire_held = 1;
  tick(fire);
  // 300 - 50 = 250: EXTRA SPEED costs 50.
  EXPECT_EQ(game().players[0].purse.credits, 250u);
  // QUIT leaves the shop (it does not end the game there), and the board begins after the fade.
  ASSERT_TRUE(run_until([] { return shop_ready(game().shop); }, 500));
  InputFrame quit{};
  quit.quit_pressed = 1;
  tick(quit);
  // QUIT inside the shop closes only the shop; the top mode stays MODE_GAME and no purchase is
  // undone.
  EXPECT_EQ(game().top_mode, MODE_GAME);
  ASSERT_TRUE(run_until([] { return game().phase == PHASE_GET_READY; }, 500));
  EXPECT_EQ(game().players[0].purse.credits, 250u);
}

// The same seed and the same input give the same visit, byte for byte.
TEST(ShopRuns, AVisitIsDeterministic) {
  szorbix_test::expect_same_game_twice("4242", 3, [](GameState& game) {
    game.players_mode = kOnePlayer;
    game_start(game);
    game.players[0].purse.credits = 4000;
    bool shopped = false;
    for (int i = 0; i < 900; ++i) {
      InputFrame in{};
      in.p1_fire_held = i % 30 == 29;
      // FIRE every 30th tick; up in every other block of 30 ticks, never on a tick with FIRE, so
      // the cursor walks and buys along the way.
      in.p1_dy = (i / 30) % 2 == 0 && !in.p1_fire_held ? -1 : 0;
      game_tick(game, in);
      shopped = shopped || game.phase == PHASE_SHOP;
    }
    EXPECT_TRUE(shopped);
    EXPECT_LT(game.players[0].purse.credits, 4000u);  // something was bought
  });
}

}  // namespace
}  // namespace szorbix
