/*
 * Unit tests of the game state's pieces: the counter-based random draw, what game_init resets and
 * seeds, the one-shot request flags, the board's busy check, and the players mode kept on exit.
 * Each test that touches the shared state builds a GameHarness first, then works on the live
 * GameState from mutable_game_state.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "entry_internal.h"
#include "game_harness.h"
#include "house_settings.h"
#include "video_mode.h"

namespace szorbix {
namespace {

using szorbix_test::GameHarness;

// Each draw returns the current counter mixed through lowbias32, then adds one, so three draws
// from 0 leave the counter at 3.
TEST(GameState, RandomDrawsMixTheCounterThroughLowbias32) {
  GameRandom random{0, 0, 0};
  const uint32_t want[] = {0x0u, 0x688990C0u, 0xD1132181u};
  for (uint32_t w : want) EXPECT_EQ(game_random_next(random), w);
  EXPECT_EQ(random.counter, 3u);
  // The highest counter still gives a draw; the increment then wraps the counter to 0.
  random.counter = 0xFFFFFFFFu;
  EXPECT_EQ(game_random_next(random), 0x6768824Au);
  EXPECT_EQ(random.counter, 0u);  // the counter wraps
}

TEST(GameState, InitStartsOnTheTitleWithTheSeed) {
  GameHarness harness;
  GameState& game = mutable_game_state();
  // Non-default values set before init show that game_init overwrites them rather than leaving
  // them as found.
  game.quit_request = 1;
  game.phase = 9;
  game_init(game, 0xC0FFEEu);
  // The counter starts at the seed; the fragments' velocity tables take three draws per entry from it
  // (on the second mixing word) before anything else runs.
  EXPECT_GE(game.random.counter - 0xC0FFEEu, 79u * 2u * 3u);
  EXPECT_EQ(game.random.mix_a, 6132);
  EXPECT_EQ(game.top_mode, MODE_TITLE);
  EXPECT_EQ(game.quit_request, 0);
  EXPECT_EQ(game.phase, 0);
  EXPECT_EQ(game.saved_phase, 1);
  EXPECT_EQ(game.stage, 1);
  EXPECT_EQ(game.shared_stage, 1);
  EXPECT_EQ(game.stage_step, 1);
  EXPECT_EQ(game.hiscore_cursor, 2);
  EXPECT_EQ(game.shot_log.grid_stamp, 1);
  EXPECT_EQ(game.grid.cells[35][17].slot, kGridEmpty);
  const uint8_t timers[4] = {0, 8, 2, 15};
  EXPECT_EQ(std::memcmp(game.continue_timers, timers, 4), 0);
  EXPECT_EQ(game.no_prefs_file, 1);
  // The default edition is ENHANCED: wide screen, every enhancement switch on.
  EXPECT_TRUE(wide_screen());
  for (uint8_t s : game.enhancements) EXPECT_EQ(s, 1);
  EXPECT_EQ(game.difficulty, house_get(kHouseDifficulty));
}

TEST(GameState, RequestsAreTakenOnce) {
  GameHarness harness;
  GameState& game = mutable_game_state();
  game.quit_request = 1;
  game.open_controls_request = 1;
  // Taking a request reports it and clears the flag, so a second take is false.
  EXPECT_TRUE(take_quit_request(game));
  EXPECT_FALSE(take_quit_request(game));
  EXPECT_TRUE(take_controls_request(game));
  EXPECT_FALSE(take_controls_request(game));
}

TEST(GameState, TheBoardIsNeverBusyOutsideAGame) {
  GameHarness harness;
  GameState& game = mutable_game_state();
  // Init first so only top_mode differs between the two checks.
  game_init(game, 1);
  for (TopMode mode : {MODE_TITLE, MODE_OPTIONS}) {
    game.top_mode = mode;
    EXPECT_FALSE(board_busy(game));
  }
}

TEST(GameState, SaveOnExitKeepsThePlayersMode) {
  GameHarness harness;
  GameState& game = mutable_game_state();
  game_init(game, 1);
  game.players_mode = kTwoAtOnce;
  // The players mode reaches the preferences on exit, where prefs_players_mode reads it back.
  save_on_exit(game);
  EXPECT_EQ(prefs_players_mode(game.prefs), kTwoAtOnce);
}

}  // namespace
}  // namespace szorbix
