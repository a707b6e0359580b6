// Console fonts and text: font slots built here, drawn into a small page and compared pixel by pixel;
// measuring, size choice, fonts that draw nothing, and wrapping for the terminal.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "qvn_harness.h"
#include "runtime_state.h"

namespace {

using qvn_test::ConsoleHarness;
using Picture = std::vector<std::string>;

// One size of a test font: glyphs as rows of '#' (ink) and '.', characters without a picture left blank.
struct TestSize {
  uint8_t nominal;
  uint8_t width;
  uint8_t height;
  std::map<char, Picture> glyphs;
};

uint8_t* slot_at(uint8_t* base, uint32_t slot) {
  return base + QUARN_FONT_SLOTS_OFFSET + size_t{slot} * QUARN_FONT_SLOT_SIZE;
}

// Writes a font slot of these pictured sizes.
void write_slot(uint8_t* base, uint32_t slot, const std::vector<TestSize>& sizes) {
  std::vector<qvn_test::FontSize> font;
  for (const TestSize& z : sizes) {
    font.push_back({z.nominal, z.width, z.height, nullptr});
    if (z.glyphs.empty()) continue;
    font.back().ink = [&z](uint32_t glyph, uint32_t x, uint32_t y) {
      const auto it = z.glyphs.find(char(glyph + 32));
      return it != z.glyphs.end() && y < it->second.size() && x < it->second[y].size() && it->second[y][x] == '#';
    };
  }
  qvn_test::write_font_slot(base, slot, font);
}

Picture solid(int w, int h) { return Picture(size_t(h), std::string(size_t(w), '#')); }

TextStyle style_of(uint8_t font, uint8_t size, uint8_t colour) {
  TextStyle s{};
  s.font = font;
  s.size = size;
  s.colour = colour;
  s.opacity = 1.0f;
  return s;
}

// Slot 0: a 4 x 5 size (nominal 8) with A, # and ?, an 8 x 8 size (nominal 16) and a 3 x 3 size
// (nominal 6) with a solid #. Slot 3: the cartridge's thirteen square sizes, blank. Slot 1: a size whose
// glyphs would run past the slot into slot 2, which is all ink but has no magic.
class Text : public testing::Test {
 protected:
  Text() : h(false) {
    write_slot(h.base(), 0,
               {{16, 8, 8, {{'#', solid(8, 8)}}},
                {8, 4, 5,
                 {{'A', {".##.", "#..#", "####", "#..#", "#..#"}},
                  {'#', solid(4, 5)},
                  {'?', {"###.", "...#", ".##.", "....", ".#.."}}}},
                {6, 3, 3, {{'#', solid(3, 3)}}}});
    std::vector<TestSize> square;
    for (uint8_t n : {128, 96, 80, 64, 48, 32, 24, 20, 16, 14, 12, 10, 8}) square.push_back({n, n, n, {}});
    write_slot(h.base(), 3, square);
    uint8_t* s1 = slot_at(h.base(), 1);
    memcpy(s1, "KZVFNT04", 8);
    quarn_store_u32le(s1 + 8, 1);
    quarn_store_u32le(s1 + 16, QUARN_FONT_SLOT_SIZE - 16);
    s1[20] = 8;
    s1[21] = 6;
    s1[22] = 8;
    memset(slot_at(h.base(), 2), 0xFF, QUARN_FONT_SLOT_SIZE);
    h.attach();
  }

  void screen(int w, int height) {
    qvn_gfx_set_resolution(uint32_t(w), uint32_t(height));
    qvn_host_select_framebuffer(0);
    memset(qvn_framebuffer, 0, size_t(w) * size_t(height));
  }

  Picture picture() const {
    Picture rows;
    for (int y = 0; y < qvn_screen_height; ++y) {
      std::string row;
      for (int x = 0; x < qvn_screen_width; ++x) {
        const uint8_t v = h.pixel(x, y);
        row += v == 0 ? '.' : "0123456789abcdef"[v & 15];
      }
      rows.push_back(row);
    }
    return rows;
  }

  ConsoleHarness h;
};

TEST_F(Text, GlyphsAreDrawnAtThePenWithTheLetterSpacing) {
  screen(16, 7);
  TextStyle s = style_of(0, 8, 5);
  s.letter_spacing = 1;
  qvn_text_draw("A#?", 1, 1, &s);
  EXPECT_EQ(picture(), (Picture{
                           "................",
                           "..55..5555.555..",
                           ".5..5.5555....5.",
                           ".5555.5555..55..",
                           ".5..5.5555......",
                           ".5..5.5555..5...",
                           "................",
                       }));
}

TEST_F(Text, BytesOutsideThePrintableRangeDrawAQuestionMark) {
  screen(12, 5);
  TextStyle s = style_of(0, 8, 9);
  qvn_text_draw("\xC3\xA9\x01", 0, 0, &s);  // a two-byte character and a control byte
  EXPECT_EQ(picture(), (Picture{
                           "999.999.999.",
                           "...9...9...9",
                           ".99..99..99.",
                           "............",
                           ".9...9...9..",
                       }));
}

TEST_F(Text, NewlinesAndPerCharacterColoursAndOffsetsFollowTheByteIndex) {
  screen(4, 11);
  uint8_t colours[] = {1, 0, 2};
  int32_t offsets[] = {0, 0, -1};
  TextStyle s = style_of(0, 8, 7);
  s.line_gap = 1;
  s.colours = colours;
  s.offsets_y = offsets;
  qvn_text_draw("A\nA", 0, 0, &s);
  EXPECT_EQ(picture(), (Picture{
                           ".11.",
                           "1..1",
                           "1111",
                           "1..1",
                           "1..1",
                           ".22.",
                           "2..2",
                           "2222",
                           "2..2",
                           "2..2",
                           "....",
                       }));
}

TEST_F(Text, TheShadowGoesDownFirstAndTheTextCoversIt) {
  screen(6, 6);
  TextStyle s = style_of(0, 6, 3);
  s.shadow_offset = 2;
  s.shadow_colour = 2;
  qvn_text_draw("#", 0, 0, &s);
  EXPECT_EQ(picture(), (Picture{
                           "333...",
                           "333...",
                           "33322.",
                           "..222.",
                           "..222.",
                           "......",
                       }));
}

TEST_F(Text, OpacityDithersInTargetPixels) {
  const Picture full(8, "77777777");
  const Picture half = {"7.7.7.7.", ".7.7.7.7", "7.7.7.7.", ".7.7.7.7",
                        "7.7.7.7.", ".7.7.7.7", "7.7.7.7.", ".7.7.7.7"};
  const Picture quarter = {"7.7.7.7.", "........", "7.7.7.7.", "........",
                           "7.7.7.7.", "........", "7.7.7.7.", "........"};
  const Picture none(8, "........");
  const struct {
    float opacity;
    const Picture& expected;
  } cases[] = {{1.5f, full}, {1.0f, full}, {0.5f, half}, {0.25f, quarter},
               {0.001f, none}, {0.0f, none}, {-1.0f, none}, {NAN, none}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.opacity);
    screen(8, 8);
    TextStyle s = style_of(0, 16, 7);
    s.opacity = c.opacity;
    qvn_text_draw("#", 0, 0, &s);
    EXPECT_EQ(picture(), c.expected);
  }

  // The pattern stays with the target, wherever the glyph lands.
  screen(8, 8);
  qvn_draw_state.origin_x = -1;
  TextStyle s = style_of(0, 16, 7);
  s.opacity = 0.5f;
  qvn_text_draw("#", 0, 0, &s);
  Picture shifted = half;
  for (std::string& row : shifted) row[0] = '.';
  EXPECT_EQ(picture(), shifted);
}

TEST_F(Text, GlyphsAreShiftedByTheOriginAndCutToTheClip) {
  screen(8, 6);
  qvn_draw_state = {2, 1, 1, 1, 5, 4};
  TextStyle s = style_of(0, 8, 1);
  qvn_text_draw("#", 3, 1, &s);
  s.colour = 2;
  qvn_text_draw("#", 6, 2, &s);
  s.colour = 3;
  qvn_text_draw("#", -100000, 2000000000, &s);  // far outside: nothing, and no overflow on the way
  EXPECT_EQ(picture(), (Picture{
                           "........",
                           ".11122..",
                           ".11122..",
                           ".11122..",
                           ".11122..",
                           "........",
                       }));
}

TEST_F(Text, FontsWithoutGlyphsDrawNothing) {
  screen(16, 10);
  for (uint8_t font : {1, 2, 4, 5, 7, 8, 200}) {
    SCOPED_TRACE(int(font));
    TextStyle s = style_of(font, 8, 4);
    s.shadow_offset = 1;
    qvn_text_draw("A#?", 0, 0, &s);
  }
  qvn_text_draw(nullptr, 0, 0, nullptr);
  EXPECT_EQ(picture(), Picture(10, std::string(16, '.')));
}

TEST_F(Text, SizesPickTheFirstNotLargerThanAsked) {
  const struct {
    uint8_t font;
    uint8_t size;
    int32_t width;
  } cases[] = {
      {3, 15, 14}, {3, 200, 128}, {3, 4, 8}, {3, 0, 8}, {3, 128, 128}, {3, 16, 16}, {3, 255, 128},
      {0, 100, 8}, {0, 8, 4}, {0, 7, 3}, {0, 1, 3},
      {1, 8, 6},  // a size whose glyphs do not fit still has its cell
      {2, 8, 8}, {5, 16, 8}, {4, 8, 8}, {200, 8, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.font) << "/" << int(c.size));
    EXPECT_EQ(qvn_text_char_width(c.font, c.size), c.width);
  }
}

TEST_F(Text, MeasureGivesTheWidestRightEdge) {
  int32_t spacing[] = {5, 0};
  TextStyle square = style_of(3, 8, 1);
  square.letter_spacing = 1;
  TextStyle per_char = square;
  per_char.spacing = spacing;
  TextStyle reserved = style_of(5, 8, 1);
  reserved.letter_spacing = 3;
  TextStyle none = style_of(200, 8, 1);
  none.letter_spacing = 1;
  none.shadow_offset = 4;  // the shadow does not count
  const struct {
    const char* text;
    const TextStyle* style;
    int32_t width;
  } cases[] = {
      {"AB", &square, 17},   {"AB\nC", &square, 17}, {"A\nBCD", &square, 26}, {"", &square, 0},
      {"AB", &per_char, 21}, {"ABCD", &reserved, 9}, {"AB", &none, 17},       {nullptr, &square, 0},
      {"AB", nullptr, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text != nullptr ? c.text : "(null)");
    EXPECT_EQ(qvn_text_measure(c.text, c.style), c.width);
  }
}

std::vector<std::string> wrap(const char* text, int32_t width, int32_t spacing = 0) {
  TextStyle s = style_of(200, 8, 1);  // 8 pixels a character
  s.letter_spacing = spacing;
  std::vector<std::string> lines;
  const int32_t n = qvn_text_wrap(
      text, &s, width, [](const char* line, void* ctx) { static_cast<std::vector<std::string>*>(ctx)->push_back(line); },
      &lines);
  EXPECT_EQ(n, int32_t(lines.size()));
  EXPECT_EQ(qvn_text_wrap(text, &s, width, nullptr, nullptr), n);  // counting alone gives the same
  return lines;
}

TEST_F(Text, WrapBreaksAtSpacesAndAfterHyphens) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* text;
    int32_t width;
    int32_t spacing;
    Lines lines;
  } cases[] = {
      {"hello world", 40, 0, {"hello", "world"}},
      {"hello world", 48, 0, {"hello", "world"}},
      {"hello world", 1000, 0, {"hello world"}},
      {"well-known", 48, 0, {"well-", "known"}},
      {"hello  world", 40, 0, {"hello", "world"}},  // spaces that open a wrapped line are dropped
      {" indented", 1000, 0, {" indented"}},
      {"abcdefghij", 32, 0, {"abcd", "efgh", "ij"}},  // no break point: cut before the character
      {"abc", 17, 1, {"ab", "c"}},                    // 8, then 8 + 1 more per character
      {"abc", 0, 0, {"a", "b", "c"}},                 // a line's first character always fits
      {"a\n\nb\n", 1000, 0, {"a", "", "b"}},
      {"one two three", 64, 0, {"one two", "three"}},
      {"", 100, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap(c.text, c.width, c.spacing), c.lines);
  }
}

TEST_F(Text, WrapCarriesTheColourControlOntoTheNextLine) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* text;
    int32_t width;
    Lines lines;
  } cases[] = {
      {"\x01" "1Fab cd", 16, {"\x01" "1Fab", "\x01" "1Fcd"}},
      {"\x01" "1Fab\x02 cd", 16, {"\x01" "1Fab\x02", "cd"}},
      {"ab \x01" "0Acd", 16, {"ab", "\x01" "0Acd"}},
      {"ab\n\x01" "1F", 100, {"ab"}},  // a colour alone is no line
      // A control with fewer than two digits is kept with both, so no character that comes to follow
      // it in a line is read as its second digit: "\x01" "7c" would be colour 0x7C and lose the c.
      {"\x01" "7xyz", 16, {"\x01" "70xy", "\x01" "70z"}},
      {"\x01" "7xyc", 16, {"\x01" "70xy", "\x01" "70c"}},
      {"\x01" "xyab", 16, {"\x01" "00xy", "\x01" "00ab"}},
      {"ab \x01" "a b", 16, {"ab", "\x01" "A0b"}},  // the blank between the control and b is dropped
      {"ab\n\x01" "7", 100, {"ab"}},  // still no line alone
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(wrap(c.text, c.width), c.lines);
  }
}

TEST_F(Text, WrappedLinesHoldAtMost158Characters) {
  const std::string long_line(170, 'x');
  EXPECT_EQ(wrap(long_line.c_str(), 1 << 30), (std::vector<std::string>{std::string(158, 'x'), std::string(12, 'x')}));
  EXPECT_EQ(wrap(long_line.c_str(), 8 * 100), (std::vector<std::string>{std::string(100, 'x'), std::string(70, 'x')}));
  TextStyle s = style_of(200, 8, 1);
  EXPECT_EQ(qvn_text_wrap(nullptr, &s, 10, nullptr, nullptr), 0);
}

}  // namespace
