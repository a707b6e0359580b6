#pragma once
// The console font ROM: four 1 MiB slots, each "KZVFNT04", a table of sizes (largest first) and 96 glyphs per
// size for the characters 32..127, one bit per pixel, rows padded to whole bytes, bit 7 leftmost.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fontrom/pcf_font.h"

namespace fontrom {

inline constexpr std::size_t kSlotBytes = 1u << 20;
inline constexpr int kSlotCount = 4;
inline constexpr int kGlyphCount = 96;  // characters 32..127

struct CellSize {
  int nominal = 0;
  int width = 0;
  int height = 0;
};

// The thirteen sizes of the console fonts, 128 down to 8, with square cells (slot 0) or narrow ones (slot 3).
std::vector<CellSize> square_cells();
std::vector<CellSize> narrow_cells();

struct RenderedSize {
  CellSize cell;
  std::vector<uint8_t> glyphs;  // kGlyphCount x ceil(width / 8) x height bytes
};

// Draws the printable ASCII of the best-fitting source font into cells of the given size: the largest whole
// magnification of a font's ink box that fits, centred; when no font fits at all, the narrowest one is
// resampled into the cell.
RenderedSize render_cells(const std::vector<PcfFont>& fonts, CellSize cell);

// One slot image (at most kSlotBytes); an empty list gives an empty slot (all zero, no magic).
std::vector<uint8_t> build_slot(const std::vector<RenderedSize>& sizes);

// The whole ROM: four slots of kSlotBytes each.
std::vector<uint8_t> build_rom(const std::array<std::vector<RenderedSize>, kSlotCount>& slots);

}  // namespace fontrom
