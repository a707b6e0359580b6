// Drawing primitives of the cartridge runtime on a headless console-memory block.
#include <benchmark/benchmark.h>

#include <cstdlib>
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

// The peer of the line benchmarks: the plain stepping walk over every point of a line, each tested against
// the clip rectangle, which plots the same pixels as `qvn_gfx_line` (the runtime's own line before it cut
// lines to the clip first).
void stepwalk_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t colour) {
  const DrawState& d = qvn_draw_state;
  const int64_t dx = std::abs(int64_t{x1} - x0), dy = std::abs(int64_t{y1} - y0);
  const int64_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  int64_t err = dx - dy;
  for (int64_t x = x0, y = y0;;) {
    if (x >= d.clip_left && x <= d.clip_right && y >= d.clip_top && y <= d.clip_bottom) {
      qvn_framebuffer[y * qvn_screen_width + x] = colour;
    }
    if (x == x1 && y == y1) break;
    const int64_t e2 = 2 * err;
    if (e2 >= -dy) {
      err -= dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

// 256 sloped lines: across the screen (arg 0), or from far outside it through it (arg 1, 20 times as
// long as the screen is wide).
template <void (*Line)(int32_t, int32_t, int32_t, int32_t, uint8_t)>
void lines(benchmark::State& state) {
  qvn_test::ConsoleHarness h;
  qvn_gfx_set_resolution(320, 273);
  qvn_host_select_framebuffer(0);
  const int32_t reach = state.range(0) == 0 ? 1 : 20;
  for (auto _ : state) {
    for (int i = 0; i < 256; ++i) {
      const int32_t x0 = i % 320, x1 = 319 - i % 320;
      Line(160 + (x0 - 160) * reach, 136 - 136 * reach, 160 + (x1 - 160) * reach, 136 + 136 * reach, uint8_t(i));
    }
    benchmark::DoNotOptimize(qvn_framebuffer[0]);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 256);
}
void BM_Lines(benchmark::State& state) { lines<qvn_gfx_line>(state); }
void BM_LinesStepwalkPeer(benchmark::State& state) { lines<stepwalk_line>(state); }
BENCHMARK(BM_Lines)->Arg(0)->Arg(1);
BENCHMARK(BM_LinesStepwalkPeer)->Arg(0)->Arg(1);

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
