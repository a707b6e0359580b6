/*
 * Draws the score rail across rows 12 to 17 and the picture columns in the left and right margins,
 * all with pens from 64 up. side_panel_init writes the 58 fixed pens 64 to 121, allocates the
 * letter and rank pens from 122 and the armour gradient from 135, and copies the frame, ship and
 * letter pictures from the sheet into one shared cache. It also turns each frame row into runs of
 * one colour, and drawing does nothing until init has marked that cache ready. Each frame,
 * side_panel_snapshot copies the player records into the SidePanel, side_panel_draw paints the
 * rail from it, and side_panel_draw_margins paints the columns. rail_clock_step refreshes the
 * clock from local time every 3000 calls.
 */
#include "side_panels.h"

#include <algorithm>
#include <array>

#include "actors.h"
#include "game_state.h"
#include "players.h"
#include "palette_fade.h"
#include "pixel_plot.h"
#include "qvn.h"
#include "szorbix/sheet_registry.h"

namespace szorbix {
namespace {

constexpr int kRailWidth = 304;
constexpr int kFrameRows = 6;
constexpr sheet::SheetRect kRailFrame = sheet::kRailFrame;
constexpr sheet::SheetRect kRailShip = sheet::kRailShip;
static_assert(kRailFrame.w == kRailWidth && kRailFrame.h == kFrameRows, "the rail frame is 304 x 6");
// Each of the six rows is scanned over 288 columns and yields at most one run per column, so the
// runs never outnumber this.
constexpr int kMaxRuns = kFrameRows * 288;
// rail_clock_step adds this plus one, so the clock refreshes every 3000 steps.
constexpr int16_t kClockPeriod = 2999;

struct FrameRun {
  int16_t x;
  int16_t length;
  uint8_t y;
  uint8_t colour;
};

struct Pen {
  uint8_t r, g, b;
};

// Cached from the sheet at set-up: the frame rows, the ship icon and the five letter icons.
struct RailCache {
  // Rows of the frame as copied from the sheet; only their first 288 columns become runs.
  std::array<std::array<uint8_t, kRailWidth>, kFrameRows> frame{};
  std::array<FrameRun, kMaxRuns> runs{};
  int run_count = 0;
  std::array<std::array<uint8_t, 16>, 6> ship{};
  std::array<std::array<std::array<uint8_t, 16>, 9>, 5> letters{};
  // Indexed as letter_pens[player][letter][shade 0..3], rank_pens[player][mark] and
  // armour_pens[player][row 0..7].
  uint8_t letter_pens[2][5][4] = {};
  uint8_t rank_pens[2][6] = {};
  uint8_t armour_pens[2][8] = {};
  uint8_t magenta = 0;
  uint8_t white = 0;
  bool ready = false;
};
// One cache serves every panel: side_panel_init fills it and the drawers read it.
RailCache& cache() {
  static RailCache c;
  return c;
}

// 8 x 6 glyphs, bit 7 leftmost: digits, then C O N T I U E, a blank and two spare marks.
constexpr uint8_t kGlyphs[20][6] = {
    {0x7C, 0xC6, 0xCE, 0xD6, 0xE6, 0x7C}, {0x18, 0x38, 0x18, 0x18, 0x18, 0x7E}, {0x7C, 0xC6, 0x0C, 0x38, 0x60, 0xFE},
    {0xFC, 0x06, 0x3C, 0x06, 0x06, 0xFC}, {0x1C, 0x3C, 0x6C, 0xCC, 0xFE, 0x0C}, {0xFE, 0xC0, 0xFC, 0x06, 0x06, 0xFC},
    {0x7C, 0xC0, 0xFC, 0xC6, 0xC6, 0x7C}, {0xFE, 0x06, 0x0C, 0x18, 0x30, 0x30}, {0x7C, 0xC6, 0x7C, 0xC6, 0xC6, 0x7C},
    {0x7C, 0xC6, 0xC6, 0x7E, 0x06, 0x7C}, {0x7C, 0xC6, 0xC0, 0xC0, 0xC6, 0x7C}, {0x7C, 0xC6, 0xC6, 0xC6, 0xC6, 0x7C},
    {0xC6, 0xE6, 0xF6, 0xDE, 0xCE, 0xC6}, {0xFE, 0x18, 0x18, 0x18, 0x18, 0x18}, {0x7E, 0x18, 0x18, 0x18, 0x18, 0x7E},
    {0xC6, 0xC6, 0xC6, 0xC6, 0xC6, 0x7C}, {0xFE, 0xC0, 0xF8, 0xC0, 0xC0, 0xFE}, {0, 0, 0, 0, 0, 0},
    {0x00, 0x00, 0x7E, 0x00, 0x00, 0x00}, {0x00, 0x18, 0x18, 0x00, 0x18, 0x00},
};
// 3 x 6 credit digits, the low four bits of each row, bit 3 leftmost.
constexpr uint8_t kSmallDigits[10][6] = {
    {0xE, 0xA, 0xA, 0xA, 0xA, 0xE}, {0x4, 0xC, 0x4, 0x4, 0x4, 0xE}, {0xE, 0x2, 0xE, 0x8, 0x8, 0xE},
    {0xE, 0x2, 0x6, 0x2, 0x2, 0xE}, {0xA, 0xA, 0xE, 0x2, 0x2, 0x2}, {0xE, 0x8, 0xE, 0x2, 0x2, 0xE},
    {0xE, 0x8, 0xE, 0xA, 0xA, 0xE}, {0xE, 0x2, 0x2, 0x4, 0x4, 0x4}, {0xE, 0xA, 0xE, 0xA, 0xA, 0xE},
    {0xE, 0xA, 0xE, 0x2, 0x2, 0xE},
};
// Clock digits, three columns (bit 2 leftmost): hours 7 rows, minutes 5 rows.
constexpr uint8_t kHourDigits[10][7] = {
    {7, 5, 5, 5, 5, 5, 7}, {2, 6, 2, 2, 2, 2, 7}, {7, 1, 1, 7, 4, 4, 7}, {7, 1, 1, 3, 1, 1, 7},
    {5, 5, 5, 7, 1, 1, 1}, {7, 4, 4, 7, 1, 1, 7}, {7, 4, 4, 7, 5, 5, 7}, {7, 1, 1, 2, 2, 2, 2},
    {7, 5, 5, 7, 5, 5, 7}, {7, 5, 5, 7, 1, 1, 7},
};
// The minutes are drawn from clock row 2, so their five rows end level with the hours' seven.
constexpr uint8_t kMinuteDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};
// Armour bars by level: one to four bars two pixels wide, four apart, from the left.
constexpr uint16_t kArmourBars[5] = {0x0000, 0xC000, 0xCC00, 0xCCC0, 0xCCCC};
// Multiplier icons (16 x 5), bit 15 leftmost: "x2" and "x5".
constexpr uint16_t kTimesTwo[5] = {0x8BC0, 0x5040, 0x23C0, 0x5200, 0x8BC0};
constexpr uint16_t kTimesFive[5] = {0x8BC0, 0x5200, 0x23C0, 0x5040, 0x8BC0};
// The continues letter "C", 7 x 6, bit 7 leftmost.
constexpr uint8_t kContinueC[6] = {0x7C, 0xC6, 0xC0, 0xC0, 0xC6, 0x7C};

// The fourth shade of each rail letter, in letter order.
constexpr Pen kLetterColour[5] = {{255, 0, 0}, {240, 128, 0}, {0, 240, 0}, {48, 192, 240}, {240, 0, 240}};
constexpr Pen kRankColours[6] = {{255, 0, 0}, {255, 136, 0}, {0, 255, 0}, {51, 68, 255}, {255, 0, 255}, {255, 255, 255}};
// Four shades per player; allocate_pens mirrors them over eight rows in the order 0 1 2 3 3 2 1 0.
constexpr Pen kArmourGradient[2][4] = {{{0, 32, 96}, {0, 64, 144}, {16, 112, 192}, {64, 160, 240}},
                                       {{0, 96, 0}, {32, 144, 32}, {80, 192, 80}, {128, 240, 128}}};

// Fixed pens 64..121.
constexpr Pen kFixedPens[] = {
    {187, 221, 255}, {170, 204, 238}, {153, 187, 221}, {136, 170, 204}, {119, 153, 187}, {102, 136, 170},
    {204, 255, 204}, {170, 255, 170}, {136, 255, 136}, {102, 255, 102}, {68, 255, 68},   {34, 255, 34},
    {255, 153, 153}, {255, 136, 136}, {255, 119, 119}, {255, 102, 102}, {255, 85, 85},   {255, 68, 68},
    {255, 255, 255}, {238, 238, 238}, {221, 221, 221}, {204, 204, 204}, {187, 187, 187}, {170, 170, 170},
    {255, 255, 255}, {221, 221, 221}, {187, 187, 187}, {153, 153, 153}, {119, 119, 119}, {85, 85, 85},
    {187, 221, 255}, {136, 153, 204}, {51, 68, 119},   {221, 255, 187}, {153, 204, 136}, {68, 119, 51},
    {255, 238, 204}, {238, 221, 187}, {221, 204, 170}, {204, 187, 153}, {187, 170, 136}, {170, 153, 119},
    {0, 255, 255},   {0, 221, 238},   {0, 187, 221},   {0, 153, 204},   {0, 119, 187},   {0, 85, 170},
    {255, 136, 136}, {221, 119, 119}, {187, 102, 102}, {153, 85, 85},   {119, 68, 68},
    {136, 255, 136}, {119, 221, 119}, {102, 187, 102}, {85, 153, 85},   {68, 119, 68},
};
// The 58 pens fill 64 to 121 exactly.
static_assert(sizeof kFixedPens / sizeof kFixedPens[0] == 58);

// Distinct colours get one pen each, in order of first use, from `first`.
struct PenAllocator {
  Pen used[16];
  int count = 0;
  int first;
  explicit PenAllocator(int f) : first(f) {}
  // Linear search, so a repeated colour gets back its first pen; used holds up to 16 colours.
  uint8_t pen(Pen p) {
    for (int i = 0; i < count; ++i) {
      if (used[i].r == p.r && used[i].g == p.g && used[i].b == p.b) return uint8_t(first + i);
    }
    used[count] = p;
    return uint8_t(first + count++);
  }
};

// The letter and rank-mark pens (122 up) and the armour gradients (135 up), in order of first use.
void allocate_pens(RailCache& c, PenAllocator& letters, PenAllocator& armour) {
  for (int p = 0; p < 2; ++p) {
    for (int l = 0; l < 5; ++l) {
      c.letter_pens[p][l][0] = letters.pen({255, 255, 255});
      // Player 0's first letter gets a blue of its own, and with it a pen of its own.
      c.letter_pens[p][l][1] = letters.pen(p == 0 && l == 0 ? Pen{0, 0, 208} : Pen{0, 0, 221});
      c.letter_pens[p][l][2] = letters.pen({0, 0, 170});
      c.letter_pens[p][l][3] = letters.pen(kLetterColour[l]);
    }
    // With the tables as they stand, the letter and rank loops yield 13 distinct colours, pens 122
    // to 134; the rank red and white reuse earlier pens, as do the magenta and the second white
    // below.
    for (int m = 0; m < 6; ++m) c.rank_pens[p][m] = letters.pen(kRankColours[m]);
  }
  c.magenta = letters.pen({255, 0, 255});
  c.white = letters.pen({255, 255, 255});
  for (int p = 0; p < 2; ++p) {
    // Eight armour colours, four per player, land on pens 135 to 142.
    for (int r = 0; r < 8; ++r) c.armour_pens[p][r] = armour.pen(kArmourGradient[p][r < 4 ? r : 7 - r]);
  }
}

// Transparent sheet pixels read as 0.
uint8_t cached_pixel(int32_t sx, int32_t sy) { return sheet_opaque(sx, sy) ? sheet_pixel(sx, sy) : 0; }

void build_cache(RailCache& c) {
  for (int f = 0; f < kFrameRows; ++f) {
    for (int x = 0; x < kRailWidth; ++x) c.frame[f][x] = cached_pixel(kRailFrame.x + x, kRailFrame.sheet_y() + f);
  }
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 16; ++x) c.ship[y][x] = cached_pixel(kRailShip.x + x, kRailShip.sheet_y() + y);
  }
  for (int l = 0; l < 5; ++l) {
    const sheet::SheetRect& r = sheet::kRailLetter[l];
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 16; ++x) c.letters[l][y][x] = cached_pixel(r.x + x, r.sheet_y() + y);
    }
  }
  // The frame as runs of one colour; the background colours 0, 1, 4 and 8 are left out.
  c.run_count = 0;
  for (int f = 0; f < kFrameRows; ++f) {
    int start = 0;
    // x runs to 288 so that the last run of each row is flushed when x reaches 288.
    for (int x = 1; x <= 288; ++x) {
      if (x < 288 && c.frame[f][x] == c.frame[f][start]) continue;
      const uint8_t u = c.frame[f][start];
      // Background colours 0, 1, 4 and 8 are left undrawn. Runs are placed 20 columns to the right
      // and from row 12, and colour 16 becomes pen 82 + row, one pen per frame row.
      if (u != 0 && u != 1 && u != 4 && u != 8) {
        c.runs[c.run_count++] = {int16_t(start + 20), int16_t(x - start), uint8_t(f + 12),
                                 uint8_t(u == 16 ? 82 + f : u)};
      }
      start = x;
    }
  }
}

void refresh_clock(SidePanel& panel) {
  LocalTime now{};
  // Without a local time, the last hour and minute are kept.
  if (qvn_sys_local_time(&now)) {
    panel.clock_hour = uint8_t(now.hour);
    panel.clock_minute = uint8_t(now.minute);
  }
  const int ht = panel.clock_hour / 10 % 10, hu = panel.clock_hour % 10;
  const int mt = panel.clock_minute / 10 % 10, mu = panel.clock_minute % 10;
  for (int r = 0; r < 7; ++r) {
    uint16_t row = 0;
    // A zero hour tens digit is left blank. The hour digits sit at bits 13 and 9 upward and the
    // minute digits at bits 5 and 1 upward, each three bits wide; at 9.05 only the hour units and
    // both minute digits are drawn.
    if (ht != 0) row |= uint16_t(kHourDigits[ht][r] << 13);
    row |= uint16_t(kHourDigits[hu][r] << 9);
    if (r >= 2) row |= uint16_t((kMinuteDigits[mt][r - 2] << 5) | (kMinuteDigits[mu][r - 2] << 1));
    panel.clock_picture[r] = row;
  }
}

void panel_defaults(SidePanel& panel) {
  // The clock settings and the last time shown survive a reset; everything else returns to its
  // defaults: three lives each, two continues, and player 0 counted.
  const uint8_t shows = panel.shows_clock;
  const int16_t countdown = panel.clock_countdown;
  const uint8_t hour = panel.clock_hour, minute = panel.clock_minute;
  panel = SidePanel{};
  panel.players[0].lives = 3;
  panel.players[1].lives = 3;
  panel.players[0].counted = 1;
  panel.continues = 2;
  panel.shows_clock = shows;
  panel.clock_countdown = countdown;
  panel.clock_hour = hour;
  panel.clock_minute = minute;
}

void draw_glyph(uint8_t code, int32_t x, int32_t y, int pen_base) {
  if (code > 19) return;
  for (int r = 0; r < 6; ++r) {
    for (int b = 0; b < 8; ++b) {
      // Row r uses pen pen_base + r, so six consecutive pens shade the glyph from top to bottom;
      // codes above 19 draw nothing.
      if (kGlyphs[code][r] & (0x80 >> b)) put_pixel(x + b, y + r, uint8_t(pen_base + r));
    }
  }
}

void draw_bits16(uint16_t bits, int32_t x, int32_t y, uint8_t pen) {
  for (int b = 0; b < 16; ++b) {
    if (bits & (0x8000 >> b)) put_pixel(x + b, y, pen);
  }
}

void draw_score(uint32_t value, int32_t units_x, int pen_base) {
  // Always draws eight digits, leading zeros included, going leftward from units_x; any digits
  // above the eighth are not drawn.
  for (int d = 0; d < 8; ++d) {
    draw_glyph(uint8_t(value % 10), units_x - 8 * d, 12, pen_base);
    value /= 10;
  }
}

void draw_credits(uint32_t credits, int32_t x, int pen_base) {
  // Above kCreditsShownMax, six solid 3 x 6 blocks, 4 columns apart, stand in for the digits.
  if (credits > kCreditsShownMax) {
    for (int i = 0; i < 6; ++i) {
      for (int r = 0; r < 6; ++r) {
        for (int b = 0; b < 3; ++b) put_pixel(x + 4 * i + b, 12 + r, uint8_t(pen_base + r));
      }
    }
    return;
  }
  char digits[8];
  int n = 0;
  // Digits are collected from the units up and drawn from the most significant, 4 columns apart
  // from x; a value of 0 draws one digit.
  do {
    digits[n++] = char(credits % 10);
    credits /= 10;
  } while (credits != 0);
  for (int i = 0; i < n; ++i) {
    const uint8_t* glyph = kSmallDigits[int(digits[n - 1 - i])];
    for (int r = 0; r < 6; ++r) {
      for (int b = 0; b < 4; ++b) {
        if (glyph[r] & (0x8 >> b)) put_pixel(x + 4 * i + b, 12 + r, uint8_t(pen_base + r));
      }
    }
  }
}

void draw_player_rail(const RailPlayer& p, int32_t continue_x, int32_t units_x, int pen_base) {
  // Only the value 1 shows the continue prompt, which is blank on its blink phase; any other value
  // shows the score.
  if (p.awaiting_continue == 1) {
    uint8_t codes[8];
    continue_glyphs(p.continue_blink != 0, codes);
    for (int i = 0; i < 8; ++i) draw_glyph(codes[i], continue_x + 8 * i, 12, pen_base);
  } else {
    draw_score(p.score, units_x, pen_base);
  }
}

void draw_column(const RailCache& c, const RailPlayer& p, int player, int32_t x0, int ship_pen_base) {
  // Draws lives - 1 ship icons stacked 7 rows apart from row 28, so none when lives is 0 or 1; the
  // low two bits of a ship pixel pick one of three pens from ship_pen_base.
  for (int i = 0; i < p.lives - 1; ++i) {
    for (int y = 0; y < 6; ++y) {
      for (int x = 0; x < 16; ++x) {
        const int v = c.ship[y][x] & 3;
        if (v != 0) put_pixel(x0 + x, 28 + 7 * i + y, uint8_t(ship_pen_base + v - 1));
      }
    }
  }
  for (int l = 0; l < 5; ++l) {
    // A letter shows once collected, and every letter shows while extra_blink is set.
    if (!p.extra_blink && !(p.extra_letters & (1u << l))) continue;
    for (int y = 0; y < 9; ++y) {
      for (int x = 0; x < 16; ++x) {
        const int v = c.letters[l][y][x] & 3;
        if (v == 0) continue;
        // Shade 1 uses pen 0 in the top two rows and pen 1 below; shades 2 and 3 use their own
        // pens, which the blink phase replaces with magenta and white.
        uint8_t pen = c.letter_pens[player][l][v == 1 ? (y < 2 ? 0 : 1) : v];
        if (p.extra_blink && p.extra_blink_phase && v >= 2) pen = v == 2 ? c.magenta : c.white;
        put_pixel(x0 + x, 63 + 10 * l + y, pen);
      }
    }
  }
  for (int m = 0; m < 6; ++m) {
    // Rank mark m is an 8 x 2 bar at row 115 + 3m, starting 3 columns in.
    if (!(p.rank_marks & (1u << m))) continue;
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 8; ++x) put_pixel(x0 + 3 + x, 115 + 3 * m + y, c.rank_pens[player][m]);
    }
  }
  if (p.armour >= 1) {
    // Armour levels above 4 show four bars, and each of rows 134 to 141 takes its own gradient
    // pen.
    const uint16_t bars = kArmourBars[std::min(p.armour, 4)];
    for (int r = 0; r < 8; ++r) draw_bits16(bars, x0, 134 + r, c.armour_pens[player][r]);
  }
}

void draw_multiplier(const RailPlayer& p, int32_t x0, int pen_base) {
  // Only multipliers 2 and 5 have an icon.
  if (p.multiplier != 2 && p.multiplier != 5) return;
  const uint16_t* icon = p.multiplier == 2 ? kTimesTwo : kTimesFive;
  for (int r = 0; r < 5; ++r) draw_bits16(icon[r], x0, 21 + r, uint8_t(pen_base + r));
}

void draw_channel_indicator(uint32_t mask) {
  static constexpr uint8_t kSpeaker[5] = {0x1, 0x3, 0x7, 0x3, 0x1};  // columns from the cell's left, bit 3 leftmost
  static constexpr uint8_t kNote[5] = {0x2, 0x3, 0x2, 0x6, 0x6};
  for (int ch = 0; ch < 4; ++ch) {
    // Four cells, each 4 pixels wide, from column 0: a speaker for each set bit of the mask and a
    // note for each clear one.
    const uint8_t* shape = (mask & (1u << ch)) ? kSpeaker : kNote;
    for (int r = 0; r < 5; ++r) {
      for (int b = 0; b < 4; ++b) {
        if (shape[r] & (0x8 >> b)) put_pixel(4 * ch + b, 12 + r, uint8_t(100 + r));
      }
    }
  }
}

}  // namespace

// Writes only fixed pens 88 to 93 and the letter pens. It allocates into a scratch cache so the
// shared cache is left untouched, and the fixed allocation order gives the same pen numbers as
// init.
void side_panel_install_pens() {
  for (int i = 88; i <= 93; ++i) {
    const Pen& p = kFixedPens[i - 64];
    qvn_palette_set(uint32_t(i), p.r, p.g, p.b);
  }
  RailCache scratch;
  PenAllocator letters(122), armour(135);
  allocate_pens(scratch, letters, armour);
  for (int i = 0; i < letters.count; ++i) {
    qvn_palette_set(uint32_t(122 + i), letters.used[i].r, letters.used[i].g, letters.used[i].b);
  }
}

void side_panel_init(SidePanel& panel) {
  panel = SidePanel{};
  panel_defaults(panel);
  // Writes all the fixed pens, then the letter pens through side_panel_install_pens, then the
  // armour pens, which only init writes.
  for (int i = 0; i < 58; ++i) qvn_palette_set(uint32_t(64 + i), kFixedPens[i].r, kFixedPens[i].g, kFixedPens[i].b);
  side_panel_install_pens();
  RailCache& c = cache();
  PenAllocator letters(122), armour(135);
  // Fresh allocators repeat the same order, so the cache gets the pen numbers just written.
  allocate_pens(c, letters, armour);
  for (int i = 0; i < armour.count; ++i) {
    qvn_palette_set(uint32_t(135 + i), armour.used[i].r, armour.used[i].g, armour.used[i].b);
  }
  build_cache(c);
  // From here on the drawers draw.
  c.ready = true;
}

void side_panel_reset(SidePanel& panel) {
  panel_defaults(panel);
  // A shown clock is brought up to date at once rather than waiting for the countdown.
  if (panel.shows_clock) refresh_clock(panel);
}

void set_clock_shown(SidePanel& panel, bool on) { panel.shows_clock = on ? 1 : 0; }

void rail_clock_step(SidePanel& panel) {
  if (!panel.shows_clock) return;
  --panel.clock_countdown;
  // Below zero, the countdown is raised by 3000 and the clock picture rebuilt; nothing counts
  // while the clock is hidden.
  if (panel.clock_countdown < 0) {
    panel.clock_countdown = int16_t(panel.clock_countdown + 1 + kClockPeriod);
    refresh_clock(panel);
  }
}

void side_panel_step(GameState& game) { rail_clock_step(game.side_panel); }

void continue_glyphs(bool blink, uint8_t out[8]) {
  static constexpr uint8_t kContinue[8] = {10, 11, 12, 13, 14, 12, 15, 16};
  // The codes index kGlyphs; on the blink phase all eight are blanks.
  for (int i = 0; i < 8; ++i) out[i] = blink ? kRailBlank : kContinue[i];
}

// player & 1 and the clamp on row keep any arguments inside the table.
int rail_gradient_pen(int player, int row) { return cache().armour_pens[player & 1][std::clamp(row, 0, 7)]; }

void side_panel_draw(const SidePanel& panel) {
  const RailCache& c = cache();
  if (!c.ready) return;
  for (int i = 0; i < c.run_count; ++i) {
    const FrameRun& r = c.runs[i];
    qvn_gfx_fill_rect(r.x, r.y, r.length, 1, r.colour);
  }
  // The pen bases pick six-pen gradients from the fixed pens: 64 for player 0, 70 for player 1 and
  // 76 for the best score.
  draw_player_rail(panel.players[0], 28, 84, 64);
  draw_score(panel.best_score, 188, 76);
  draw_player_rail(panel.players[1], 212, 268, 70);
  draw_credits(panel.players[0].credits, 100, 64);
  draw_credits(panel.players[1].credits, 284, 70);
}

void side_panel_draw_margins(const SidePanel& panel, int sides) {
  const RailCache& c = cache();
  if (!c.ready) return;
  // Claims pen group 1 for the score rail on each call, reinstalling the pens only when another
  // owner held it, then records the use so that a clash gets reported.
  if (set_pen_owner(1, kOwnerScoreRail)) side_panel_install_pens();
  note_pen_use(1, kOwnerScoreRail);
  // Bit 0 of sides draws the left column, and bit 3 draws the right.
  if (sides & 1) {
    if (panel.shows_clock) {
      // The seven clock rows use pens 100 to 105, with the last row reusing 105.
      for (int r = 0; r < 7; ++r) draw_bits16(panel.clock_picture[r], 0, 12 + r, uint8_t(100 + std::min(r, 5)));
    } else {
      draw_channel_indicator(panel.channel_mask);
    }
    draw_column(c, panel.players[0], 0, 0, 94);
    draw_multiplier(panel.players[0], 0, 112);
  }
  if (sides & 8) {
    for (int r = 0; r < 6; ++r) {
      for (int b = 0; b < 8; ++b) {
        if (kContinueC[r] & (0x80 >> b)) put_pixel(304 + b, 12 + r, uint8_t(106 + r));
      }
    }
    // Only one glyph is drawn, so the count shows clamped to 0..9.
    draw_glyph(uint8_t(std::clamp(panel.continues, 0, 9)), 312, 12, 88);
    // The right column shows player 1 only in a two-player game.
    if (panel.two_players) {
      draw_column(c, panel.players[1], 1, 304, 97);
      draw_multiplier(panel.players[1], 304, 117);
    }
  }
}

void side_panel_snapshot(GameState& game) {
  SidePanel& panel = game.side_panel;
  for (int p = 0; p < 2; ++p) {
    const PlayerRecord& r = game.players[p];
    RailPlayer& out = panel.players[p];
    out.score = uint32_t(r.score);
    // Credits pass through cap_credits, and the rank marks and letters are masked to the 6 and 5
    // bits the drawers read.
    out.credits = cap_credits(r.purse.credits, 0);
    out.lives = r.purse.lives;
    out.armour = r.ship.armour;
    out.rank_marks = uint8_t(r.purse.rank_marks & 0x3F);
    out.extra_letters = uint8_t(r.purse.extra_letters & 0x1F);
    out.extra_blink = r.purse.extra_blink;
    out.extra_blink_phase = r.purse.extra_blink_phase;
    out.multiplier = r.purse.multiplier;
    out.awaiting_continue = r.continue_wait;
    out.continue_blink = r.prompt_blink[1];
    out.counted = takes_part(game, p) ? 1 : 0;
  }
  panel.continues = game.flow.shared_continues;
  panel.two_players = game.players_mode != kOnePlayer ? 1 : 0;
}

// Returns the row bits of glyph codes 0..19, and null for codes past 19.
const uint8_t* rail_glyph_bits(uint8_t code) { return code <= 19 ? kGlyphs[code] : nullptr; }

}  // namespace szorbix
