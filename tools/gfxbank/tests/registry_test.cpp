/*
 * Tests the graphics registry tool: parsing registry text into rectangles, checking their layout
 * against the sheet's banks, drawing art sources into a Sheet, checking cell margins, exporting a
 * bank file with its mask, and generating a constants header. The first two tests read the
 * cartridge's own registry and art from the folder named by QUARN_CART_GFX_DIR, or a relative
 * default, so they depend on the working directory. The rest build small registries inline and,
 * where art is drawn, a temporary source folder. Parsing must succeed before layout, drawing or
 * the header is checked, and check_cell_margins runs on a sheet that draw_registry has filled.
 */
#include "gfxbank/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

// With the variable unset, the path is relative to the current directory, so the test must then
// run from the folder that holds cart/.
fs::path cart_gfx_dir() {
  const char* dir = std::getenv("QUARN_CART_GFX_DIR");
  return dir ? fs::path(dir) : fs::path("cart/assets/gfx");
}

// A missing file yields an empty string rather than an error, and the cartridge test then fails on
// its non-empty check.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A temporary folder of art sources, removed at the end of the test.
struct SourceDir {
  // The folder is named by process id, so separate test processes do not collide. Tests in one
  // process reuse the name, which works because each SourceDir removes the folder when it is
  // destroyed.
  fs::path dir = fs::temp_directory_path() / ("gfxbank_test_" + std::to_string(::getpid()));
  SourceDir() {
    fs::create_directories(dir);
    // In art.txt, '.' maps to colour 0, 'a' to 5 and 'b' to 9, so sprite dot is 3 x 2 with rows 0
    // 5 0 and 5 9 5.
    write("art.txt",
          "legend . 0\nlegend a 5\nlegend b 9\n"
          "sprite dot\n.a.\naba\n"
          "sprite wide\naaaaaaaaaaaaaaaaaa\n");
    // Face big has 4 x 2 glyphs, and ramp warm colours glyph row 0 with 1 and row 1 with 2. Glyph
    // 0xA3 is given by character code and has a single row.
    write("font.txt",
          "face big 4 2\nramp warm 1 2\n"
          "glyph big A\n.##.\n#..#\n"
          "glyph big 0xA3\n##\n");
  }
  ~SourceDir() { fs::remove_all(dir); }
  // The ofstream is a temporary, so the file is flushed and closed before write returns.
  void write(const std::string& name, const std::string& text) const { std::ofstream(dir / name) << text; }
};

// Uses EXPECT rather than ASSERT so that it can return a value. On a parse failure the test goes
// on with whatever r holds.
gfxbank::Registry parse(const std::string& text) {
  gfxbank::Registry r;
  std::string error;
  EXPECT_TRUE(gfxbank::parse_registry(text, r, error)) << error;
  return r;
}

// The cartridge's own registry keeps every rule, and every rectangle draws from its source.
TEST(SheetRegistry, CartridgeRegistryKeepsItsRules) {
  gfxbank::Registry registry;
  std::string error;
  ASSERT_TRUE(gfxbank::parse_registry(read(cart_gfx_dir() / "registry.txt"), registry, error)) << error;
  ASSERT_FALSE(registry.rects.empty());
  // check_layout returns one message per problem for a sheet of 3 banks; an empty list means every
  // rectangle fits and no unshared overlap exists.
  EXPECT_EQ(gfxbank::check_layout(registry, 3), std::vector<std::string>{});
  gfxbank::Sheet sheet(3);
  ASSERT_TRUE(gfxbank::draw_registry(registry, cart_gfx_dir(), sheet, error)) << error;
  // Margins are checked after drawing because they look at painted pixels.
  EXPECT_EQ(gfxbank::check_cell_margins(registry, sheet), std::vector<std::string>{});
  // Every registered rectangle has some art in it.
  for (const gfxbank::Rect& r : registry.rects) {
    bool inked = false;
    // Scanning stops at the first non-zero pixel; 0 is the unpainted value, the same as legend '.'
    // in the test art.
    for (int y = r.y; y < r.y + r.h && !inked; ++y)
      for (int x = r.x; x < r.x + r.w && !inked; ++x) inked = sheet.at(r.bank, x, y) != 0;
    EXPECT_TRUE(inked) << r.name << " is empty";
  }
}

// Where the game looks for its font: the glyph of "A" in colour set 2 is inked in the set's ramp colours.
TEST(SheetRegistry, GameFontLiesWhereTheGameReadsIt) {
  gfxbank::Registry registry;
  std::string error;
  ASSERT_TRUE(gfxbank::parse_registry(read(cart_gfx_dir() / "registry.txt"), registry, error)) << error;
  gfxbank::Sheet sheet(3);
  ASSERT_TRUE(gfxbank::draw_registry(registry, cart_gfx_dir(), sheet, error)) << error;
  struct Probe {
    int x, y, w, h;
  };
  // Main-font colour sets step 6 rows down from a base row (143 + 2 * 6 is set 2's row), and the
  // small-font probes sit 207 rows below the set-0 row at the same x.
  const Probe glyphs[] = {
      {80, 143 + 2 * 6, 8, 6},   // A, set 2
      {72, 143 + 5 * 6, 8, 6},   // 9, set 5
      {312, 143, 8, 6},          // =, set 0
      {296, 54 + 3 * 6, 8, 6},   // pound, set 3
      {240, 80 + 4 * 6, 8, 6},   // /, set 4
      {304, 78 + 8, 8, 8},       // ), set 1
      {224, 256, 16, 10},        // left double angle quote
      {80, 143 + 207, 4, 6},     // A, small font
      {288, 54 + 207, 4, 6},     // $, small font
  };
  for (const Probe& p : glyphs) {
    int ink = 0;
    for (int y = p.y; y < p.y + p.h; ++y)
      for (int x = p.x; x < p.x + p.w; ++x) ink += sheet.at(0, x, y) != 0;
    // Requiring more than 3 inked pixels keeps a stray pixel or two from passing as a glyph.
    EXPECT_GT(ink, 3) << "glyph at " << p.x << ", " << p.y;
  }
  // The small font stays inside its 4-pixel advance.
  for (int y = 350; y < 356; ++y)
    for (int x = 0; x < 320; ++x)
      if (x % 8 >= 4) {
        // Rows 350 to 355 (143 + 207 onward) are the small font's band. Within each 8-pixel
        // column, only x % 8 below 4 may hold ink.
        EXPECT_EQ(sheet.at(0, x, y), 0) << x << ", " << y;
      }
}

// The messages show that a rectangle without packed is widened to a 16-pixel cell (9 and 15 both
// become 16), while a packed one keeps its width, and height is never widened.
TEST(SheetRegistry, LayoutProblemsAreNamed) {
  struct Case {
    const char* registry;
    std::vector<std::string> problems;
  };
  // The sheet side is 1024: 1008 + 16 fits, 1009 + 16 does not, packed 1012 + 12 ends exactly at
  // 1024, and 1020 + 5 overflows downward. Bank 3 is out of range with 3 banks. The last case
  // shows that shares may name a rectangle registered later.
  const Case cases[] = {
      {"a 0 1008 0 16 4 grid:x:y\n", {}},
      {"a 0 1009 0 15 4 grid:x:y\n", {"a (bank 0, 1009, 0, 16 x 4) does not lie inside the sheet"}},
      {"a 0 1012 0 12 4 grid:x:y packed\n", {}},
      {"a 0 0 1020 8 5 grid:x:y\n", {"a (bank 0, 0, 1020, 16 x 5) does not lie inside the sheet"}},
      {"a 3 0 0 8 8 grid:x:y\n", {"a (bank 3, 0, 0, 16 x 8) does not lie inside the sheet"}},
      // A 9-pixel frame owns 16 columns: a neighbour at x + 12 overlaps its cell.
      {"a 0 0 0 9 8 grid:x:y\nb 0 12 0 4 8 grid:x:y packed\n", {"a overlaps b without sharing it"}},
      {"a 0 0 0 9 8 grid:x:y\nb 0 16 0 4 8 grid:x:y packed\n", {}},
      {"a 0 0 0 8 8 grid:x:y packed\nb 0 8 0 8 8 grid:x:y packed\n", {}},
      {"a 0 0 0 8 8 grid:x:y packed\nb 0 4 4 8 8 grid:x:y packed\n", {"a overlaps b without sharing it"}},
      {"a 0 0 0 8 8 grid:x:y packed\nb 0 4 4 8 8 grid:x:y packed shares=a\n", {}},
      {"a 0 0 0 8 8 grid:x:y packed shares=b\nb 1 0 0 8 8 grid:x:y packed\n", {}},
  };
  // Problems are compared as an ordered list of exact strings.
  for (const Case& c : cases) {
    EXPECT_EQ(gfxbank::check_layout(parse(c.registry), 3), c.problems) << c.registry;
  }
}

// A generated fragment joins the registry; a name both use is refused.
TEST(SheetRegistry, AppendedFragmentJoinsTheRegistry) {
  // The fragment's rectangles go after those already present.
  gfxbank::Registry all = parse("a 0 0 0 16 16 grid:art.txt:dot\n");
  std::string error;
  ASSERT_TRUE(gfxbank::append_registry(all, parse("b 0 16 0 16 16 grid:gen.txt:dot\n"), error)) << error;
  ASSERT_EQ(all.rects.size(), 2u);
  EXPECT_EQ(all.rects[1].name, "b");
  // Names must be unique across banks: a on bank 1 still clashes with a on bank 0. The failed
  // append leaves all unchanged, as the size check below shows.
  EXPECT_FALSE(gfxbank::append_registry(all, parse("a 1 0 0 16 16 grid:gen.txt:dot\n"), error));
  EXPECT_NE(error.find("a is registered twice"), std::string::npos) << error;
  EXPECT_EQ(all.rects.size(), 2u);
}

TEST(SheetRegistry, MalformedRegistryLinesAreRejected) {
  const std::pair<const char*, const char*> cases[] = {
      {"a 0 0 0 8\n", "registry line 1: expected: name bank x y w h source [flags]"},
      {"; c\na 0 -1 0 8 8 grid:x:y\n", "registry line 2: bank, x, y, w and h must be whole numbers"},
      {"a 0 0 0 0 8 grid:x:y\n", "registry line 1: a rectangle needs a width and a height"},
      {"a 0 0 0 8 8 grid:x:y bold\n", "registry line 1: unknown flag bold"},
      {"a 0 0 0 8 8 grid:x:y\na 0 16 0 8 8 grid:x:y\n", "registry line 2: the name a is registered twice"},
  };
  for (const auto& [text, message] : cases) {
    gfxbank::Registry r;
    std::string error;
    EXPECT_FALSE(gfxbank::parse_registry(text, r, error)) << text;
    EXPECT_EQ(error, message);
  }
}

// Bank 0 gets sprite dot at (16, 2). Bank 1 gets a glyph run of A and then the glyph for \xA3 (the
// backslash is doubled only for C++), both in face big with ramp warm. Each glyph is 4 wide, so
// the second starts at x 4.
TEST(SheetRegistry, DrawsSourcesAndDerivesTheMask) {
  SourceDir src;
  const gfxbank::Registry r = parse(
      "dot  0 16 2 3 2 grid:art.txt:dot\n"
      "text 1 0 0 8 2 glyphs:font.txt:big:A\\xA3@warm packed\n");
  gfxbank::Sheet sheet(2);
  std::string error;
  ASSERT_TRUE(gfxbank::draw_registry(r, src.dir, sheet, error)) << error;
  // (16, 2) is dot's top-left '.', (17, 2) is the 'a' above, and (17, 3) is the 'b' below it.
  EXPECT_EQ(sheet.at(0, 16, 2), 0);
  EXPECT_EQ(sheet.at(0, 17, 2), 5);
  EXPECT_EQ(sheet.at(0, 17, 3), 9);
  EXPECT_EQ(sheet.at(1, 1, 0), 1);  // ramp row 0
  EXPECT_EQ(sheet.at(1, 0, 1), 2);  // ramp row 1
  // The second glyph's single row "##" starts at x 4 in ramp row 0's colour; its row 1 stays 0
  // because that glyph has no second row.
  EXPECT_EQ(sheet.at(1, 4, 0), 1);  // pound sign, second glyph
  EXPECT_EQ(sheet.at(1, 4, 1), 0);
  EXPECT_TRUE(gfxbank::check_cell_margins(r, sheet).empty());

  // The first kBankPixels bytes hold one byte per pixel with a row stride of 1024, so row 2, x 17
  // is at index 2 * 1024 + 17.
  const std::vector<uint8_t> bank0 = gfxbank::bank_file(sheet, 0);
  ASSERT_EQ(bank0.size(), gfxbank::kBankFileBytes);
  EXPECT_EQ(bank0[2 * 1024 + 17], 5);
  // Row 2's mask: pixel 17 is bit 6 of byte 2 (bit 7 is the leftmost of eight).
  EXPECT_EQ(bank0[gfxbank::kBankPixels + 2 * 128 + 2], 0x40);
  // Row 3 is inked at x 16, 17 and 18, which are bits 7, 6 and 5 of byte 2, giving 0xE0.
  EXPECT_EQ(bank0[gfxbank::kBankPixels + 3 * 128 + 2], 0xE0);
  std::size_t set_bits = 0;
  // Only dot's 4 non-zero pixels set mask bits: one in row 2 and three in row 3.
  for (std::size_t i = gfxbank::kBankPixels; i < bank0.size(); ++i) set_bits += __builtin_popcount(bank0[i]);
  EXPECT_EQ(set_bits, 4u);
}

// Drawing refuses a registry size that differs from the sprite's. With matching sizes, over at x 3
// paints inside dot's 16-pixel cell, because dot is not packed, and the margin check reports it
// against dot.
TEST(SheetRegistry, OpaqueCellMarginIsReported) {
  SourceDir src;
  // "dot" is registered 2 wide but its neighbour, declared as sharing, paints inside its cell margin.
  const gfxbank::Registry r = parse(
      "dot  0 0 0 2 2 grid:art.txt:dot\n"
      "over 0 2 0 3 2 grid:art.txt:dot packed shares=dot\n");
  gfxbank::Sheet sheet(1);
  std::string error;
  ASSERT_FALSE(gfxbank::draw_registry(r, src.dir, sheet, error));  // the sprite is 3 x 2, not 2 x 2
  EXPECT_EQ(error, "registry line 1 (dot): sprite is 3 x 2, registry says 2 x 2");

  const gfxbank::Registry ok_sizes = parse(
      "dot  0 0 0 3 2 grid:art.txt:dot\n"
      "over 0 3 0 3 2 grid:art.txt:dot packed shares=dot\n");
  gfxbank::Sheet sheet2(1);
  ASSERT_TRUE(gfxbank::draw_registry(ok_sizes, src.dir, sheet2, error)) << error;
  EXPECT_EQ(gfxbank::check_cell_margins(ok_sizes, sheet2),
            std::vector<std::string>{"dot has opaque pixels between its width and its 16-pixel cell"});
}

// Each case only requires the message to appear in the error, since the missing-file text goes on
// with a path. Character 66 is 'B'.
TEST(SheetRegistry, BadSourcesAreNamed) {
  SourceDir src;
  src.write("bad.txt", "legend . 0\nsprite s\n.x\n");
  const std::pair<const char*, const char*> cases[] = {
      {"a 0 0 0 3 2 grid:missing.txt:dot\n", "cannot read "},
      {"a 0 0 0 3 2 grid:art.txt:nothing\n", "registry line 1 (a): art.txt has no sprite nothing"},
      {"a 0 0 0 2 1 grid:bad.txt:s\n", "bad.txt line 2: sprite s uses 'x', which has no legend"},
      {"a 0 0 0 4 2 glyphs:font.txt:big:B@warm packed\n",
       "registry line 1 (a): font.txt has no big glyph for character 66"},
      {"a 0 0 0 8 2 glyphs:font.txt:big:A@warm packed\n",
       "registry line 1 (a): the run of glyphs is 4 x 2, registry says 8 x 2"},
      {"a 0 0 0 4 2 glyphs:font.txt:big:A@cold packed\n",
       "registry line 1 (a): font.txt has no face big or no ramp cold"},
      {"a 0 0 0 4 2 png:x.png\n", "registry line 1 (a): unknown source kind png:x.png"},
  };
  for (const auto& [text, message] : cases) {
    gfxbank::Sheet sheet(1);
    std::string error;
    EXPECT_FALSE(gfxbank::draw_registry(parse(text), src.dir, sheet, error)) << text;
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
}

// Dotted names become k-prefixed CamelCase identifiers (twinkle.4 becomes kTwinkle4). Each
// rectangle also gets a table row with its original name and an empty string.
TEST(SheetRegistry, ConstantsHeaderNamesEveryRectangle) {
  const std::string h = gfxbank::constants_header(parse("font.set0.main 0 0 143 320 6 grid:x:y packed\n"
                                                        "twinkle.4 2 208 65 9 8 grid:x:y\n"));
  EXPECT_NE(h.find("inline constexpr SheetRect kFontSet0Main{0, 0, 143, 320, 6};"), std::string::npos);
  EXPECT_NE(h.find("inline constexpr SheetRect kTwinkle4{2, 208, 65, 9, 8};"), std::string::npos);
  EXPECT_NE(h.find("{\"twinkle.4\", kTwinkle4, \"\"},"), std::string::npos);
}

// Names of the form stem.N get an array ordered by N only when N runs from 0 without gaps,
// whatever the registry order; blast.1 is listed first but still lands second.
TEST(SheetRegistry, ConstantsHeaderIndexesGaplessFamilies) {
  const std::string h = gfxbank::constants_header(parse("blast.1 0 16 0 9 8 grid:x:y\n"
                                                        "blast.0 0 0 0 9 8 grid:x:y\n"
                                                        "gem.0 0 32 0 5 5 grid:x:y\n"
                                                        "gem.2 0 48 0 5 5 grid:x:y\n"));
  EXPECT_NE(h.find("inline constexpr SheetRect kBlast[2] = {kBlast0, kBlast1};"), std::string::npos);
  EXPECT_EQ(h.find("kGem["), std::string::npos);  // gem.1 is missing: no array
}

}  // namespace
