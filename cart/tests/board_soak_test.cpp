// Boards that play to the end, on the real cartridge data with nothing shielded or forced: a seeded
// scripted pilot plays whole games to game over without any board outlasting the bound, and the
// player-two autopilot flying alone clears its way to stage 10 on every seed.
#include <gtest/gtest.h>

#include <string>

#include "board_runs.h"

namespace szorbix_test {
namespace {

// No board may hold the game longer than this many ticks of play (three minutes at the game's 50 ticks
// a second): long enough for a slow pilot to hunt the last alien and meet the hurry-up squad, far
// shorter than a board that never ends.
constexpr int32_t kBoardBound = 9000;

std::string describe(const GameRun& run) {
  std::string s = "ticks " + std::to_string(run.ticks) + ", counter " + std::to_string(run.highest_counter) +
                  ", boards:";
  for (const BoardRecord& b : run.boards) {
    s.append(" ").append(std::to_string(b.stage)).append(b.cleared ? "+" : "-").append(std::to_string(b.ticks));
  }
  return s;
}

TEST(BoardSoak, AScriptedPilotPlaysWholeGamesAndNoBoardOutlastsTheBound) {
  int32_t cleared = 0;
  std::string games;
  for (const char* seed : {"1", "2", "3", "4"}) {
    SCOPED_TRACE(seed);
    const GameRun run = play_game(seed, Pilot::kScripted, 200000);
    ASSERT_TRUE(run.banks_loaded) << cart_data_dir();
    EXPECT_TRUE(run.game_over) << describe(run) << "; left: " << run.last_board;
    EXPECT_LE(run.longest_board, kBoardBound) << describe(run);
    cleared += run.boards_cleared;
    games += std::string("\n") + seed + ": " + describe(run);
  }
  EXPECT_GE(cleared, 4) << "the pilot's games are played, not just lost" << games;
}

// Flying alone: player one never touches the stick (the autopilot only steps in for player two), so
// every board the game reaches is the autopilot's. Its runs stop at stage 10.
class AutopilotAlone : public testing::TestWithParam<const char*> {};

TEST_P(AutopilotAlone, ReachesStageTen) {
  const GameRun run = play_game(GetParam(), Pilot::kAutopilot, 200000, 10);
  ASSERT_TRUE(run.banks_loaded) << cart_data_dir();
  EXPECT_GE(run.highest_counter, 10) << describe(run) << "; left: " << run.last_board;
}

INSTANTIATE_TEST_SUITE_P(EightSeeds, AutopilotAlone, testing::Values("1", "2", "3", "4", "5", "6", "7", "8"));

}  // namespace
}  // namespace szorbix_test
