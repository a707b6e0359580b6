// Drawing primitives of the cartridge runtime on a headless console-memory block.
#include <benchmark/benchmark.h>

#include <random>

#include "qvn_harness.h"

namespace {

// A sheet of random indices with a mask that is a mix of empty, full and partial bytes, as sprites are.
void fill_sheet(const qvn_test::ConsoleHarness& h) {
  std::mt19937 rng(7);
  for (size_t i = 0; i < QUARN_VRAM_SHEET_SIZE; ++i) h.sheet()[i] = uint8_t(rng());
  for (size_t i = 0; i < QUARN_VRAM_MASK_SIZE; ++i) {
    const uint32_t r = rng() % 3;
    h.mask()[i] = r == 0 ? 0x00 : r == 1 ? 0xFF : uint8_t(rng());
  }
}

void BM_BlitMaskedFullScreen(benchmark::State& state) {
  qvn_test::ConsoleHarness h;
  fill_sheet(h);
  const uint32_t w = uint32_t(state.range(0)), hgt = uint32_t(state.range(1));
  qvn_gfx_set_resolution(w, hgt);
  qvn_host_select_framebuffer(0);
  for (auto _ : state) {
    qvn_blit_masked(0, 0, 0, 0, int32_t(w), int32_t(hgt));
    benchmark::DoNotOptimize(qvn_framebuffer[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * w * hgt);
}
BENCHMARK(BM_BlitMaskedFullScreen)->Args({320, 273})->Args({1024, 720});

void BM_BlitSprites(benchmark::State& state) {
  qvn_test::ConsoleHarness h;
  fill_sheet(h);
  qvn_gfx_set_resolution(320, 273);
  qvn_host_select_framebuffer(0);
  for (auto _ : state) {
    // 256 partly clipped 16 x 16 sprites, the game's common case.
    for (int i = 0; i < 256; ++i) qvn_blit_masked(i * 16 % 1024, i, (i * 37) % 340 - 10, (i * 53) % 290 - 8, 16, 16);
    benchmark::DoNotOptimize(qvn_framebuffer[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 256);
}
BENCHMARK(BM_BlitSprites);

void BM_Lines(benchmark::State& state) {
  qvn_test::ConsoleHarness h;
  qvn_gfx_set_resolution(320, 273);
  qvn_host_select_framebuffer(0);
  for (auto _ : state) {
    for (int i = 0; i < 256; ++i) qvn_gfx_line(i % 320, 0, 319 - i % 320, 272, uint8_t(i));
    benchmark::DoNotOptimize(qvn_framebuffer[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 256);
}
BENCHMARK(BM_Lines);

void BM_FillRect(benchmark::State& state) {
  qvn_test::ConsoleHarness h;
  qvn_gfx_set_resolution(320, 273);
  qvn_host_select_framebuffer(0);
  const int32_t size = int32_t(state.range(0));
  for (auto _ : state) {
    qvn_gfx_fill_rect(0, 0, size, size, 3);
    benchmark::DoNotOptimize(qvn_framebuffer[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * size * size);
}
BENCHMARK(BM_FillRect)->Arg(8)->Arg(273);

}  // namespace
