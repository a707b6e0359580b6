// Loading a MOD and advancing its player: the main-thread cost of a music request and the audio-thread
// cost of the tick, without the mixer.
#include <benchmark/benchmark.h>

#include "modwriter/mod_writer.h"
#include "trevmor/engine.h"
#include "trevmor/reader.h"

namespace {

// Builds an eight-channel module that is busy on every channel. It has 31 samples of 4096 bytes,
// each filled with its own index and looping over its whole length, and 32 patterns of 64 rows,
// where each order plays the pattern of the same number.
std::vector<uint8_t> busy_module() {
  modwriter::Module m;
  m.tag = "8CHN";
  m.channels = 8;
  for (int s = 0; s < 31; ++s) {
    modwriter::Sample sample;
    sample.name = "s";
    sample.data.assign(4096, static_cast<int8_t>(s));
    sample.loop_length = 4096;
    m.samples.push_back(sample);
  }
  static constexpr uint16_t kPeriods[] = {856, 762, 678, 640, 570, 508, 453, 428};
  for (int p = 0; p < 32; ++p) {
    std::vector<modwriter::Cell> cells(64 * 8);
    for (int r = 0; r < 64; ++r) {
      // Periods step through the eight values by row plus channel, so neighbouring channels
      // differ; the sample number 1 + (r + p) % 31 stays in 1..31, e.g. row 30 of pattern 0 gives
      // 31.
      for (int c = 0; c < 8; ++c) cells[r * 8 + c] = {kPeriods[(r + c) % 8], static_cast<uint8_t>(1 + (r + p) % 31), 0xA, 0x01};
    }
    cells[40 * 8] = {0, 0, 0xE, 0x60};
    cells[47 * 8] = {0, 0, 0xE, 0x62};
    m.patterns.push_back(cells);
    m.orders.push_back(static_cast<uint8_t>(p));
  }
  return modwriter::write_mod(m);
}

void BM_LoadModule(benchmark::State& state) {
  const std::vector<uint8_t> file = busy_module();
  for (auto _ : state) {
    auto song = trevmor::load_module(file);
    benchmark::DoNotOptimize(song);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_LoadModule);

void BM_ProcessTick(benchmark::State& state) {
  const trevmor::Song song = std::move(trevmor::load_module(busy_module()).value());
  trevmor::PlayerState player = trevmor::new_player_state(song, 48000);
  for (auto _ : state) {
    trevmor::process_tick(song, player);
    // Cleared after each tick so every iteration starts from a not-ended state, whatever the
    // previous tick set.
    player.song_ended = false;
  }
}
BENCHMARK(BM_ProcessTick);

}  // namespace
