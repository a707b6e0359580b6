#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "blitter_text.h"
#include "game_harness.h"
#include "screen_fixture.h"
#include "video_mode.h"

namespace szorbix {
namespace {

// A normal PAL screen over a sheet whose pixel (x, y) holds a colour that tells where it came from.
class BlitterText : public szorbix_test::ScreenTest {
 protected:
  // Opaque sheet pixels of a marked colour over [x, x + w) x [y, y + h).
  void paint(int32_t x, int32_t y, int32_t w, int32_t h) {
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t c = 0; c < w; ++c) console_.put_sheet(x + c, y + r, mark(x + c, y + r), true);
    }
  }
  static uint8_t mark(int32_t x, int32_t y) { return uint8_t(1 + (x * 7 + y * 13) % 250); }
  // Whether the screen rectangle holds exactly the sheet rectangle at (sx, sy).
  bool shows(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) const {
    for (int32_t r = 0; r < h; ++r) {
      for (int32_t c = 0; c < w; ++c) {
        if (px(dx + c, dy + r) != mark(sx + c, sy + r)) return false;
      }
    }
    return true;
  }
};

TEST_F(BlitterText, GlyphTableAndColourSets) {
  const FontGlyph* a = glyph_for_char('a');
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, glyph_for_char('A'));
  EXPECT_EQ(a->sheet_x, 80);
  EXPECT_EQ(glyph_for_char(',')->sheet_x, 248);  // beside "/"
  EXPECT_EQ(glyph_sheet_y(0, *glyph_for_char(',')), 80);
  EXPECT_EQ(glyph_sheet_y(6, *glyph_for_char(',')), 287);
  EXPECT_EQ(glyph_for_char('Z')->sheet_x, 280);
  EXPECT_EQ(glyph_for_char('=')->sheet_x, 312);
  EXPECT_EQ(glyph_for_char('?')->sheet_y, 54);
  EXPECT_EQ(glyph_for_char(0xA3)->sheet_x, 296);
  const FontGlyph* quote = glyph_for_char(0xBB);
  ASSERT_NE(quote, nullptr);
  EXPECT_EQ(quote->sheet_x, 240);
  EXPECT_EQ(quote->width, 16);
  EXPECT_EQ(quote->height, 10);
  EXPECT_EQ(quote->drop, 2);
  const FontGlyph* paren = glyph_for_char('(');
  EXPECT_EQ(paren->sheet_x, 312);
  EXPECT_EQ(paren->drop, 1);
  for (uint8_t ch : {uint8_t(' '), uint8_t('#'), uint8_t('*'), uint8_t(0xAC), uint8_t(0)}) {
    EXPECT_EQ(glyph_for_char(ch), nullptr) << int(ch);
  }
  const FontGlyph& zero = *glyph_for_char('0');
  EXPECT_EQ(glyph_sheet_y(0, zero), 143);
  EXPECT_EQ(glyph_sheet_y(3, zero), 161);
  EXPECT_EQ(glyph_sheet_y(6, zero), 350);
  EXPECT_EQ(glyph_sheet_y(2, *paren), 94);
  EXPECT_EQ(glyph_sheet_y(6, *paren), 285);
  EXPECT_EQ(glyph_advance(6), 4);
  EXPECT_EQ(glyph_advance(0), 8);
}

// On the built graphics banks a comma draws a comma in every colour set: the full stop's dot with a tail
// one row lower, so "DESIGN, CODE" no longer reads "DESIGN. CODE".
TEST_F(BlitterText, CommaDrawsItsOwnPictureOnTheBuiltSheet) {
  ASSERT_TRUE(szorbix_test::load_built_data());
  // The ink of the 8 x 6 cell at (x, 20), row by row, '#' for a drawn pixel.
  auto ink = [this](int32_t x) {
    std::string rows;
    for (int32_t y = 20; y < 26; ++y) {
      for (int32_t c = 0; c < 8; ++c) rows += px(x + c, y) != 0 ? '#' : '.';
      rows += '/';
    }
    return rows;
  };
  for (int set = 0; set <= 6; ++set) {
    SCOPED_TRACE(set);
    clear();
    blit_text(set, ",", 40, 20);
    blit_text(set, ".", 80, 20);
    if (set == kSmallFontSet) {
      EXPECT_EQ(ink(40), "......../......../......../.#....../#......./......../");
      EXPECT_EQ(ink(80), "......../......../......../......../.#....../......../");
    } else {
      EXPECT_EQ(ink(40), "......../......../......../..##..../..##..../.##...../");
      EXPECT_EQ(ink(80), "......../......../......../......../..##..../..##..../");
    }
  }
}

TEST_F(BlitterText, TextDrawsGlyphsFromTheSheetAndBlanksTakeACell) {
  paint(0, 143, 320, 12);  // sets 0 and 1 of the main run
  paint(0, 350, 320, 6);   // the small font
  paint(272, 78, 48, 16);  // tall glyphs, sets 0 and 1
  blit_text(1, "a1 (", 40, 20);
  EXPECT_TRUE(shows(80, 149, 40, 20, 8, 6));   // "A" of set 1
  EXPECT_TRUE(shows(8, 149, 48, 20, 8, 6));    // "1"
  EXPECT_EQ(px(56, 20), 0);                     // the blank's cell stays empty
  EXPECT_TRUE(shows(312, 86, 64, 19, 8, 8));   // "(" one row higher, set 1 eight rows down

  clear();
  blit_text(6, "B C", 100, 50);
  EXPECT_TRUE(shows(88, 350, 100, 50, 8, 6));
  EXPECT_TRUE(shows(96, 350, 108, 50, 8, 6));  // the blank advanced 4 pixels
}

TEST_F(BlitterText, KeepingTextInsideTheBandAndCentring) {
  paint(0, 143, 320, 6);
  // The last glyph would end at column 311: the text starts 8 pixels further left.
  draw_text(0, "ABCDEFGH", 247, 30);
  EXPECT_TRUE(shows(80, 143, 239, 30, 8, 6));
  EXPECT_TRUE(shows(136, 143, 295, 30, 8, 6));
  EXPECT_EQ(px(238, 30), 0);

  // Needing a start below 17 starts at 16; the tail runs into the band's edge and is cut.
  clear();
  const std::string longer(40, 'A');
  draw_text(0, longer.c_str(), 100, 60);
  EXPECT_TRUE(shows(80, 143, 16, 60, 8, 6));
  EXPECT_TRUE(shows(80, 143, 288, 60, 8, 6));
  EXPECT_EQ(px(296, 60), 0);  // a glyph at 296 leaves no whole word
  EXPECT_EQ(px(15, 60), 0);

  clear();
  draw_text_centred(0, "AB C", 160, 90);  // four cells of 8: starts 16 left
  EXPECT_TRUE(shows(80, 143, 144, 90, 8, 6));
  EXPECT_TRUE(shows(96, 143, 168, 90, 8, 6));
}

TEST_F(BlitterText, WordGlyphAndSpriteClipping) {
  struct Case {
    const char* what;
    int kind;  // 0 word blit, 1 glyph blit, 2 sprite rectangle
    int32_t sx, sy, dx, dy, w, h;
    bool drawn;
    ClippedBlit want;
  };
  const Case cases[] = {
      {"glyph wholly inside", 1, 0, 143, 295, 10, 8, 6, true, {0, 143, 295, 10, 8, 6}},
      {"glyph at 296 has no whole word", 1, 0, 143, 296, 10, 8, 6, false, {}},
      {"word inside is whole words", 0, 32, 40, 100, 10, 9, 5, true, {32, 40, 100, 10, 16, 5}},
      {"rows above the top are cut", 0, 32, 40, 100, -2, 16, 6, true, {32, 42, 100, 0, 16, 4}},
      {"wholly above", 0, 32, 40, 100, -6, 16, 6, false, {}},
      {"rows at the clip height are cut", 0, 32, 40, 100, 270, 16, 6, true, {32, 40, 100, 270, 16, 3}},
      {"starting at the clip height", 0, 32, 40, 100, 273, 16, 6, false, {}},
      {"left of the band", 0, 32, 40, 0, 10, 8, 6, false, {}},
      {"left cut of a word", 0, 32, 40, 8, 10, 16, 6, true, {40, 40, 16, 10, 8, 6}},
      {"right cut to whole words", 0, 32, 40, 270, 10, 40, 6, true, {32, 40, 270, 10, 32, 6}},
      {"glyph cut keeps to its own columns", 1, 0, 143, 10, -1, 8, 6, true, {6, 144, 16, 0, 2, 5}},
      {"sprite 9 wide at 10", 2, 100, 1100, 10, 50, 9, 16, true, {106, 1100, 16, 50, 10, 16}},
      {"sprite cut by the right edge", 2, 100, 1100, 290, 50, 20, 16, true, {100, 1100, 290, 50, 14, 16}},
      {"sprite right of the band", 2, 100, 1100, 304, 50, 8, 16, false, {}},
      {"sprite ending at 15", 2, 100, 1100, 0, 50, 15, 16, false, {}},
  };
  for (const Case& c : cases) {
    ClippedBlit out{};
    const bool drawn = c.kind == 2 ? clip_blit_rect(c.sx, c.sy, c.dx, c.dy, c.w, c.h, out)
                                   : clip_word_blit(c.sx, c.sy, c.dx, c.dy, c.w, c.h, c.kind == 1, out);
    ASSERT_EQ(drawn, c.drawn) << c.what;
    if (!drawn) continue;
    EXPECT_EQ(out.sx, c.want.sx) << c.what;
    EXPECT_EQ(out.sy, c.want.sy) << c.what;
    EXPECT_EQ(out.dx, c.want.dx) << c.what;
    EXPECT_EQ(out.dy, c.want.dy) << c.what;
    EXPECT_EQ(out.w, c.want.w) << c.what;
    EXPECT_EQ(out.h, c.want.h) << c.what;
  }
}

TEST_F(BlitterText, NtscClipsAtItsOwnHeight) {
  set_video_modern(false, kNtsc);
  set_video_mode(kNtsc);
  ClippedBlit out{};
  ASSERT_TRUE(clip_word_blit(0, 0, 100, 230, 16, 10, false, out));
  EXPECT_EQ(out.h, 6);
  EXPECT_FALSE(clip_word_blit(0, 0, 100, 236, 16, 10, false, out));
}

TEST_F(BlitterText, BoxedTextIsCutToItsBox) {
  paint(0, 143, 320, 6);
  paint(272, 78, 48, 8);
  // 25 cells: glyphs from the 21st on fall outside the 160-pixel box.
  const std::string text = "(" + std::string(24, 'A');
  draw_text_boxed(0, text.c_str(), 40, 100);
  EXPECT_TRUE(shows(312, 79, 40, 100, 8, 6));  // the tall glyph loses its raised row and its foot
  EXPECT_EQ(px(40, 99), 0);
  EXPECT_EQ(px(40, 106), 0);
  EXPECT_TRUE(shows(80, 143, 192, 100, 8, 6));
  EXPECT_EQ(px(200, 100), 0);
  EXPECT_EQ(drawn(), 20 * 48);

  // A box starting left of the band is clipped to it first.
  clear();
  draw_text_boxed(0, "AAAA", 4, 20);
  EXPECT_EQ(px(15, 20), 0);
  EXPECT_EQ(px(12, 20), 0);
  EXPECT_TRUE(shows(84, 143, 16, 20, 4, 6));  // the second glyph's right half
  EXPECT_TRUE(shows(80, 143, 20, 20, 8, 6));
}

TEST_F(BlitterText, TwinklesComeFromTheirSheetPlaces) {
  paint(256, 242, 9, 8);
  draw_twinkle(7, 50, 60);  // 7 mod 5 = 2
  EXPECT_TRUE(shows(256, 242, 50, 59, 9, 8));
  EXPECT_EQ(drawn(), 72);
}

TEST(HashRandom, DrawsFromTheCounterHash) {
  HashRandomState state{0, 0};
  EXPECT_EQ(hash_random5(state), 0);  // lowbias32(0) = 0
  EXPECT_EQ(state.counter, 1u);
  EXPECT_EQ(state.mix, 0);
  EXPECT_EQ(hash_random5(state), 0);  // v = 0x1BD0
  EXPECT_EQ(state.mix, 0x1BD0);
  EXPECT_EQ(hash_random5(state), 1);  // v = 0xFE93
  EXPECT_EQ(state.mix, 0xE543);
  EXPECT_EQ(state.counter, 3u);
}

// The full mix and the shorter one the banners use differ only by the first xorshift.
TEST(HashRandom, TheBannersMixSkipsTheFirstShift) {
  static_assert(lowbias32(0) == 0);
  EXPECT_EQ(lowbias32(1), 0x688990C0u);
  EXPECT_EQ(lowbias32(0x12345678u), 0xF5E71C96u);
  EXPECT_EQ(lowbias32_tail(1), 0x688990C0u);  // 1 has no high half to shift in
  EXPECT_EQ(lowbias32_tail(0x12345678u), 0x072AF89Eu);
  for (uint32_t v : {0x41B4u, 0x5C014u, 0xDEADBEEFu, 0xFFFFFFFFu}) EXPECT_EQ(lowbias32_tail(v), lowbias32(v ^ (v >> 16)));
}

TEST(TextBuffers, FormattersAndCopies) {
  char buf[16];
  std::memset(buf, '#', sizeof buf);
  format_number_right(buf, 3, 12345);
  EXPECT_EQ(std::string(buf, 4), "345#");
  format_number_right(buf, 5, 42);
  EXPECT_EQ(std::string(buf, 5), "   42");
  format_number_left(buf, 5, 42);
  EXPECT_EQ(std::string(buf, 5), "42   ");
  format_number_left(buf, 4, 0);
  EXPECT_EQ(std::string(buf, 4), "0   ");
  format_digits(buf, 4, 123456);
  EXPECT_EQ(std::string(buf, 4), "3456");
  format_digits(buf, 3, 7);
  EXPECT_EQ(std::string(buf, 3), "007");

  char clock[9];
  format_clock(180000 * 3 + 3000 * 5 + 50 * 9, clock);
  EXPECT_STREQ(clock, " 3.05.09");
  format_clock(180000 * 23 + 3000 * 59 + 50 * 59 + 49, clock);
  EXPECT_STREQ(clock, "23.59.59");
  format_clock(180000 * 24, clock);
  EXPECT_STREQ(clock, " 0.00.00");

  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(copy_text(buf, 4, "HELLO"), 3u);
  EXPECT_STREQ(buf, "HEL");
  EXPECT_EQ(copy_text(buf, 8, "HI"), 2u);
  EXPECT_STREQ(buf, "HI");
  EXPECT_EQ(copy_text(buf, 0, "HI"), 0u);
  EXPECT_STREQ(buf, "HI");

  char line[8];
  std::memcpy(line, "........", 8);
  overlay_text(line, 8, 5, "ABCD", 4);
  EXPECT_EQ(std::string(line, 8), ".....ABC");
  overlay_text(line, 8, 9, "Z", 1);
  EXPECT_EQ(std::string(line, 8), ".....ABC");
  overlay_text(line, 8, 0, "X\0Y", 3);
  EXPECT_EQ(std::string(line, 8), std::string("X\0Y..ABC", 8));
}

}  // namespace
}  // namespace szorbix
