// The main-thread work of the two presentation paths for one changed frame: the CPU path's palette
// expansion and the shader path's packing of the page.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "video/cpu_backend.h"
#include "video/neon_backend.h"

namespace {

// Fills w * h bytes with i * 7 plus one for every 486 pixels, wrapped to 8 bits: pixel 1 is 7 and
// pixel 486 is 75, so values vary both along and across rows.
std::vector<uint8_t> test_page(int64_t w, int64_t h) {
  std::vector<uint8_t> page(static_cast<size_t>(w * h));
  for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<uint8_t>(i * 7 + i / 486);
  return page;
}

void BM_CpuExpansion(benchmark::State& state) {
  const int64_t w = state.range(0), h = state.range(1);
  const std::vector<uint8_t> page = test_page(w, h);
  // 256 four-byte entries whose bytes run 0..255 repeating; the output holds four bytes per pixel
  // to match.
  std::vector<uint8_t> palette(1024);
  for (size_t i = 0; i < palette.size(); ++i) palette[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> rgba(page.size() * 4);
  for (auto _ : state) {
    quarn::video::expand_indexed_pixels(page.data(), palette.data(), rgba.data(), page.size());
    benchmark::DoNotOptimize(rgba.data());
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

void BM_NeonPacking(benchmark::State& state) {
  const int64_t w = state.range(0), h = state.range(1);
  const std::vector<uint8_t> page = test_page(w, h);
  // Rows are rounded up to a multiple of four bytes: at 486 wide each row takes 488, so the buffer
  // is 488 * 273 = 133,224 bytes.
  std::vector<uint8_t> packed(static_cast<size_t>((w + 3) / 4 * 4 * h));
  for (auto _ : state) {
    quarn::video::pack_indexed_page(page.data(), static_cast<uint64_t>(w), static_cast<uint64_t>(h),
                                    packed.data());
    benchmark::DoNotOptimize(packed.data());
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}

// Each path runs at 486 x 273 and at 1280 x 720; items processed count pixels, so the two paths
// report comparable rates.
BENCHMARK(BM_CpuExpansion)->Args({486, 273})->Args({1280, 720});
BENCHMARK(BM_NeonPacking)->Args({486, 273})->Args({1280, 720});

}  // namespace
