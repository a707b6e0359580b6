#include "fontrom/font_rom.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace {

uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::string font_path(const char* name) {
  const char* dir = std::getenv("QUARN_MISC_FONT_DIR");
  return std::string(dir ? dir : "/usr/share/fonts/X11/misc") + "/" + name;
}

// A tiny font: 'A' is a 2 x 3 block with a hole, everything else blank.
fontrom::PcfFont tiny_font() {
  fontrom::PcfFont f;
  fontrom::Glyph a;
  a.left = 0;
  a.right = 2;
  a.width = 3;
  a.ascent = 3;
  a.descent = 0;
  a.ink = {1, 1, 1, 0, 1, 1};
  f.glyphs['A'] = a;
  return f;
}

bool pixel(const fontrom::RenderedSize& r, int ch, int x, int y) {
  const int row_bytes = (r.cell.width + 7) / 8;
  const uint8_t* g = &r.glyphs[std::size_t(ch - 32) * row_bytes * r.cell.height];
  return (g[y * row_bytes + x / 8] >> (7 - x % 8)) & 1;
}

TEST(FontRom, CellTablesRunFromLargestToSmallest) {
  const auto square = fontrom::square_cells();
  const auto narrow = fontrom::narrow_cells();
  ASSERT_EQ(square.size(), 13u);
  ASSERT_EQ(narrow.size(), 13u);
  EXPECT_EQ(square.front().nominal, 128);
  EXPECT_EQ(square.back().nominal, 8);
  EXPECT_EQ(square[3].width, 64);
  EXPECT_EQ(square[3].height, 64);
  EXPECT_EQ(narrow.front().width, 48);
  EXPECT_EQ(narrow.front().height, 102);
  EXPECT_EQ(narrow[8].nominal, 16);
  EXPECT_EQ(narrow[8].width, 6);
  EXPECT_EQ(narrow[8].height, 13);
  EXPECT_EQ(narrow.back().width, 3);
  EXPECT_EQ(narrow.back().height, 7);
}

TEST(FontRom, GlyphIsMagnifiedWholeAndCentred) {
  // Ink box 2 x 3 in a 7 x 7 cell: magnified twice to 4 x 6, at (1, 0).
  const auto r = fontrom::render_cells({tiny_font()}, {7, 7, 7});
  ASSERT_EQ(r.glyphs.size(), 96u * 1 * 7);
  EXPECT_TRUE(pixel(r, 'A', 1, 0));
  EXPECT_TRUE(pixel(r, 'A', 4, 0));
  EXPECT_FALSE(pixel(r, 'A', 0, 0));
  EXPECT_FALSE(pixel(r, 'A', 5, 0));
  EXPECT_TRUE(pixel(r, 'A', 1, 2));   // row 1 of the source, left column
  EXPECT_FALSE(pixel(r, 'A', 3, 2));  // the hole
  EXPECT_TRUE(pixel(r, 'A', 4, 5));
  EXPECT_FALSE(pixel(r, 'A', 1, 6));
  for (int x = 0; x < 7; ++x) EXPECT_FALSE(pixel(r, 'B', x, 3));
}

TEST(FontRom, LargerSourceIsPreferredOverMagnifyingASmallOne) {
  // A 6 x 9 'A' with a one-pixel notch at its top left: at 20 x 20 both fonts reach 18 rows (the small one
  // six times, this one twice); the one magnified less wins, and its notch shows as a 2 x 2 hole.
  fontrom::PcfFont big;
  fontrom::Glyph a;
  a.right = 6;
  a.width = 7;
  a.ascent = 9;
  a.ink.assign(54, 1);
  a.ink[0] = 0;
  big.glyphs['A'] = a;
  const auto r = fontrom::render_cells({tiny_font(), big}, {20, 20, 20});
  // Box 12 x 18 at (4, 1).
  EXPECT_FALSE(pixel(r, 'A', 4, 1));
  EXPECT_FALSE(pixel(r, 'A', 5, 2));
  EXPECT_TRUE(pixel(r, 'A', 6, 1));
  EXPECT_TRUE(pixel(r, 'A', 15, 18));
  EXPECT_FALSE(pixel(r, 'A', 16, 18));
}

TEST(FontRom, FontTooLargeForTheCellIsSqueezedIn) {
  const auto r = fontrom::render_cells({tiny_font()}, {1, 1, 2});
  EXPECT_TRUE(pixel(r, 'A', 0, 0));
}

TEST(FontRom, RomHasTheSlotLayoutTheRuntimeReads) {
  std::array<std::vector<fontrom::RenderedSize>, fontrom::kSlotCount> slots;
  slots[0].push_back(fontrom::render_cells({tiny_font()}, {16, 16, 16}));
  slots[0].push_back(fontrom::render_cells({tiny_font()}, {8, 8, 8}));
  slots[3].push_back(fontrom::render_cells({tiny_font()}, {16, 6, 13}));
  const std::vector<uint8_t> rom = fontrom::build_rom(slots);
  ASSERT_EQ(rom.size(), 4u << 20);
  EXPECT_EQ(std::memcmp(rom.data(), "KZVFNT04", 8), 0);
  EXPECT_EQ(le32(rom, 8), 2u);
  EXPECT_EQ(le32(rom, 12), 0u);
  EXPECT_EQ(le32(rom, 16), 32u);  // glyphs right after the two-entry table
  EXPECT_EQ(rom[20], 16);
  EXPECT_EQ(rom[21], 16);
  EXPECT_EQ(rom[22], 16);
  EXPECT_EQ(rom[23], 0);
  EXPECT_EQ(le32(rom, 24), 32u + 96u * 2 * 16);
  EXPECT_EQ(rom[28], 8);
  for (int s : {1, 2}) {
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(rom[s * fontrom::kSlotBytes + i], 0);
  }
  const std::size_t slot3 = 3 * fontrom::kSlotBytes;
  EXPECT_EQ(std::memcmp(&rom[slot3], "KZVFNT04", 8), 0);
  EXPECT_EQ(rom[slot3 + 21], 6);
  EXPECT_EQ(rom[slot3 + 22], 13);
}

TEST(PcfFont, ReadsTheDebianMiscFixedFont) {
  const fontrom::PcfResult r = fontrom::read_pcf_file(font_path("6x13.pcf.gz"));
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_NE(r.font.properties.at("COPYRIGHT").find("Public domain"), std::string::npos);
  EXPECT_EQ(r.font.font_ascent + r.font.font_descent, 13);
  const fontrom::Glyph& bar = r.font.glyphs.at('|');
  EXPECT_EQ(bar.width, 6);
  // A vertical bar: nine pixels in column 2 of the 6 x 13 cell.
  const int w = bar.right - bar.left;
  ASSERT_EQ(w * (bar.ascent + bar.descent), 6 * 13);
  int inked = 0;
  for (int y = 0; y < 13; ++y) {
    for (int x = 0; x < w; ++x) {
      inked += bar.ink[y * w + x];
      if (bar.ink[y * w + x]) {
        EXPECT_EQ(x, 2);
      }
    }
  }
  EXPECT_EQ(inked, 9);
  // The narrow 16-pixel cell is exactly this font's cell: no magnification, every glyph fits.
  const auto cells = fontrom::render_cells({r.font}, {16, 6, 13});
  int ink = 0;
  for (uint8_t b : cells.glyphs) ink += __builtin_popcount(b);
  EXPECT_GT(ink, 500);
}

TEST(PcfFont, RejectsDamagedFiles) {
  const fontrom::PcfResult good = fontrom::read_pcf_file(font_path("6x13.pcf.gz"));
  ASSERT_TRUE(good.ok()) << good.error;
  EXPECT_FALSE(fontrom::parse_pcf({}).ok());
  EXPECT_EQ(fontrom::parse_pcf({'x', 'f', 'c', 'p', 0, 0, 0, 0}).error, "not a PCF font");
  EXPECT_EQ(fontrom::parse_pcf({1, 'f', 'c', 'p', 9, 0, 0, 0}).error, "PCF table of contents is truncated");
  EXPECT_FALSE(fontrom::read_pcf_file(font_path("no-such-font.pcf.gz")).ok());
}

TEST(PcfFont, TruncatedFontFailsCleanly) {
  // Cut the real font at many places: every cut must fail with a message, never read outside the bytes.
  std::vector<uint8_t> bytes;
  std::string error;
  ASSERT_TRUE(fontrom::read_maybe_gzipped(font_path("5x7.pcf.gz"), bytes, error)) << error;
  ASSERT_TRUE(fontrom::parse_pcf(bytes).ok());
  // Tables the reader does not need may lie past the cut; then the glyphs must still come out whole.
  const fontrom::PcfResult whole = fontrom::parse_pcf(bytes);
  int failed = 0;
  for (std::size_t cut = 0; cut < bytes.size(); cut += 97) {
    const std::vector<uint8_t> part(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
    const fontrom::PcfResult r = fontrom::parse_pcf(part);
    if (!r.ok()) {
      ++failed;
      continue;
    }
    ASSERT_EQ(r.font.glyphs.size(), whole.font.glyphs.size()) << "cut at " << cut;
    for (const auto& [code, g] : whole.font.glyphs) EXPECT_EQ(r.font.glyphs.at(code).ink, g.ink);
  }
  EXPECT_GT(failed, 0);
}

}  // namespace
