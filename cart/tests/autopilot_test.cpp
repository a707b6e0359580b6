#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "autopilot.h"
#include "entry_internal.h"
#include "game_harness.h"
#include "game_state.h"
#include "phases.h"
#include "prefs.h"
#include "qvn.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

constexpr uint8_t kCtrl = 134;

// A game driven through the entry points, on a workstation where Ctrl+I toggles the autopilot.
class AutopilotGame : public testing::Test {
 protected:
  void SetUp() override {
    setenv("QUARN_ENTROPY_SEED", "4242", 1);
    harness.console().system().workstation = 1;
    out = harness.init_quietly();
    szorbix_test::game_on_title();
  }
  void TearDown() override { unsetenv("QUARN_ENTROPY_SEED"); }
  static GameState& game() { return mutable_game_state(); }
  std::string toggle() {
    testing::internal::CaptureStdout();
    harness.press_key(kCtrl);
    harness.press_key('I');
    harness.update();
    harness.release_key('I');
    harness.release_key(kCtrl);
    harness.update();
    return testing::internal::GetCapturedStdout();
  }
  // A two-at-once game in `phase`, player two current with his ship up at a screen x.
  static PlayerRecord& player_two_up(int32_t phase, float screen_x) {
    game().players_mode = kTwoAtOnce;
    game_start(game());
    game().phase = phase;
    game().current_player = 1;
    PlayerRecord& two = game().players[1];
    two.in_play = 1;
    two.ship.alive = 1;
    two.ship.x = screen_x + 120.0f;
    two.loadout.speed = 3;
    return two;
  }
  // Switched on directly, apart from the toggle keys.
  static AutopilotState pilot_on() {
    AutopilotState pilot{};
    autopilot_reset(&pilot);
    pilot.active = 1;
    return pilot;
  }
  GameHarness harness;
  std::string out;
};

TEST_F(AutopilotGame, FliesPlayerTwoInATwoAtOnceGameAndFires) {
  EXPECT_NE(out.find("[szorbix] Ctrl+I toggles PLAYER 2 AUTOPILOT (workstation: always).\n"), std::string::npos);
  game().players_mode = kTwoAtOnce;
  game_start(game());
  EXPECT_EQ(toggle(), "[szorbix] PLAYER 2 AUTOPILOT ON.\n");
  float lowest = 1e9f, highest = -1e9f;
  const float p1_start = game().players[0].ship.x;
  for (int i = 0; i < 6000 && game().top_mode == MODE_GAME; ++i) {
    harness.frame(2);
    const PlayerRecord& two = game().players[1];
    if (game().phase == PHASE_PLAYING && two.ship.alive) {
      lowest = std::min(lowest, two.ship.x);
      highest = std::max(highest, two.ship.x);
    }
  }
  const PlayerRecord& one = game().players[0];
  const PlayerRecord& two = game().players[1];
  EXPECT_GT(highest - lowest, 16.0f);  // player two's ship went places
  EXPECT_GT(two.purse.shots_fired, 0u);
  // Nobody touched player one's controls.
  EXPECT_EQ(one.purse.shots_fired, 0u);
  EXPECT_EQ(one.ship.x, p1_start);
  EXPECT_EQ(toggle(), "[szorbix] PLAYER 2 AUTOPILOT OFF.\n");
}

TEST_F(AutopilotGame, TurnTakingActsOnlyForPlayerTwoOnPlayerOnesControls) {
  game().players_mode = kTwoTakingTurns;
  game_start(game());
  toggle();
  game().phase = PHASE_CONTINUE;  // a screen where it only fires every second tick
  AutopilotState pilot = pilot_on();
  game().current_player = 0;
  for (int i = 0; i < 4; ++i) {
    InputFrame frame{};
    autopilot_tick(&pilot, &game(), &frame);
    EXPECT_EQ(frame.p1_fire_held + frame.p2_fire_held, 0);
  }
  game().current_player = 1;
  int fired = 0;
  for (int i = 0; i < 4; ++i) {
    InputFrame frame{};
    autopilot_tick(&pilot, &game(), &frame);
    EXPECT_EQ(frame.p2_fire_held, 0);
    fired += frame.p1_fire_held;
  }
  EXPECT_EQ(fired, 2);
  // Paused, or one player: nothing.
  game().paused = 1;
  InputFrame frame{};
  for (int i = 0; i < 2; ++i) autopilot_tick(&pilot, &game(), &frame);
  EXPECT_EQ(frame.p1_fire_held, 0);
}

TEST_F(AutopilotGame, AShopWithOnlyTheExitAffordableIsLeft) {
  player_two_up(PHASE_SHOP, 160.0f);
  game().players[1].purse.credits = 0;
  ShopState& shop = game().shop;
  shop.opening = 0;
  shop.pace = 0;
  shop.pause = 0;
  shop.input_delay = 0;
  shop.cursor = 2;
  const int32_t exit = shop_exit_index(shop);
  ASSERT_GT(exit, 4);
  AutopilotState pilot = pilot_on();
  InputFrame frame{};
  autopilot_tick(&pilot, &game(), &frame);
  EXPECT_EQ(frame.p2_dy, -1);  // up from entry 2 wraps to the exit soonest
  EXPECT_EQ(frame.p2_fire_held, 0);
  EXPECT_EQ(frame.p1_dy, -1);  // player one's half follows in the shop
  shop.cursor = exit;
  frame = InputFrame{};
  autopilot_tick(&pilot, &game(), &frame);
  EXPECT_EQ(frame.p2_dy, 0);
  EXPECT_EQ(frame.p2_fire_held, 1);
}

TEST_F(AutopilotGame, TheMemoryStationTurnsARememberedPair) {
  player_two_up(PHASE_MEMORY_STATION, 160.0f);
  MemoryStation& station = game().memory_station;
  for (int i = 0; i < kStationCards; ++i) station.cards[i] = MemoryCard{uint8_t(i % 12), 0, 0, 0, 0, 0};
  station.cards[0].face = 20;
  station.cards[7].face = 20;
  station.state = kStationPlaying;
  station.cursor = 12;
  AutopilotState pilot = pilot_on();
  InputFrame frame{};
  // Both cards of face 20 are seen face up, then turned back down.
  station.cards[0].face_up = 1;
  station.cards[7].face_up = 1;
  autopilot_tick(&pilot, &game(), &frame);
  station.cards[0].face_up = 0;
  station.cards[7].face_up = 0;
  frame = InputFrame{};
  autopilot_tick(&pilot, &game(), &frame);
  // From the centre the nearer of the pair is one row up.
  EXPECT_EQ(frame.p2_dx, 0);
  EXPECT_EQ(frame.p2_dy, -1);
  EXPECT_EQ(frame.p2_fire_held, 0);
  EXPECT_EQ(frame.p1_dy, -1);  // player one's half follows
  station.cursor = 7;
  frame = InputFrame{};
  autopilot_tick(&pilot, &game(), &frame);
  EXPECT_EQ(frame.p2_fire_held, 1);
  // With that card open, its partner is next.
  station.cards[7].face_up = 1;
  frame = InputFrame{};
  autopilot_tick(&pilot, &game(), &frame);
  EXPECT_EQ(frame.p2_dx, -1);  // to cell 0: two columns left, horizontal first
  // A turning card holds everything.
  station.cards[3].turning = 1;
  frame = InputFrame{};
  autopilot_tick(&pilot, &game(), &frame);
  EXPECT_EQ(frame.p2_dx, 0);
  EXPECT_EQ(frame.p2_fire_held, 0);
}

TEST_F(AutopilotGame, TheMeteorStormDodgesRocksAndChasesCoinMeteors) {
  player_two_up(PHASE_METEOR_STORM, 160.0f);
  MeteorStorm& storm = game().meteor_storm;
  storm.running = 1;
  storm.fall_speed = 0;
  storm.boost = 0;
  AutopilotState pilot = pilot_on();
  // A rock about to land on the ship's left half: only a step right clears it.
  Meteor& rock = storm.meteors[0];
  rock = Meteor{};
  rock.active = 1;
  rock.meteor_kind = 0;
  rock.x = (160 - 8 - meteor_look(0).width + 4) << 16;
  rock.y = (ship_y() + 50 - meteor_look(0).height + 2) << 16;
  rock.vy = 4 << 16;
  InputFrame frame{};
  autopilot_tick(&pilot, &game(), &frame);
  EXPECT_EQ(frame.p2_dx, 1);
  // No rock; a coin meteor far up on the left draws the ship there.
  rock.active = 0;
  Meteor& coin = storm.meteors[1];
  coin = Meteor{};
  coin.active = 1;
  coin.meteor_kind = 4;
  coin.look = 15;
  coin.x = 60 << 16;
  coin.y = 60 << 16;
  coin.vy = 1 << 16;
  frame = InputFrame{};
  autopilot_tick(&pilot, &game(), &frame);
  EXPECT_EQ(frame.p2_dx, -1);
}

TEST_F(AutopilotGame, TheGuardianAboveIsATargetToFlyUnderAndShoot) {
  PlayerRecord& two = player_two_up(PHASE_PLAYING, 60.0f);
  formation_empty(game().formation);
  Guardian& guardian = game().guardian;
  guardian.alive = 1;
  guardian.x = 150;
  guardian.y = 40;
  AutopilotState pilot = pilot_on();
  InputFrame frame{};
  autopilot_tick(&pilot, &game(), &frame);
  EXPECT_EQ(frame.p2_dx, 1);
  EXPECT_EQ(frame.p2_fire_held, 0);  // not under it yet
  two.ship.x = 200.0f + 120.0f;
  int fired = 0;
  for (int i = 0; i < 2; ++i) {
    frame = InputFrame{};
    autopilot_tick(&pilot, &game(), &frame);
    fired += frame.p2_fire_held;
  }
  EXPECT_EQ(fired, 1);  // every second tick while under it
  // Under the edge of its box, where its art leaves gaps, the ship moves in towards its middle.
  guardian.x = 100;
  two.ship.x = 110.0f + 120.0f;
  pilot = pilot_on();
  frame = InputFrame{};
  autopilot_tick(&pilot, &game(), &frame);
  EXPECT_EQ(frame.p2_dx, 1);
  guardian.alive = 0;
  frame = InputFrame{};
  autopilot_tick(&pilot, &game(), &frame);
  autopilot_tick(&pilot, &game(), &frame);
  EXPECT_EQ(frame.p2_fire_held, 0);
}

// A big squad member wandering above the top of the field is out of the shots' reach: the ship must not
// park under it. Back on the field it is a target again.
TEST_F(AutopilotGame, ASquadMemberAboveTheFieldIsNoTarget) {
  PlayerRecord& two = player_two_up(PHASE_PLAYING, 150.0f);
  formation_empty(game().formation);
  SquadMember& big = game().squad.members[3];
  big = SquadMember{};
  big.live = 1;
  big.kind = SQUAD_BIG;
  big.x = 30;
  big.y = -200;
  AutopilotState pilot = pilot_on();
  int fired = 0, left = 0;
  for (int i = 0; i < 2; ++i) {
    InputFrame frame{};
    autopilot_tick(&pilot, &game(), &frame);
    fired += frame.p2_fire_held;
    left += frame.p2_dx < 0;
  }
  EXPECT_EQ(fired, 0);
  EXPECT_EQ(left, 0);
  big.y = 60;
  InputFrame frame{};
  autopilot_tick(&pilot, &game(), &frame);
  EXPECT_EQ(frame.p2_dx, -1);  // off towards it
  two.ship.x = 46.0f + 120.0f;
  fired = 0;
  for (int i = 0; i < 2; ++i) {
    frame = InputFrame{};
    autopilot_tick(&pilot, &game(), &frame);
    fired += frame.p2_fire_held;
  }
  EXPECT_EQ(fired, 1);
}

}  // namespace
}  // namespace szorbix
