/*
 * Tests the stage table's lookups with worked values, then runs games tick by tick through the
 * phase dispatcher. PhaseMachine plays against a fake formation of three aliens whose alive bits,
 * build count and hazard flags the tests read and set; a hazard flag kills a ship without any
 * aimed play. Input is scripted per tick as InputFrames, and the tests wait on phases with a tick
 * limit so a stuck machine fails instead of hanging. The last two tests run full games: one twice
 * with the same seed and input to compare the results, the other with the game's own enemy kinds
 * drawing into alternating framebuffers.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "actors.h"
#include "entry_internal.h"
#include "fake_formation.h"
#include "game_harness.h"
#include "game_state.h"
#include "phases.h"
#include "player_input.h"
#include "qvn.h"
#include "stage_table.h"

namespace szorbix {
namespace {

using szorbix_test::fake;
using szorbix_test::GameHarness;

// Ring option 0 and 9 both give 75 stages, option 1 gives 25; wrap_stage maps stage 0, and any
// stage when the ring length is 0, to stage 1.
TEST(StageTable, RingWrapAndPromotions) {
  EXPECT_EQ(stage_ring_length(0), 75);
  EXPECT_EQ(stage_ring_length(1), 25);
  EXPECT_EQ(stage_ring_length(9), 75);
  EXPECT_EQ(wrap_stage(0, 25), 1);
  EXPECT_EQ(wrap_stage(1, 25), 1);
  EXPECT_EQ(wrap_stage(25, 25), 25);
  EXPECT_EQ(wrap_stage(26, 25), 1);
  EXPECT_EQ(wrap_stage(7, 0), 1);
  // With a ring of 25 and third argument 0, promotions fall at 51, 76 and 101, one ring apart;
  // with third argument 1, stage 26 is already due.
  std::vector<int32_t> due;
  for (int32_t c = 0; c <= 110; ++c) {
    if (promotion_due(c, 25, 0)) due.push_back(c);
  }
  EXPECT_EQ(due, (std::vector<int32_t>{51, 76, 101}));
  EXPECT_TRUE(promotion_due(26, 25, 1));
  EXPECT_FALSE(promotion_due(26 + 100 * 25, 25, 1));  // at most 100 promotions
}

TEST(StageTable, RowsBoardTypesAndSpecials) {
  const uint8_t counts[] = {19, 22, 13, 30};
  for (int s = 1; s <= 4; ++s) EXPECT_EQ(stage_row(s)->count, counts[s - 1]);
  // The ordered list of counts puts the largest board, 60 aliens, at stage 74.
  EXPECT_EQ(stage_row(74)->count, 60);
  // Stage 0 and stage 76 lie outside the table and give no row.
  EXPECT_EQ(stage_row(0), nullptr);
  EXPECT_EQ(stage_row(76), nullptr);
  int bonus = 0, kamikaze = 0, guardian = 0;
  // Every placement of every stage must have a row above 0, so no alien is left unplaced.
  for (int s = 1; s <= kStageCount; ++s) {
    const StageRow* r = stage_row(s);
    bonus += r->board_type == kBoardBonusWave;
    kamikaze += r->board_type == kBoardKamikaze;
    guardian += r->board_type == kBoardGuardian;
    int placed = 0;
    for (int i = 0; i < r->count; ++i) placed += r->placements[i].row > 0;
    EXPECT_EQ(placed, r->count) << "stage " << s;
  }
  EXPECT_EQ(bonus, 9);
  EXPECT_EQ(kamikaze, 9);
  EXPECT_EQ(guardian, 3);
  EXPECT_EQ(stage_row(50)->beast_hit_points, 300);
  EXPECT_EQ(stage_row(50)->fire_value, 75);
  EXPECT_EQ(stage_row(8)->fire_value, 0);
  EXPECT_EQ(stage_row(1)->intro_message, 1);
  EXPECT_EQ(arena_row().beasts, 8);
  // The board after the next special one: 4 is kamikaze, so from 1 it is 5; 75 wraps to 1.
  EXPECT_EQ(stage_after_next_special(1, 75), 5);
  EXPECT_EQ(stage_after_next_special(75, 75), 1);
  EXPECT_EQ(stage_after_next_special(9, 25), 13);
}

TEST(StageTable, PointsUnderTheMultiplier) {
  // Index 35 scores nothing under any of the three multipliers tried.
  EXPECT_EQ(points_for(0, 0), 10u);
  EXPECT_EQ(points_for(10, 2), 1000u);
  EXPECT_EQ(points_for(34, 5), 2500000u);
  EXPECT_EQ(points_for(21, 0), 25000u);
  EXPECT_EQ(points_for(21, 2), 60000u);
  EXPECT_EQ(points_for(22, 5), 200000u);
  EXPECT_EQ(points_for(29, 5), 100000u);
  for (int m : {0, 2, 5}) EXPECT_EQ(points_for(35, m), 0u);
}

// Whole games driven tick by tick through the dispatcher with scripted input.
class PhaseMachine : public szorbix_test::GameTest {
 protected:
  PhaseMachine() : GameTest("777", 7, 3) {}
  void SetUp() override {
    GameTest::SetUp();
    // Fills bytes 0 to 5 of rows 73 to 88 of the 128-byte-wide sheet mask with 0xFF for player
    // one's pixel tests.
    for (int32_t y = 73; y < 89; ++y) std::memset(qvn_vram_mask + y * 128, 0xFF, 6);
  }
  // Ticks until the phase is reached; false after `limit` ticks.
  bool run_until_phase(int32_t phase, int limit, const InputFrame& input = InputFrame{}) {
    // The phase is checked before each tick, so a phase already reached costs no tick; the check
    // after the loop covers the last tick.
    for (int i = 0; i < limit; ++i) {
      if (game().top_mode == MODE_GAME && game().phase == phase) return true;
      tick(input);
    }
    return game().phase == phase;
  }
};

TEST_F(PhaseMachine, AGameStartsWithAWarpAndReachesPlayAfterGetReady) {
  game_start(game());
  EXPECT_EQ(game().top_mode, MODE_GAME);
  EXPECT_EQ(game().phase, PHASE_WARP);
  EXPECT_EQ(game().flow.shared_continues, 2);
  ASSERT_TRUE(run_until_phase(PHASE_GET_READY, kWarpTicks + 1));
  // GET READY counts down 120 ticks while the intro lines fly, and the board is not yet built.
  EXPECT_EQ(game().countdown, 120);
  EXPECT_TRUE(intro_lines_flying(game()));
  EXPECT_EQ(fake().builds, 0);
  ASSERT_TRUE(run_until_phase(PHASE_PLAYING, 200 + kWarpTicks));
  // The board is built once GET READY ends, with all three fake aliens alive.
  EXPECT_EQ(fake().builds, 1);
  EXPECT_FALSE(intro_lines_flying(game()));
  EXPECT_EQ(fake().alive, 0b111u);
}

TEST_F(PhaseMachine, ShootingTheBoardClearAdvancesTheStage) {
  game_start(game());
  ASSERT_TRUE(run_until_phase(PHASE_PLAYING, 200 + kWarpTicks));
  PlayerRecord& p = game().players[0];
  // Walk under each alien in turn and fire until the board is clear.
  for (int i = 0; i < 3000 && game().phase == PHASE_PLAYING; ++i) {
    InputFrame in{};
    int32_t target = -1;
    // Aims at the lowest alive alien, 8 pixels right of its x, and alternates fire with release
    // once the ship is under it.
    for (int32_t s = 0; s < 3; ++s) {
      if (fake().alive & (1u << s)) {
        target = szorbix_test::alien_x(s) + 8;
        break;
      }
    }
    if (target >= 0) {
      const int32_t x = ship_screen_x(p.ship);
      in.p1_dx = x < target ? 1 : x > target ? -1 : 0;
      in.p1_fire_held = (x == target && i % 2 == 0) ? 1 : 0;
    }
    tick(in);
  }
  EXPECT_EQ(fake().alive, 0u);
  // Three aliens shot give 1500 points in all, and clearing them moves both stage and level to 2.
  EXPECT_EQ(p.score, 1500);
  ASSERT_TRUE(run_until_phase(PHASE_GET_READY, 400));
  EXPECT_EQ(game().stage, 2);
  EXPECT_EQ(p.level, 2);
}

TEST_F(PhaseMachine, LosingEveryShipEndsTheGameOnTheTitle) {
  game_start(game());
  ASSERT_TRUE(run_until_phase(PHASE_PLAYING, 200 + kWarpTicks));
  fake().hazard_on_ship = true;
  PlayerRecord& p = game().players[0];
  int deaths = 0;
  bool saw_continue = false;
  // Deaths are counted on the alive-to-dead edge, so a ship that stays dead over several ticks
  // counts once.
  for (int i = 0; i < 20000 && game().top_mode == MODE_GAME; ++i) {
    const bool alive = p.ship.alive;
    tick();
    if (alive && !p.ship.alive) ++deaths;
    if (game().top_mode == MODE_GAME && game().phase == PHASE_CONTINUE) saw_continue = true;
    // The shield after a respawn lets the ship live a while; drop it so the hazard finds it.
    p.ship.shield_ticks = 0;
  }
  EXPECT_EQ(deaths, 3);
  EXPECT_TRUE(saw_continue);  // two shared continues were left, nobody answered
  EXPECT_EQ(game().top_mode, MODE_TITLE);
  // Byte offset 18 of the preferences counts games played; this game adds exactly one.
  EXPECT_EQ(prefs_get_u32(game().prefs, 18), 1u);  // one more game played
  EXPECT_GT(prefs_get_u32(game().prefs, 22), 0u);
}

TEST_F(PhaseMachine, FireOnTheContinueScreenTakesASharedContinue) {
  game_start(game());
  ASSERT_TRUE(run_until_phase(PHASE_PLAYING, 200 + kWarpTicks));
  fake().hazard_on_ship = true;
  PlayerRecord& p = game().players[0];
  for (int i = 0; i < 3000 && game().phase != PHASE_CONTINUE; ++i) {
    tick();
    p.ship.shield_ticks = 0;
  }
  ASSERT_EQ(game().phase, PHASE_CONTINUE);
  fake().hazard_on_ship = false;
  InputFrame fire{};
  fire.p1_fire_held = 1;
  // FIRE held 79 ticks still shows the continue screen; the 80th tick takes the continue, leaving
  // 1 shared continue and 1 life.
  for (int i = 0; i < 79; ++i) tick(fire);
  EXPECT_EQ(game().phase, PHASE_CONTINUE);  // the start wait of 80 ticks
  tick(fire);
  EXPECT_EQ(game().phase, PHASE_PLAYING);
  EXPECT_EQ(game().flow.shared_continues, 1);
  EXPECT_EQ(p.purse.lives, 1);
  EXPECT_TRUE(player_ship_up(p));
}

TEST_F(PhaseMachine, TwoAtOnceBothLostTogetherGiveOneRankListEachPlayerOneFirst) {
  // The same opaque strip for the second player, 24 bytes further into each row.
  for (int32_t y = 73; y < 89; ++y) std::memset(qvn_vram_mask + y * 128 + 24, 0xFF, 6);
  game().players_mode = kTwoAtOnce;
  game_start(game());
  ASSERT_TRUE(run_until_phase(PHASE_PLAYING, 200 + kWarpTicks));
  // With one life each and both hazards on, one tick kills both ships together.
  for (PlayerRecord& p : game().players) p.purse.lives = 1;
  fake().hazard_on_ship = true;
  fake().hazard_on_second = true;
  tick();
  EXPECT_FALSE(game().players[0].ship.alive);
  EXPECT_FALSE(game().players[1].ship.alive);
  EXPECT_EQ(game().phase, PHASE_PLAYING);  // two at once the board plays on
  std::vector<int32_t> rank_lists;
  int32_t last = -1;
  for (int i = 0; i < 3000 && game().top_mode == MODE_GAME; ++i) {
    tick();
    // A player is recorded only when current_player changes on the rank list, so each gets one
    // entry, in order.
    if (game().top_mode == MODE_GAME && game().phase == PHASE_RANK_LIST && game().current_player != last) {
      last = game().current_player;
      rank_lists.push_back(last);
    }
  }
  EXPECT_EQ(rank_lists, (std::vector<int32_t>{0, 1}));
  EXPECT_EQ(game().top_mode, MODE_TITLE);
}

TEST_F(PhaseMachine, APromotionPaysAndPassesThroughTheInterlude) {
  game_start(game());
  ASSERT_TRUE(run_until_phase(PHASE_PLAYING, 200 + kWarpTicks));
  const int32_t width = qvn_screen_width;
  // Shots in flight when the board ends.
  InputFrame shoot{};
  shoot.p1_fire_held = 1;
  // Six ticks of held fire leave shots in flight when the stage is advanced.
  for (int i = 0; i < 6; ++i) tick(shoot);
  ASSERT_GT(game().players[0].loadout.live_shots, 0);
  // Option byte 3 set to 1 picks the ring of 25; level 50 advancing to 51 is a due promotion,
  // which wraps the stage to 1 and pays 1000000 points.
  game().option_bytes[3] = 1;  // level ring of 25
  game().difficulty = 0;
  game().players[0].difficulty = 0;
  game().players[0].level = 50;
  advance_stage(game());
  EXPECT_EQ(game().players[0].level, 51);
  EXPECT_EQ(game().stage, 1);
  EXPECT_EQ(game().players[0].score, 1000000);
  EXPECT_EQ(game().current_level, 1);
  EXPECT_EQ(game().phase, PHASE_INTERLUDE);
  EXPECT_EQ(game().fade_code, kFadeInterlude);
  // The picture waits for FIRE once it has settled.
  InputFrame fire{};
  // FIRE is reported pressed every tick, so the picture ends as soon as it accepts input.
  fire.p1_fire_pressed = 1;
  ASSERT_TRUE(run_until_phase(PHASE_GET_READY, 1400, fire));
  EXPECT_EQ(qvn_screen_width, width);
  EXPECT_EQ(game().interlude.open, 0);
  // The picture's end stopped them: the next board's first shots are not held back.
  for (const PlayerRecord& r : game().players) {
    EXPECT_EQ(r.loadout.live_shots, 0);
    EXPECT_TRUE(can_fire(r.loadout));
  }
}

TEST_F(PhaseMachine, QuitEndsTheGameButNotInTheShop) {
  game_start(game());
  ASSERT_TRUE(run_until_phase(PHASE_PLAYING, 200 + kWarpTicks));
  InputFrame quit{};
  quit.quit_pressed = 1;
  // In the shop the quit press is ignored; in play the same press returns to the title.
  game().phase = PHASE_SHOP;
  ingame_update(game(), quit);
  EXPECT_EQ(game().top_mode, MODE_GAME);
  game().phase = PHASE_PLAYING;
  ingame_update(game(), quit);
  EXPECT_EQ(game().top_mode, MODE_TITLE);
}

TEST_F(PhaseMachine, PauseParksThePlayersAndStopsTheBoard) {
  game_start(game());
  ASSERT_TRUE(run_until_phase(PHASE_PLAYING, 200 + kWarpTicks));
  InputFrame pause{};
  pause.pause_pressed = 1;
  tick(pause);
  EXPECT_EQ(game().paused, 1);
  EXPECT_EQ(game().players[0].in_play, 0);
  // The grid stamp staying the same over ten paused ticks shows the board did not advance.
  const uint16_t stamp = game().shot_log.grid_stamp;
  for (int i = 0; i < 10; ++i) tick();
  EXPECT_EQ(game().shot_log.grid_stamp, stamp);
  tick(pause);
  EXPECT_EQ(game().paused, 0);
  EXPECT_EQ(game().players[0].in_play, 1);
}

// The same seed and the same input give the same game, byte for byte.
TEST(PhaseMachineRuns, HeadlessPlayIsDeterministic) {
  // The lambda runs twice under seed "4242"; input moves left, still, right for 40 ticks each and
  // holds fire on 2 of every 5 ticks.
  szorbix_test::expect_same_game_twice("4242", 5, [](GameState& game) {
    game_start(game);
    for (int i = 0; i < 1500; ++i) {
      InputFrame in{};
      in.p1_dx = (i / 40) % 3 - 1;
      in.p1_fire_held = (i % 5) < 2;
      game_tick(game, in);
    }
  });
}

// With the game's own enemy kinds: a board is built at the end of GET READY, and firing at it scores.
TEST(PhaseMachineRuns, TheGamesOwnKindsPlayABoard) {
  // The seed is set before the harness starts and unset at the end, so later tests do not inherit
  // it.
  setenv("QUARN_ENTROPY_SEED", "99", 1);
  GameHarness harness;
  harness.init_quietly();
  GameState& game = szorbix_test::game_on_title();
  game.players_mode = kOnePlayer;
  // No graphics banks are loaded here: an all-opaque sheet mask makes every pixel test a box test.
  std::memset(qvn_vram_mask, 0xFF, 128 * 4096);
  game_start(game);
  int i = 0;
  for (; i < 400 + kWarpTicks && game.phase != PHASE_PLAYING; ++i) game_tick(game, InputFrame{});
  ASSERT_EQ(game.phase, PHASE_PLAYING);
  // A non-null alive mask shows the formation kind built the board at the end of GET READY.
  EXPECT_NE(actor_kind(kKindFormation).alive_mask, nullptr);
  bool busy = false;
  for (i = 0; i < 3000 && game.top_mode == MODE_GAME; ++i) {
    InputFrame in{};
    in.p1_dx = (i / 60) % 2 == 0 ? 1 : -1;
    in.p1_fire_held = i % 4 < 2;
    game_tick(game, in);
    busy = busy || board_has_movement(game);
    // Draws every fifth tick, switching between framebuffers 0 and 1 so drawing runs against both.
    if (i % 5 == 0) {
      qvn_host_select_framebuffer(uint32_t(i / 5) % 2);
      game_draw(game);
    }
  }
  EXPECT_TRUE(busy);
  EXPECT_GT(game.players[0].purse.shots_fired, 0u);
  EXPECT_GT(game.players[0].purse.shots_hit, 0u);
  EXPECT_GT(game.players[0].score, 0);
  unsetenv("QUARN_ENTROPY_SEED");
}

}  // namespace
}  // namespace szorbix
