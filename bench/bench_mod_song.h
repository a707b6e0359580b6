// The benchmarks' four-channel MOD: busy channels of 8-bit looping samples, a note every two rows, slides,
// vibrato and arpeggio.
#pragma once

#include <cstdint>
#include <vector>

#include "looping_sample.h"
#include "modwriter/mod_writer.h"

inline std::vector<uint8_t> bench_mod_song() {
  static constexpr uint16_t kPeriods[] = {856, 762, 678, 640, 570, 508, 453, 428,
                                          381, 339, 302, 285, 254, 226, 214, 190};
  // Each cell takes the pair at (r + c + p) % 6, so neighbouring channels and patterns shift
  // through the six; the last pair carries no effect.
  static constexpr uint8_t kEffects[][2] = {{0xA, 0x01}, {0x4, 0x46}, {0x0, 0x37}, {0x1, 0x02}, {0x7, 0x24}, {0x0, 0x00}};
  modwriter::Module m;
  m.title = "bench";
  for (int s = 0; s < 8; ++s) m.samples.push_back(looping_bench_sample(s));
  for (int p = 0; p < 8; ++p) {
    std::vector<modwriter::Cell> cells(64 * 4);
    for (int r = 0; r < 64; ++r) {
      for (int c = 0; c < 4; ++c) {
        const auto& e = kEffects[(r + c + p) % 6];
        const bool note = (r + c) % 2 == 0;
        // Notes fall where r + c is even, so each channel plays every other row; the period index
        // wraps the 16-entry table, e.g. r = 1, c = 1, p = 0 gives index 8, period 381, with
        // sample 1 + 2 % 8 = 3.
        cells[r * 4 + c] = {note ? kPeriods[(r * 3 + c * 5 + p) % 16] : uint16_t{0},
                            static_cast<uint8_t>(note ? 1 + (r + c) % 8 : 0), e[0], e[1]};
      }
    }
    m.patterns.push_back(cells);
    m.orders.push_back(static_cast<uint8_t>(p));
  }
  return modwriter::write_mod(m);
}
