// Boards cleared per seed by both pilots on the real cartridge data: the seeded scripted pilot of the soak
// tests in a one-player game, and the player-two autopilot flying alone in a two-at-once game. Each game is
// played to game over (or a cap of 400,000 ticks); the table gives, per seed, the boards cleared, the stage
// counter reached and the longest board in ticks. The timed benchmarks below measure game ticks per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "board_runs.h"

namespace {

using szorbix_test::GameRun;
using szorbix_test::Pilot;

constexpr int32_t kCap = 400000;
const char* const kSeeds[] = {"1", "2", "3", "4", "5", "6", "7", "8"};

void print_table() {
  std::printf("%-10s %6s %14s %14s %14s\n", "pilot", "seed", "boards cleared", "stage reached", "longest board");
  for (Pilot pilot : {Pilot::kScripted, Pilot::kAutopilot}) {
    const char* name = pilot == Pilot::kScripted ? "scripted" : "autopilot";
    int32_t total = 0, longest = 0;
    for (const char* seed : kSeeds) {
      const GameRun run = szorbix_test::play_game(seed, pilot, kCap);
      if (!run.banks_loaded) {
        std::printf("the cartridge's graphics banks are missing under %s\n", szorbix_test::cart_data_dir().c_str());
        return;
      }
      std::printf("%-10s %6s %14d %14d %14d%s\n", name, seed, run.boards_cleared, run.highest_counter,
                  run.longest_board, run.game_over ? "" : "  (cap reached)");
      total += run.boards_cleared;
      longest = std::max(longest, run.longest_board);
    }
    std::printf("%-10s %6s %14d %14s %14d\n", name, "all", total, "", longest);
  }
  std::fflush(stdout);
}

void BM_GameTicks(benchmark::State& state) {
  const Pilot pilot = state.range(0) == 0 ? Pilot::kScripted : Pilot::kAutopilot;
  int64_t ticks = 0;
  for (auto _ : state) {
    const GameRun run = szorbix_test::play_game("1", pilot, 20000);
    ticks += run.ticks;
    benchmark::DoNotOptimize(run.boards_cleared);
  }
  state.counters["ticks/s"] = benchmark::Counter(double(ticks), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GameTicks)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  print_table();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
