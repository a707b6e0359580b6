// How hard the boards press, on the real cartridge data.
// Pressure: each board is flown in from the title with a shielded ship that never fires or moves; for a
// fixed time from the start of play every tick counts the enemy shots in flight (the formation's pool,
// the guardian's bullets and the squad's seekers) and the aliens diving, and the table gives the mean
// per tick over several seeds.
// Deaths: the scripted pilot of the soak tests (aims at the nearest enemy, steps away from what comes down
// on it, fires in bursts as a thumb does) plays from stage 1, his ships topped up so the game goes on; the
// table gives the deaths per board of each stage over several seeds, and their means over stage groups.
// Run with "pressure" or "deaths" for one table only. Built with the game's test harness (a build with the
// tests and the benchmarks on: cmake -B build/bench -DQUARN_BENCH=ON -DCMAKE_BUILD_TYPE=Release).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "board_runs.h"
#include "entry_internal.h"
#include "formation.h"
#include "game_harness.h"
#include "game_state.h"
#include "guardian.h"
#include "hurry_up_squad.h"
#include "phases.h"
#include "player_input.h"
#include "players.h"
#include "qvn.h"
#include "stage_table.h"

namespace {

using namespace szorbix;
using szorbix_test::GameHarness;

constexpr int32_t kPressureTicks = 1500;  // 30 s at the game's 50 ticks a second
const char* const kPressureSeeds[] = {"1", "2", "3", "4", "5", "6", "7", "8"};
constexpr int32_t kDeathStages = 30;
const char* const kDeathSeeds[] = {"1", "2", "3", "4", "5", "6", "7", "8",
                                   "9", "10", "11", "12", "13", "14", "15", "16"};
constexpr int32_t kDeathTickCap = 400000;
constexpr uint8_t kSpace = 32;

// The harness's game, started from the title's FIRE key with one player.
GameState& start_game(GameHarness& harness, const char* seed) {
  setenv("QUARN_ENTROPY_SEED", seed, 1);
  harness.init_quietly();
  szorbix_test::load_built_data();
  GameState& game = mutable_game_state();
  game.first_tick = 0;
  game.no_prefs_file = 0;
  game.players_mode = kOnePlayer;
  for (int i = 0; i < 100; ++i) harness.frame(2);
  harness.press_key(kSpace);
  for (int i = 0; i < 10; ++i) harness.frame(2);
  harness.release_key(kSpace);
  for (int i = 0; i < 900 && game.top_mode == MODE_TITLE; ++i) harness.frame(2);
  return game;
}

void tick(GameState& game, const InputFrame& in, int32_t i) {
  game_tick(game, in);
  if (i % 5 == 0) {
    qvn_host_select_framebuffer(uint32_t(i / 5) % 2);
    game_draw(game);
  }
}

void stop_game(GameHarness& harness) {
  testing::internal::CaptureStdout();  // the shutdown's farewell line
  harness.shutdown();
  testing::internal::GetCapturedStdout();
  unsetenv("QUARN_ENTROPY_SEED");
}

int32_t pressure_now(const GameState& game) {
  int32_t n = 0;
  for (const EnemyShot& s : game.formation.shots) n += s.state != 0 ? 1 : 0;
  for (const FormationSlot& a : game.formation.slots) n += a.state == ALIEN_DIVING ? 1 : 0;
  for (const GuardianBullet& b : game.guardian.bullets) n += b.live ? 1 : 0;
  for (const Seeker& s : game.squad.seekers) n += s.state != 0 ? 1 : 0;
  return n;
}

// Mean pressure per tick on one board; a board that ends early counts its remaining ticks as calm.
double board_pressure(int32_t stage, const char* seed) {
  double sum = 0;
  {
    GameHarness harness;
    GameState& game = start_game(harness, seed);
    int32_t i = 0;
    for (; i < 20000 && !(game.top_mode == MODE_GAME && game.phase == PHASE_GET_READY); ++i) tick(game, {}, i);
    game.stage = stage;
    game.players[game.current_player].level = stage;
    int32_t measured = 0;
    for (; i < 40000 && measured < kPressureTicks && game.top_mode == MODE_GAME; ++i) {
      add_shield(game.players[game.current_player].ship, 2);
      tick(game, {}, i);
      if (game.phase == PHASE_PLAYING || (measured > 0 && game.phase == PHASE_DYING)) {
        sum += pressure_now(game);
        ++measured;
      } else if (measured > 0) {
        break;
      }
    }
    stop_game(harness);
  }
  return sum / kPressureTicks;
}

struct StageDeaths {
  int32_t boards = 0;
  int32_t deaths = 0;
};

// The scripted pilot from stage 1 until the stage counter passes the last stage of the table.
void pilot_deaths(const char* seed, std::vector<StageDeaths>& out) {
  GameHarness harness;
  GameState& game = start_game(harness, seed);
  szorbix_test::Script script{uint32_t(std::strtoul(seed, nullptr, 10)) | 1u};
  szorbix_test::Trigger trigger;
  int32_t last_phase = -1, last_board = 0;
  for (int32_t i = 0; i < kDeathTickCap && game.top_mode == MODE_GAME; ++i) {
    PlayerRecord& p = game.players[game.current_player];
    if (p.level > kDeathStages) break;
    const int32_t stage = game.stage;
    if (game.phase != last_phase && stage >= 1 && stage <= kDeathStages) {
      // A board counts once however often it is resumed after a death.
      if (game.phase == PHASE_PLAYING && stage != last_board) ++out[size_t(stage)].boards;
      if (game.phase == PHASE_PLAYING) last_board = stage;
      if (game.phase == PHASE_DYING) ++out[size_t(stage)].deaths;
    }
    last_phase = game.phase;
    p.purse.lives = std::max(p.purse.lives, 3);
    InputFrame in{};
    szorbix_test::fly(game, script, trigger, game.current_player, true, in.p1_dx, in.p1_fire_held,
                      in.p1_fire_pressed);
    if (script.below(16) == 0) in.p1_dy = script.below(3) - 1;
    tick(game, in, i);
  }
  stop_game(harness);
}

void print_pressure() {
  std::printf("pressure on a shielded ship that never fires: enemy shots in flight + aliens diving, mean over %d "
              "ticks, %zu seeds\n",
              kPressureTicks, std::size(kPressureSeeds));
  std::vector<double> pressure(kStageCount + 1, 0.0);
  for (int32_t stage = 1; stage <= kStageCount; ++stage) {
    for (const char* seed : kPressureSeeds) pressure[size_t(stage)] += board_pressure(stage, seed);
    pressure[size_t(stage)] /= double(std::size(kPressureSeeds));
  }
  // Beside each board its design: the curve of the stage table scaled by the first board's pressure.
  for (int32_t row = 0; row < 15; ++row) {
    for (int32_t col = 0; col < 5; ++col) {
      const int32_t stage = 1 + row + 15 * col;
      std::printf("  %2d%c %5.2f %5.2f", stage, " BKG"[stage_board_type(stage) & 3], pressure[size_t(stage)],
                  pressure[1] * design_pressure(stage) / 100.0);
    }
    std::printf("\n");
  }
  std::printf("  (stage, B bonus wave, K kamikaze, G guardian; measured, design)\n");
  auto mean = [&](int32_t a, int32_t b) {
    double s = 0;
    for (int32_t k = a; k <= b; ++k) s += pressure[size_t(k)];
    return s / (b - a + 1);
  };
  int32_t hardest = 1;
  for (int32_t k = 2; k <= 12; ++k) hardest = pressure[size_t(k)] > pressure[size_t(hardest)] ? k : hardest;
  const double ratio = mean(10, 12) / mean(1, 3);
  std::printf("boards 1-3 mean %.2f, boards 10-12 mean %.2f: ratio %.2f (goal at least 1.40)\n", mean(1, 3),
              mean(10, 12), ratio);
  std::printf("hardest of boards 1-12: board %d (goal: not one of 1-3)\n", hardest);
}

void print_deaths() {
  std::vector<StageDeaths> deaths(kDeathStages + 1);
  for (const char* seed : kDeathSeeds) pilot_deaths(seed, deaths);
  std::printf("\ndeaths per board of the scripted pilot (ships topped up), %zu seeds\n", std::size(kDeathSeeds));
  for (int32_t stage = 1; stage <= kDeathStages; ++stage) {
    const StageDeaths& d = deaths[size_t(stage)];
    std::printf("  %2d: %3d boards %3d deaths %5.2f%s", stage, d.boards, d.deaths,
                d.boards > 0 ? double(d.deaths) / d.boards : 0.0, stage % 3 == 0 ? "\n" : "");
  }
  auto mean = [&](int32_t a, int32_t b, bool guardian = true) {
    int32_t boards = 0, n = 0;
    for (int32_t k = a; k <= b; ++k) {
      if (!guardian && stage_board_type(k) == kBoardGuardian) continue;
      boards += deaths[size_t(k)].boards;
      n += deaths[size_t(k)].deaths;
    }
    return boards > 0 ? double(n) / boards : 0.0;
  };
  const int32_t groups[][2] = {{1, 5}, {6, 10}, {11, 15}, {16, 19}, {20, 30}};
  for (const auto& g : groups) std::printf("stages %2d-%2d: %.2f deaths a board\n", g[0], g[1], mean(g[0], g[1]));
  std::printf("stages 20-30 without the guardian board: %.2f deaths a board\n", mean(20, 30, false));
  std::printf("goal: stages 20-30 above stages 1-5\n");
}

}  // namespace

int main(int argc, char** argv) {
  {
    szorbix_test::GameHarness harness;
    harness.init_quietly();
    const bool loaded = szorbix_test::load_built_data();
    stop_game(harness);
    if (!loaded) {
      std::printf("the cartridge's graphics banks are missing under %s\n", szorbix_test::cart_data_dir().c_str());
      return 1;
    }
  }
  const bool only_deaths = argc > 1 && std::strcmp(argv[1], "deaths") == 0;
  const bool only_pressure = argc > 1 && std::strcmp(argv[1], "pressure") == 0;
  if (!only_deaths) print_pressure();
  if (!only_pressure) print_deaths();
  std::fflush(stdout);
  return 0;
}
