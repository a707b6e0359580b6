// Terminal drawing: layout of the panel and its footer, the scroll-back rows, the input line's window on a
// long line, inline colour controls, and a panel's frame, read back pixel by pixel from the page.
#include <algorithm>
#include <vector>

#include "terminal_fixture.h"

namespace {

using terminal_test::kCell;
using terminal_test::TerminalTest;

struct TerminalDraw : TerminalTest {
  TerminalDraw() {
    qvn_terminal_init(nullptr);
    qvn_terminal_open();
    qvn_terminal_clear();
  }
  uint8_t at(int x, int y) const { return h.pixel(x, y); }
  void clear_page() { memset(qvn_framebuffer, 0, size_t(qvn_screen_width) * size_t(qvn_screen_height)); }
};

TEST_F(TerminalDraw, BuiltInThemeOnTheGameScreenTakesTheShortHintsAndItsMinimumHeight) {
  EXPECT_EQ(qvn_terminal_text_width(), 268);
  // At 9 pixels a character (8 and spacing 1) the long hints need five lines, the short ones four:
  // "~ close", "TAB/CTRL+SPACE complete", "UP/DN history  |  PAGE scroll", "help".
  int32_t x = 0, y = 0, w = 0, hgt = 0;
  qvn_terminal_layout(&x, &y, &w, &hgt);
  const int32_t s = 16 - 4;
  EXPECT_EQ(hgt, s + 18 * 4 + 90);
  EXPECT_EQ(x, 14);
  EXPECT_EQ(w, 320 - 28);
  EXPECT_EQ(y, 273 - hgt - 14);
  EXPECT_EQ(qvn_terminal_visible_lines(hgt), 1);

  qvn_terminal_draw();
  const int32_t footer = y + hgt - 18 * 4;
  EXPECT_EQ(at(20, footer), 2);          // footer separator
  EXPECT_EQ(at(26, footer + 2), 52);     // '~' of the first hint line, in the hint colour
  EXPECT_EQ(at(26, footer + 2 + 18 * 3), 52);  // "help" on the fourth
  EXPECT_EQ(at(14, y), 5);               // border
  EXPECT_EQ(at(20, y + 5), 5);           // title bar
  EXPECT_EQ(at(26, y + 12), 15);         // "QUARN TERMINAL" in the title style
  EXPECT_EQ(at(20, y + 40), 3);          // panel fill

  // Full height keeps the panel's top at y 14; it never grows past the screen less the margins.
  qvn_terminal_set_height(1.0f);
  qvn_terminal_layout(&x, &y, &w, &hgt);
  EXPECT_EQ(hgt, 273 - 28);
  EXPECT_EQ(y, 14);
  EXPECT_EQ(qvn_terminal_visible_lines(hgt), (hgt - 72 - 90) / s);
}

TEST_F(TerminalDraw, StoredLinesFillTheBottomRowsNewestLast) {
  qvn_gfx_set_resolution(480, 400);
  qvn_host_select_framebuffer(0);
  qvn_terminal_set_height(1.0f);
  qvn_terminal_lock(1);  // the locked hints: fewer lines to count
  qvn_terminal_clear();
  int32_t y0 = 0, hgt = 0;
  qvn_terminal_layout(nullptr, &y0, nullptr, &hgt);
  const int32_t v = qvn_terminal_visible_lines(hgt);
  ASSERT_GE(v, 10);
  // 47 characters a line: the locked long hints take two lines.
  const int32_t n = 2;
  ASSERT_EQ(hgt, 400 - 28);
  ASSERT_EQ(v, (hgt - 18 * n - 90) / 12);

  const uint32_t kinds[5] = {QVN_TERM_OUTPUT, QVN_TERM_HEADING, QVN_TERM_HINT, QVN_TERM_ERROR, QVN_TERM_SUCCESS};
  for (uint32_t k : kinds) qvn_terminal_print("X", k);
  clear_page();
  qvn_terminal_draw();
  const uint8_t colours[5] = {130, 40, 52, 31, 45};
  int32_t found_rows = 0;
  for (int i = 0; i < v; ++i) {
    const int32_t row_y = y0 + hgt - 18 * n - 42 - 12 - i * 12;
    if (i < 5) {
      EXPECT_EQ(at(26, row_y + 6), colours[4 - i]) << "row " << i;  // below the overlap of the line above
      ++found_rows;
    } else {
      EXPECT_EQ(at(26, row_y + 6), 3) << "row " << i;  // nothing above the oldest line
    }
  }
  EXPECT_EQ(found_rows, 5);
}

TEST_F(TerminalDraw, InputLineShowsAWindowThatFollowsTheCursor) {
  const std::string line = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += char('a' + i % 26);
    return s;
  }();
  type(line);
  tick();
  qvn_terminal_draw();
  // k = (268 + 1 - 8 - 6) / 9 = 28 characters fit.
  EXPECT_EQ(qvn::terminal().first_shown, 100 - 28 + 1);
  tap_tick(140);  // Home
  qvn_terminal_draw();
  EXPECT_EQ(qvn::terminal().first_shown, 0);
  tap_tick(141);  // End
  qvn_terminal_draw();
  EXPECT_EQ(qvn::terminal().first_shown, 100 - 28 + 1);
}

TEST_F(TerminalDraw, CursorBarBlinksInTheTitleColour) {
  int32_t y0 = 0, hgt = 0;
  qvn_terminal_layout(nullptr, &y0, nullptr, &hgt);
  const int32_t u = y0 + hgt - 18 * 4 - 30;
  const int32_t x1 = 32 + kCell;
  clear_page();
  tick(0.1f);
  qvn_terminal_draw();
  EXPECT_EQ(at(x1, u + 16 + 10), 5);
  EXPECT_EQ(at(x1 + kCell - 1, u + 16 + 11), 5);
  tick(0.5f);
  clear_page();
  qvn_terminal_draw();
  EXPECT_EQ(at(x1, u + 16 + 10), 3);
}

TEST_F(TerminalDraw, InlineColourControls) {
  TextStyle s{};
  s.font = 3;
  s.size = 16;
  s.colour = 7;
  s.opacity = 1.0f;
  s.letter_spacing = 1;
  struct Case {
    std::string text;
    std::vector<std::pair<int, uint8_t>> glyphs;  // left edge and colour of each glyph drawn
    int after;                                    // first column past the text
  };
  // Each run of plain bytes starts where the one before measured its end.
  const Case cases[] = {
      {"A\x01" "1FBC", {{10, 7}, {18, 31}, {27, 31}}, 35},
      {"A\x01" "1FB\x02" "C", {{10, 7}, {18, 31}, {26, 7}}, 34},
      {"\x01" "5xy", {{10, 0x50}, {19, 0x50}}, 27},  // one digit: the other counts as 0; x and y stay text
      {"\x01" "zA", {{10, 0}, {19, 0}}, 27},
      {"AB\x01", {{10, 7}, {19, 7}}, 27},  // a control at the very end reads nothing past it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    memset(qvn_framebuffer, 99, size_t(qvn_screen_width) * size_t(qvn_screen_height));
    qvn_terminal_draw_text(c.text.c_str(), 10, 10, &s);
    for (auto [x, colour] : c.glyphs) {
      EXPECT_EQ(at(x, 12), colour) << x;
      EXPECT_EQ(at(x + kCell - 1, 12), colour) << x;
    }
    EXPECT_EQ(at(c.after, 12), 99);
  }
}

int g_draw_calls = 0;
int32_t g_panel[4];
void record_panel(int32_t x, int32_t y, int32_t w, int32_t hh) {
  ++g_draw_calls;
  g_panel[0] = x, g_panel[1] = y, g_panel[2] = w, g_panel[3] = hh;
}

TEST_F(TerminalDraw, PanelGetsTheFrameOnlyAndItsRectangle) {
  g_draw_calls = 0;
  qvn_terminal_set_panel(nullptr, record_panel);
  qvn::terminal_set_panel_height(200);
  clear_page();
  qvn_terminal_draw();
  ASSERT_EQ(g_draw_calls, 1);
  EXPECT_EQ(g_panel[0], 14);
  EXPECT_EQ(g_panel[2], 320 - 28);
  EXPECT_EQ(g_panel[3], 200);
  EXPECT_EQ(g_panel[1], 273 - 200 - 14);
  EXPECT_EQ(at(14, g_panel[1]), 5);
  EXPECT_EQ(at(20, g_panel[1] + 5), 3);  // no title bar: the fill only
  EXPECT_EQ(qvn_draw_state.clip_left, 0);
  EXPECT_EQ(qvn_draw_state.clip_right, 319);

  qvn_terminal_close();
  clear_page();
  qvn_terminal_draw();
  EXPECT_EQ(g_draw_calls, 1);
  EXPECT_EQ(at(14, 200), 0);
}

TEST_F(TerminalDraw, TinyScreensDrawInsideThePage) {
  // The page lies inside the console memory, so a write beside it is no fault the sanitizers see: the
  // bytes before and after the page must come out as they went in.
  constexpr size_t kAround = 64 * 1024;
  for (auto [w, hh] : {std::pair{1, 1}, std::pair{10, 10}, std::pair{27, 40}, std::pair{28, 29},
                       std::pair{60, 20}, std::pair{320, 30}}) {
    qvn_gfx_set_resolution(uint32_t(w), uint32_t(hh));
    uint8_t* page = qvn_host_select_framebuffer(0);
    const size_t size = size_t(w) * size_t(hh);
    ASSERT_EQ(page, h.base() + QUARN_FRAMEBUFFERS_OFFSET);
    const std::vector<uint8_t> before_page(page - kAround, page);
    memset(page, 0, size);
    memset(page + size, 0xA5, kAround);
    for (bool panel_set : {false, true}) {
      qvn_terminal_set_height(panel_set ? 1.0f : 0.25f);
      qvn_terminal_print("some text to wrap on a tiny screen", QVN_TERM_OUTPUT);
      qvn_terminal_draw();
    }
    SCOPED_TRACE(testing::Message() << w << "x" << hh);
    EXPECT_TRUE(std::equal(before_page.begin(), before_page.end(), page - kAround));
    EXPECT_EQ(std::count(page + size, page + size + kAround, 0xA5), ptrdiff_t(kAround));
    if (w >= 60) {
      EXPECT_LT(std::count(page, page + size, 0), ptrdiff_t(size)) << "the terminal drew nothing";
    }
  }
}

}  // namespace
