#include "fontrom/font_rom.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace fontrom {
namespace {

constexpr int kNominalSizes[] = {128, 96, 80, 64, 48, 32, 24, 20, 16, 14, 12, 10, 8};

// Ink coordinates: x from the pen position, y from the baseline (negative above it).
struct InkBox {
  int x0 = INT_MAX, x1 = INT_MIN, y0 = INT_MAX, y1 = INT_MIN;
  int width() const { return x1 - x0; }
  int height() const { return y1 - y0; }
  bool valid() const { return x0 < x1 && y0 < y1; }
};

// The union of the inked pixels of the printable characters: one box for the whole font keeps the baseline
// shared, and blank margins of the source cells are not magnified.
InkBox ink_box(const PcfFont& font) {
  InkBox box;
  for (int ch = 32; ch < 127; ++ch) {
    const auto it = font.glyphs.find(ch);
    if (it == font.glyphs.end()) continue;
    const Glyph& g = it->second;
    const int w = g.right - g.left;
    for (int row = 0; row < g.ascent + g.descent; ++row) {
      for (int col = 0; col < w; ++col) {
        if (!g.ink[std::size_t(row) * w + col]) continue;
        box.x0 = std::min(box.x0, g.left + col);
        box.x1 = std::max(box.x1, g.left + col + 1);
        box.y0 = std::min(box.y0, row - g.ascent);
        box.y1 = std::max(box.y1, row - g.ascent + 1);
      }
    }
  }
  return box;
}

void store_u32(std::vector<uint8_t>& out, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

std::vector<CellSize> square_cells() {
  std::vector<CellSize> cells;
  for (int s : kNominalSizes) cells.push_back({s, s, s});
  return cells;
}

// Narrow cells keep the proportions of a terminal font: 3/8 of the size wide, 51/64 of it high (rounded up),
// which gives 48 x 102 at 128, 6 x 13 at 16 and 3 x 7 at 8.
std::vector<CellSize> narrow_cells() {
  std::vector<CellSize> cells;
  for (int s : kNominalSizes) cells.push_back({s, (s * 3 + 4) / 8, (s * 51 + 63) / 64});
  return cells;
}

RenderedSize render_cells(const std::vector<PcfFont>& fonts, CellSize cell) {
  RenderedSize out{cell, {}};
  const int row_bytes = (cell.width + 7) / 8;
  out.glyphs.assign(std::size_t(kGlyphCount) * row_bytes * cell.height, 0);

  // The tallest fit first; then, among fonts that come within a fifth of it, the least magnified one, so
  // large sizes keep the detail of large source fonts instead of blowing up a small one.
  struct Fit {
    const PcfFont* font;
    InkBox box;
    int scale;
    int height() const { return scale * box.height(); }
  };
  std::vector<Fit> fits;
  int tallest = 0;
  for (const PcfFont& f : fonts) {
    const InkBox box = ink_box(f);
    if (!box.valid()) continue;
    const int s = std::min(cell.width / box.width(), cell.height / box.height());
    if (s < 1) continue;
    fits.push_back({&f, box, s});
    tallest = std::max(tallest, s * box.height());
  }
  const PcfFont* best = nullptr;
  InkBox best_box;
  int best_scale = 0;
  for (const Fit& fit : fits) {
    if (fit.height() * 5 < tallest * 4) continue;
    const bool better = !best || fit.scale < best_scale ||
                        (fit.scale == best_scale && fit.height() > best_scale * best_box.height());
    if (better) {
      best = fit.font;
      best_box = fit.box;
      best_scale = fit.scale;
    }
  }
  int box_w, box_h;
  if (best) {
    box_w = best_scale * best_box.width();
    box_h = best_scale * best_box.height();
  } else {
    // Smaller than every source: squeeze the narrowest font into the cell.
    for (const PcfFont& f : fonts) {
      const InkBox box = ink_box(f);
      if (box.valid() && (!best || box.width() < best_box.width() ||
                          (box.width() == best_box.width() && box.height() < best_box.height()))) {
        best = &f;
        best_box = box;
      }
    }
    if (!best) return out;
    box_w = std::min(cell.width, best_box.width());
    box_h = std::min(cell.height, best_box.height());
  }
  const int ox = (cell.width - box_w) / 2;
  const int oy = (cell.height - box_h) / 2;

  for (int ch = 32; ch < 32 + kGlyphCount; ++ch) {
    const auto it = best->glyphs.find(ch);
    if (it == best->glyphs.end() || it->second.ink.empty()) continue;
    const Glyph& g = it->second;
    const int gw = g.right - g.left;
    uint8_t* dst = &out.glyphs[std::size_t(ch - 32) * row_bytes * cell.height];
    for (int ty = 0; ty < box_h; ++ty) {
      const int gy = ty * best_box.height() / box_h + best_box.y0 + g.ascent;  // row in the glyph's bitmap
      if (gy < 0 || gy >= g.ascent + g.descent) continue;
      for (int tx = 0; tx < box_w; ++tx) {
        const int gx = tx * best_box.width() / box_w + best_box.x0 - g.left;
        if (gx < 0 || gx >= gw || !g.ink[std::size_t(gy) * gw + gx]) continue;
        const int px = ox + tx;
        dst[(oy + ty) * row_bytes + px / 8] |= static_cast<uint8_t>(0x80 >> (px % 8));
      }
    }
  }
  return out;
}

std::vector<uint8_t> build_slot(const std::vector<RenderedSize>& sizes) {
  std::vector<uint8_t> slot;
  if (sizes.empty()) return slot;
  const std::size_t table_end = 16 + 8 * sizes.size();
  slot.assign(table_end, 0);
  std::memcpy(slot.data(), "KZVFNT04", 8);
  store_u32(slot, 8, static_cast<uint32_t>(sizes.size()));
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    const RenderedSize& r = sizes[i];
    const std::size_t entry = 16 + 8 * i;
    store_u32(slot, entry, static_cast<uint32_t>(slot.size()));
    slot[entry + 4] = static_cast<uint8_t>(r.cell.nominal);
    slot[entry + 5] = static_cast<uint8_t>(r.cell.width);
    slot[entry + 6] = static_cast<uint8_t>(r.cell.height);
    slot.insert(slot.end(), r.glyphs.begin(), r.glyphs.end());
  }
  return slot;
}

std::vector<uint8_t> build_rom(const std::array<std::vector<RenderedSize>, kSlotCount>& slots) {
  std::vector<uint8_t> rom(kSlotBytes * kSlotCount, 0);
  for (int s = 0; s < kSlotCount; ++s) {
    const std::vector<uint8_t> image = build_slot(slots[s]);
    std::copy_n(image.begin(), std::min(image.size(), kSlotBytes), rom.begin() + std::ptrdiff_t(s * kSlotBytes));
  }
  return rom;
}

}  // namespace fontrom
