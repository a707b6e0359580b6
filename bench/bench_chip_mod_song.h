// The benchmarks' chip-tune MODs: four channels of tiny 8-bit waveforms that loop over 16 to 128 frames and
// a melody channel that always sounds. In the chip-tune song the three other channels are struck at the
// start of each phrase of 16 rows, silenced with C00 a few rows later and left running at volume 0 until the
// next phrase; in the muted one they are struck at the start of each pattern and silenced on its second row,
// so they loop at volume 0 for 62 rows of every 64.
#pragma once

#include <cstdint>
#include <vector>

#include "modwriter/mod_writer.h"

inline std::vector<uint8_t> bench_chip_mod_song(int phrase_rows = 16, bool silenced_at_once = false) {
  static constexpr uint32_t kLoops[] = {16, 24, 32, 48, 64, 96, 128, 16};
  static constexpr uint16_t kPeriods[] = {428, 381, 339, 320, 285, 254, 226, 214, 190, 170, 160, 143};
  modwriter::Module m;
  m.title = "chip";
  for (int s = 0; s < 8; ++s) {
    modwriter::Sample sample;
    sample.name = "c";
    const uint32_t loop = kLoops[s];
    // A short attack, then one period of a square (even samples) or a saw (odd ones) as the loop.
    for (uint32_t i = 0; i < 32; ++i) sample.data.push_back(static_cast<int8_t>((i * 37 + s * 11) % 200 - 100));
    for (uint32_t i = 0; i < loop; ++i) {
      const int v = s % 2 == 0 ? (i < loop / 2 ? 90 - s : -90 + s) : static_cast<int>(i * 180 / loop) - 90;
      sample.data.push_back(static_cast<int8_t>(v));
    }
    sample.loop_start = 32;
    sample.loop_length = loop;
    m.samples.push_back(sample);
  }
  for (int p = 0; p < 4; ++p) {
    std::vector<modwriter::Cell> cells(64 * 4);
    for (int r = 0; r < 64; ++r) {
      const int phrase_row = r % phrase_rows;
      // The melody: a note every two rows with an arpeggio between.
      cells[r * 4] = {r % 2 == 0 ? kPeriods[(r * 5 + p) % 12] : uint16_t{0},
                      static_cast<uint8_t>(r % 2 == 0 ? 1 + (r / 2 + p) % 8 : 0), 0x0, 0x37};
      for (int c = 1; c < 4; ++c) {
        modwriter::Cell& cell = cells[r * 4 + c];
        if (phrase_row == 0) cell = {kPeriods[(r / 16 * 3 + c * 4 + p) % 12], static_cast<uint8_t>(1 + (c * 3 + p) % 8), 0, 0};
        else if (phrase_row == (silenced_at_once ? 1 : 1 + c)) cell = {0, 0, 0xC, 0x00};
      }
    }
    m.patterns.push_back(cells);
    m.orders.push_back(static_cast<uint8_t>(p));
  }
  return modwriter::write_mod(m);
}

inline std::vector<uint8_t> bench_muted_mod_song() { return bench_chip_mod_song(64, true); }
