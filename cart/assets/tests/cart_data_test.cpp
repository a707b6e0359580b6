// The cartridge's data folder, as the build wrote it: the entries at their bundle paths and sizes, the
// graphics banks' masks derived from their pixels, and the starting palette and font ROM in their formats.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "szorbix/sheet_registry.h"

namespace {

namespace fs = std::filesystem;

fs::path data_dir() {
  const char* dir = std::getenv("QUARN_CART_DATA");
  return dir ? fs::path(dir) : fs::path("cart_data/data");
}

std::vector<uint8_t> read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

uint32_t le32(const std::vector<uint8_t>& b, std::size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

TEST(CartData, EntriesLieAtTheirBundlePaths) {
  const std::pair<const char*, std::uintmax_t> fixed[] = {
      {"font.rom", 4194304},       {"gfx/0.gfx", 1179648}, {"gfx/1.gfx", 1179648}, {"gfx/2.gfx", 1179648},
      {"gfx/anim/anims.ani", 24}, {"palettes/szorbix_aga.pal", 1024},
  };
  for (const auto& [path, size] : fixed) {
    ASSERT_TRUE(fs::exists(data_dir() / path)) << path;
    EXPECT_EQ(fs::file_size(data_dir() / path), size) << path;
  }
  for (const char* path : {"project.ron", "publish.ron"}) EXPECT_GT(fs::file_size(data_dir() / path), 100u) << path;

  std::set<std::string> songs;
  for (const auto& e : fs::directory_iterator(data_dir() / "mod")) songs.insert(e.path().filename().string());
  EXPECT_EQ(songs, (std::set<std::string>{"coming_from_the_sky.mod", "enigma.mod", "music.mod", "starlit_drift.mod",
                                          "nodes_of_yeondir.mod", "planetarium.mod", "space_flight.mod",
                                          "the_alibi.mod", "jingle1.mod", "jingle2.mod"}));
  // Nothing but the cartridge's data: every path is one of the entries above.
  for (const auto& e : fs::recursive_directory_iterator(data_dir())) {
    if (e.is_directory()) continue;
    const std::string rel = fs::relative(e.path(), data_dir()).generic_string();
    const bool known = rel.rfind("mod/", 0) == 0 || rel.rfind("pcm/", 0) == 0 || rel == "project.ron" ||
                       rel == "publish.ron" ||
                       std::any_of(std::begin(fixed), std::end(fixed), [&](const auto& f) { return rel == f.first; });
    EXPECT_TRUE(known) << rel;
  }
}

TEST(CartData, BankMasksMarkExactlyTheColouredPixels) {
  for (const char* bank : {"gfx/0.gfx", "gfx/1.gfx", "gfx/2.gfx"}) {
    const std::vector<uint8_t> b = read(data_dir() / bank);
    ASSERT_EQ(b.size(), 1179648u);
    for (std::size_t i = 0; i < 1048576; ++i) {
      const bool opaque = (b[1048576 + i / 8] >> (7 - i % 8)) & 1;
      ASSERT_EQ(opaque, b[i] != 0) << bank << " pixel " << i;
    }
  }
}

TEST(CartData, PaletteStartsWithTheGameColours) {
  const std::vector<uint8_t> p = read(data_dir() / "palettes/szorbix_aga.pal");
  ASSERT_EQ(p.size(), 1024u);
  // Entries 1 and 63 of the game's base colours, the terminal background 232, and opaque alpha throughout.
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 4, p.begin() + 7), (std::vector<uint8_t>{245, 118, 0}));
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 252, p.begin() + 255), (std::vector<uint8_t>{255, 255, 255}));
  EXPECT_EQ(std::vector<uint8_t>(p.begin() + 928, p.begin() + 931), (std::vector<uint8_t>{8, 12, 24}));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(p[i * 4 + 3], 255);
}

TEST(CartData, FontRomFillsSlotsZeroAndThree) {
  const std::vector<uint8_t> rom = read(data_dir() / "font.rom");
  ASSERT_EQ(rom.size(), 4194304u);
  for (int slot = 0; slot < 4; ++slot) {
    const std::size_t base = std::size_t(slot) << 20;
    const bool filled = slot == 0 || slot == 3;
    EXPECT_EQ(std::memcmp(&rom[base], "KZVFNT04", 8) == 0, filled) << slot;
    if (!filled) continue;
    ASSERT_EQ(le32(rom, base + 8), 13u);
    int previous = 256;
    for (int i = 0; i < 13; ++i) {
      const std::size_t e = base + 16 + 8 * i;
      const int size = rom[e + 4], w = rom[e + 5], h = rom[e + 6];
      EXPECT_LT(size, previous);
      previous = size;
      if (slot == 0) {
        EXPECT_EQ(w, size);
        EXPECT_EQ(h, size);
      }
      const std::size_t glyphs = le32(rom, e);
      ASSERT_LE(glyphs + 96u * ((w + 7) / 8) * h, std::size_t(1) << 20);
      // "A" has ink, the blank has none.
      const std::size_t glyph_bytes = std::size_t((w + 7) / 8) * h;
      int ink_a = 0, ink_blank = 0;
      for (std::size_t k = 0; k < glyph_bytes; ++k) {
        ink_a += __builtin_popcount(rom[base + glyphs + ('A' - 32) * glyph_bytes + k]);
        ink_blank += __builtin_popcount(rom[base + glyphs + k]);
      }
      EXPECT_GT(ink_a, 4) << "slot " << slot << " size " << size;
      EXPECT_EQ(ink_blank, 0);
    }
  }
  EXPECT_EQ(rom[(3u << 20) + 16 + 5], 48);   // narrow cells: 48 x 102 at 128
  EXPECT_EQ(rom[(3u << 20) + 16 + 6], 102);
}

// The generated constants put the game font where the game's glyph table reads it.
TEST(CartData, SheetConstantsFollowTheGlyphTable) {
  using namespace szorbix::sheet;
  constexpr SheetRect sets[] = {kFontSet0Main, kFontSet1Main, kFontSet2Main,
                                kFontSet3Main, kFontSet4Main, kFontSet5Main};
  for (int set = 0; set < 6; ++set) {
    EXPECT_EQ(sets[set].sheet_y(), 143 + 6 * set);
    EXPECT_EQ(sets[set].x, 0);
    EXPECT_EQ(sets[set].w, 320);  // 0-9, A-Z, then + . - = at 288..312
  }
  EXPECT_EQ(kFontSet6Main.sheet_y(), 143 + 207);
  EXPECT_EQ(kFontSet0Money.x, 288);
  EXPECT_EQ(kFontSet0Money.sheet_y(), 54);
  EXPECT_EQ(kFontSet0Slash.x, 240);
  EXPECT_EQ(kFontSet0Slash.sheet_y(), 80);
  EXPECT_EQ(kFontSet0Tall.x, 272);
  EXPECT_EQ(kFontSet1Tall.sheet_y(), 78 + 8);
  EXPECT_EQ(kFontQuotes.x, 224);
  EXPECT_EQ(kFontQuotes.sheet_y(), 256);
  EXPECT_EQ(kFontSet6Quotes.sheet_y(), 256 + 207);
  constexpr SheetRect twinkles[] = {kTwinkle0, kTwinkle1, kTwinkle2, kTwinkle3, kTwinkle4};
  constexpr int where[5][2] = {{208, 57}, {224, 65}, {256, 242}, {240, 242}, {208, 65}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(twinkles[i].x, where[i][0]);
    EXPECT_EQ(twinkles[i].sheet_y(), where[i][1]);
    EXPECT_EQ(twinkles[i].w, 9);
    EXPECT_EQ(twinkles[i].h, 8);
  }
}

// The insignia of rank r lies at sheet (240, 63 - 6r) and shows r + 1 diamonds: ENSIGN one, ADMIRAL five.
TEST(CartData, RankInsigniaCountUpFromEnsignToAdmiral) {
  using namespace szorbix::sheet;
  const std::vector<uint8_t> bank0 = read(data_dir() / "gfx/0.gfx");
  ASSERT_EQ(bank0.size(), 1179648u);
  constexpr SheetRect ranks[] = {kRank0, kRank1, kRank2, kRank3, kRank4};
  for (int r = 0; r < 5; ++r) {
    EXPECT_EQ(ranks[r].bank, 0);
    EXPECT_EQ(ranks[r].x, 240);
    EXPECT_EQ(ranks[r].y, 63 - 6 * r);
    EXPECT_EQ(ranks[r].w, 30);
    EXPECT_EQ(ranks[r].h, 6);
    // A diamond's left tip is an inked pixel on the middle row with clear ink to its left.
    const std::size_t row = std::size_t(ranks[r].y + 2) * 1024;
    int diamonds = 0;
    for (int x = 0; x < ranks[r].w; ++x) {
      const bool ink = bank0[row + ranks[r].x + x] != 0;
      const bool left = x > 0 && bank0[row + ranks[r].x + x - 1] != 0;
      diamonds += ink && !left;
    }
    EXPECT_EQ(diamonds, r + 1) << "rank " << r;
  }
}

// The interlude picture's backdrop fills its whole 640 x 524 area (it is blitted opaque), except where the
// quote glyphs of colour set 6 share its pixels: there only the glyphs' ink may show.
TEST(CartData, InterludeBackdropFillsItsArea) {
  using namespace szorbix::sheet;
  EXPECT_EQ(kInterludeBackdrop.bank, 0);
  EXPECT_EQ(kInterludeBackdrop.x, 0);
  EXPECT_EQ(kInterludeBackdrop.y, 370);
  EXPECT_EQ(kInterludeBackdrop.w, 640);
  EXPECT_EQ(kInterludeBackdrop.h, 524);
  const std::vector<uint8_t> bank0 = read(data_dir() / "gfx/0.gfx");
  ASSERT_EQ(bank0.size(), 1179648u);
  const SheetRect q = kFontSet6Quotes;
  int clear = 0;
  for (int y = kInterludeBackdrop.y; y < kInterludeBackdrop.y + kInterludeBackdrop.h; ++y) {
    for (int x = kInterludeBackdrop.x; x < kInterludeBackdrop.x + kInterludeBackdrop.w; ++x) {
      const bool shared = x >= q.x && x < q.x + q.w && y >= q.y && y < q.y + q.h;
      if (!shared) clear += bank0[std::size_t(y) * 1024 + x] == 0;
    }
  }
  EXPECT_EQ(clear, 0);
}

}  // namespace

namespace {

// Every frame of the four turning credit coins lies where the drop system reads it, and holds a coin:
// a left-right symmetric disc with ink down its middle. A frame left undrawn there shows whatever else
// the sheet keeps at that spot (the tall glyphs of the upper colour sets once showed through).
TEST(CartData, CreditCoinFramesHoldCoins) {
  const std::vector<uint8_t> bank0 = read(data_dir() / "gfx/0.gfx");
  ASSERT_EQ(bank0.size(), 1179648u);
  struct Frame {
    int x, y;
  };
  std::vector<Frame> frames = {{288, 110}, {288, 119}, {288, 128}, {304, 110}, {304, 119}, {304, 128},
                               {256, 69},  {256, 78},  {256, 87},  {256, 96},  {272, 49},  {272, 58}};
  for (int f = 0; f < 6; ++f) frames.push_back({192 + 16 * f, 132});
  for (int f = 0; f < 6; ++f) frames.push_back({16 * f, 241});
  for (const Frame& fr : frames) {
    auto at = [&](int x, int y) { return bank0[std::size_t(fr.y + y) * 1024 + std::size_t(fr.x + x)]; };
    bool symmetric = true;
    bool middle = true;
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 4; ++x) symmetric = symmetric && ((at(x, y) != 0) == (at(8 - x, y) != 0));
      middle = middle && at(4, y) != 0;
    }
    EXPECT_TRUE(symmetric && middle) << "credit frame at (" << fr.x << ", " << fr.y << ")";
  }
}

}  // namespace
