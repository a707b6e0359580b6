/*
 * Builds, at compile time, a table from character codes to glyph rectangles on the graphics sheet,
 * and draws text by blitting each glyph through one of two clipping rules. Both rules keep a blit
 * inside the playfield band and above the current video mode's clip height. clip_word_blit rounds
 * plain blits up to whole 16-pixel words but keeps glyphs at their own width, because neighbouring
 * glyphs sit right beside them on the sheet. clip_blit_rect cuts a rectangle at the band's edge,
 * and both rules share cut_rows for the vertical cut. The text drawers differ only in where the
 * first glyph starts and what they clip to; fixed-width number formatters and a small hash-based
 * draw of 0 to 4 follow.
 */
#include "blitter_text.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "qvn.h"
#include "szorbix/sheet_registry.h"
#include "video_mode.h"

namespace szorbix {
namespace {

// The small font lies this far below colour set 0.
constexpr int32_t kSmallFontRows = sheet::kFontSet6Main.y - sheet::kFontSet0Main.y;
// The box draw_text_boxed clips its glyphs to: 160 columns and 6 rows from the given point.
constexpr int32_t kBoxWidth = 160;
constexpr int32_t kBoxHeight = 6;
// draw_twinkle reads entries 0 to 4 of this table.
constexpr const sheet::SheetRect* kTwinkles = sheet::kTwinkle;

// One run of glyphs of the same size, laid out left to right (or at the listed columns).
struct GlyphRun {
  const char* chars;
  const int16_t* xs;  // null: 8 pixels apart from first_x
  int16_t first_x;
  int16_t y;
  // drop is the number of rows drawn above y; a stride of 0 makes every colour set read the same
  // sheet rows.
  uint8_t width, height, drop, stride;
};

// Columns and rows of colour set 0 in the registry. Each set lies one glyph height (the stride) below the
// one before.
constexpr int16_t kMainX = sheet::kFontSet0Main.x;
// Punctuation follows the 36 glyphs before it at 8 pixels each: 10 digits from kMainX and 26
// letters from kMainX + 80, which end at kMainX + 288.
constexpr int16_t kPunctX[] = {kMainX + 8 * 36, kMainX + 8 * 37, kMainX + 8 * 38, kMainX + 8 * 39};
constexpr int16_t kMoneyX[] = {sheet::kFontSet0Money.x, sheet::kFontSet0Money.x + 8, sheet::kFontSet0Money.x + 16,
                               sheet::kFontSet0Money.x + 24};
constexpr int16_t kQuoteX[] = {sheet::kFontQuotes.x, sheet::kFontQuotes.x + 16};
constexpr int16_t kTallX[] = {sheet::kFontSet0Tall.x,      sheet::kFontSet0Tall.x + 8,  sheet::kFontSet0Tall.x + 16,
                              sheet::kFontSet0Tall.x + 24, sheet::kFontSet0Tall.x + 32, sheet::kFontSet0Tall.x + 40};
// Rows between colour set 0 and set 1; glyph_sheet_y multiplies this by the set number.
constexpr uint8_t kMainStride = sheet::kFontSet1Main.y - sheet::kFontSet0Main.y;
constexpr uint8_t kTallStride = sheet::kFontSet1Tall.y - sheet::kFontSet0Tall.y;

// The order of the runs and of their characters fixes each glyph's index: 10 + 26 + 4 + 4 + 1 + 1
// + 2 + 6 = 54 records, which must equal kGlyphCount.
constexpr GlyphRun kRuns[] = {
    {"0123456789", nullptr, kMainX, sheet::kFontSet0Main.y, 8, 6, 0, kMainStride},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", nullptr, kMainX + 80, sheet::kFontSet0Main.y, 8, 6, 0, kMainStride},
    {"+.-=", kPunctX, 0, sheet::kFontSet0Main.y, 8, 6, 0, kMainStride},
    {"$\xA3!?", kMoneyX, 0, sheet::kFontSet0Money.y, 8, 6, 0, kMainStride},
    {"/", nullptr, sheet::kFontSet0Slash.x, sheet::kFontSet0Slash.y, 8, 6, 0, kMainStride},
    {",", nullptr, sheet::kFontSet0Comma.x, sheet::kFontSet0Comma.y, 8, 6, 0, kMainStride},
    {"\xAB\xBB", kQuoteX, 0, sheet::kFontQuotes.y, 16, 10, 2, 0},
    {"~|&%)(", kTallX, 0, sheet::kFontSet0Tall.y, 8, 8, 1, kTallStride},
};

struct FontTables {
  std::array<FontGlyph, kGlyphCount> glyphs{};
  // map holds each character code's glyph index, or 255 for no glyph.
  std::array<uint8_t, 256> map{};
};

constexpr FontTables build_font() {
  FontTables t;
  // 255 can serve as the no-glyph mark because there are only 54 records.
  for (auto& m : t.map) m = 255;
  int n = 0;
  for (const GlyphRun& run : kRuns) {
    for (int i = 0; run.chars[i] != '\0'; ++i) {
      const auto ch = static_cast<uint8_t>(run.chars[i]);
      // Example: 'C' is entry 2 of the letter run, so its column is kMainX + 80 + 16.
      const int16_t x = run.xs != nullptr ? run.xs[i] : static_cast<int16_t>(run.first_x + 8 * i);
      t.glyphs[n] = FontGlyph{ch, 0, x, run.y, run.width, run.height, run.drop, run.stride};
      // A character listed twice would map to its later record.
      t.map[ch] = static_cast<uint8_t>(n);
      ++n;
    }
  }
  return t;
}

constexpr FontTables kFont = build_font();
// The build fails if the runs and kGlyphCount disagree: too many records overrun the array, and
// too few leave the last record zeroed, so it is not '('.
static_assert(kFont.glyphs[kGlyphCount - 1].ch == '(', "every glyph has its record");

// Whole 16-pixel words covering w pixels.
constexpr int32_t words(int32_t w) { return w < 1 ? 0 : (w + 15) & ~15; }

// The row cut shared by both clipping rules.
bool cut_rows(int32_t& sy, int32_t& dy, int32_t& h) {
  // Example: dy = -2, h = 6 becomes sy + 2, dy = 0, h = 4; false means no row is left to draw.
  const int32_t height = blit_clip_height();
  if (dy < 0) {
    if (dy + h <= 0) return false;
    sy -= dy;
    h += dy;
    dy = 0;
  }
  if (dy >= height) return false;
  if (dy + h >= height) h = height - dy;
  return h > 0;
}

void blit_clipped(const ClippedBlit& c) { qvn_blit_masked(c.sx, c.sy, c.dx, c.dy, c.w, c.h); }

}  // namespace

const FontGlyph* glyph_for_char(uint8_t ch) {
  // Lower-case letters fold to the capitals, so both cases draw the same glyph.
  if (ch >= 'a' && ch <= 'z') ch = static_cast<uint8_t>(ch - 'a' + 'A');
  const uint8_t n = kFont.map[ch];
  return n == 255 ? nullptr : &kFont.glyphs[n];
}

// The small font set places glyphs 4 pixels apart; every other set places them 8 apart.
int32_t glyph_advance(int set) { return set == kSmallFontSet ? 4 : 8; }

int32_t glyph_sheet_y(int set, const FontGlyph& glyph) {
  // Example: set 2 of a main glyph reads sheet_y + 2 * kMainStride; the quotes have stride 0, so
  // every set reads the same rows.
  if (set == kSmallFontSet) return glyph.sheet_y + kSmallFontRows;
  return glyph.sheet_y + set * glyph.stride;
}

int32_t blit_clip_height() { return geometry_bottom(); }

bool clip_word_blit(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h, bool glyph,
                    ClippedBlit& out) {
  // Fast path: the blit lies wholly inside the band and ends at least one row above the clip
  // height, so no cut is needed.
  if (dx >= kBandLeft && dx + w <= kBandRight && dy >= 0 && dy + h < blit_clip_height()) {
    // A glyph is packed among its neighbours on the sheet, so it is blitted at its own width.
    out = {sx, sy, dx, dy, glyph ? w : words(w), h};
    return true;
  }
  if (!cut_rows(sy, dy, h)) return false;
  if (dx > kBandRight) return false;
  const int32_t end = dx + w;
  int32_t width = words(w);
  // Past the right edge, only whole words before column 304 are kept: dx = 280 with w = 24 keeps
  // 16 columns, while dx = 290 keeps 0 and the blit is dropped.
  if (end > kBandRight) {
    width = ((kBandRight + 1 - dx) / 16) * 16;
  } else if (end < kBandLeft) {
    return false;
  }
  // Left cut example: dx = 10, w = 8 gives width 16 and m = 6, so the blit starts at column 16
  // with width 10; a glyph is then trimmed to end - dx = 2.
  const int32_t m = dx < kBandLeft ? kBandLeft - dx : 0;
  if (m >= width) return false;
  sx += m;
  dx += m;
  width -= m;
  // The rest of a glyph's last word holds the next glyph of the font, not blank sheet.
  if (glyph) width = std::min(width, end - dx);
  if (width <= 0) return false;
  out = {sx, sy, dx, dy, width, h};
  return true;
}

bool clip_blit_rect(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h, ClippedBlit& out) {
  if (!cut_rows(sy, dy, h)) return false;
  if (dx > kBandRight || dx + w <= kBandLeft - 1) return false;
  const int32_t m = dx < kBandLeft ? kBandLeft - dx : 0;
  int32_t width;
  // Unlike clip_word_blit, the right cut here stops exactly after column 303 rather than at a word
  // boundary.
  if (dx + w > kBandRight + 1) {
    width = kBandRight + 1 - dx;
  } else {
    width = words(w);
  }
  if (m >= width) return false;
  // Example: dx = 0, w = 160 gives width 160 and m = 16, so 144 columns are drawn from screen
  // column 16 and sheet column sx + 16.
  out = {sx + m, sy, dx + m, dy, width - m, h};
  return true;
}

void blit_words(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  ClippedBlit c;
  if (clip_word_blit(sx, sy, dx, dy, w, h, false, c)) blit_clipped(c);
}

void blit_glyph(int32_t sx, int32_t sy, int32_t dx, int32_t dy, int32_t w, int32_t h) {
  ClippedBlit c;
  if (clip_word_blit(sx, sy, dx, dy, w, h, true, c)) blit_clipped(c);
}

int blit_text(int set, const char* text, int32_t x, int32_t y) {
  const int32_t advance = glyph_advance(set);
  for (int32_t i = 0; text[i] != '\0'; ++i) {
    const FontGlyph* g = glyph_for_char(static_cast<uint8_t>(text[i]));
    // An unmapped character draws nothing but still keeps its place, since each glyph's x comes
    // from its index i.
    if (g == nullptr) continue;
    // y - drop raises the tall glyphs and the quotes above the line's top row.
    blit_glyph(g->sheet_x, glyph_sheet_y(set, *g), x + i * advance, y - g->drop, g->width, g->height);
  }
  return 0;
}

void draw_text(int set, const char* text, int32_t x, int32_t y) {
  const int32_t advance = glyph_advance(set);
  bool any = false;
  int32_t over = 0;
  for (int32_t i = 0; text[i] != '\0'; ++i) {
    const FontGlyph* g = glyph_for_char(static_cast<uint8_t>(text[i]));
    if (g == nullptr) continue;
    // e is how far this glyph's right edge lies past kBandRight.
    const int32_t e = x + i * advance + g->width - kBandRight;
    over = any ? std::max(over, e) : e;
    any = true;
  }
  int32_t start = x;
  if (any && over >= 1) {
    // The text shifts left by the overhang, rounded up to whole advances: x = 290 with "AB" at
    // advance 8 gives e = 3 for B, so the text starts at 282.
    start = x - (over + advance - 1) / advance * advance;
    // A start left of column 17 is pinned to the band's left edge, and a text still too long is
    // then clipped on the right.
    if (start < kBandLeft + 1) start = kBandLeft;
  }
  blit_text(set, text, start, y);
}

void draw_text_centred(int set, const char* text, int32_t centre_x, int32_t y) {
  const auto length = static_cast<int32_t>(std::strlen(text));
  // strlen counts unmapped characters too; example: 5 characters at advance 8 start 20 pixels left
  // of centre_x.
  blit_text(set, text, centre_x - length * glyph_advance(set) / 2, y);
}

void draw_text_boxed(int set, const char* text, int32_t x, int32_t y) {
  ClippedBlit box{0, 0, x, y, kBoxWidth, kBoxHeight};
  // The box counts as inside when it starts within the band at column 143 or less and its six rows
  // lie above the clip height; otherwise the box itself is clipped, and nothing is drawn if none
  // of it is left.
  const bool inside = x >= kBandLeft && x <= 143 && y >= 0 && y + kBoxHeight < blit_clip_height();
  if (!inside && !clip_blit_rect(0, 0, x, y, kBoxWidth, kBoxHeight, box)) return;
  const int32_t advance = glyph_advance(set);
  for (int32_t i = 0; text[i] != '\0'; ++i) {
    const FontGlyph* g = glyph_for_char(static_cast<uint8_t>(text[i]));
    if (g == nullptr) continue;
    ClippedBlit c;
    // Each glyph is first clipped as if laid out from the band's left edge with its top at row
    // -drop, so cut_rows trims rows above the line's top; it is then moved to x, y and intersected
    // with the box.
    if (!clip_word_blit(g->sheet_x, glyph_sheet_y(set, *g), kBandLeft + i * advance, -g->drop, g->width,
                        g->height, true, c)) {
      continue;
    }
    c.dx += x - kBandLeft;
    c.dy += y;
    const int32_t left = std::max(c.dx, box.dx);
    const int32_t right = std::min(c.dx + c.w, box.dx + box.w);
    const int32_t top = std::max(c.dy, box.dy);
    const int32_t bottom = std::min(c.dy + c.h, box.dy + box.h);
    if (left >= right || top >= bottom) continue;
    // The source moves by as much as the intersection starts inside the glyph.
    qvn_blit_masked(c.sx + (left - c.dx), c.sy + (top - c.dy), left, top, right - left, bottom - top);
  }
}

void draw_twinkle(int n, int32_t x, int32_t y) {
  // Folds any n, negative values included, into 0..4: n = -1 gives 4.
  const int k = ((n % 5) + 5) % 5;
  // y - 1 puts the twinkle one row above the given point.
  blit_glyph(kTwinkles[k].x, kTwinkles[k].sheet_y(), x, y - 1, kTwinkles[k].w, kTwinkles[k].h);
}

int hash_random5(HashRandomState& state) {
  const uint32_t h = lowbias32(state.counter);
  ++state.counter;
  // The 16-bit difference of mix and the hash is rotated right by 2 and folded into mix, and the
  // result mod 5 lies in 0..4; counter and mix both advance, so the caller must keep the state to
  // get a fresh value next time.
  const auto low = static_cast<uint16_t>(static_cast<uint32_t>(state.mix) - h);
  const auto v = static_cast<uint16_t>((low << 14) | (low >> 2));
  state.mix = static_cast<uint16_t>(state.mix ^ v);
  return v % 5;
}

size_t copy_text(char* dst, size_t size, const char* src) {
  // A zero size writes nothing; otherwise at most size - 1 characters are copied and a terminator
  // always follows, and the returned count excludes it.
  if (size < 1) return 0;
  size_t n = 0;
  while (n + 1 < size && src[n] != '\0') {
    dst[n] = src[n];
    ++n;
  }
  dst[n] = '\0';
  return n;
}

void overlay_text(char* buf, size_t buf_len, size_t pos, const char* src, size_t src_len) {
  // Writes no terminator and copies only what fits before buf_len; a pos at or past the end copies
  // nothing.
  if (pos >= buf_len) return;
  std::memcpy(buf + pos, src, std::min(src_len, buf_len - pos));
}

void format_number_right(char* buf, size_t len, uint64_t n) {
  // Digits are right-aligned and blank-filled, with no terminator, and high digits that do not fit
  // are dropped: len 3 with 12345 gives "345", and 0 gives "  0".
  std::memset(buf, ' ', len);
  size_t i = len;
  do {
    if (i == 0) break;
    buf[--i] = static_cast<char>('0' + n % 10);
    n /= 10;
  } while (n != 0);
}

void format_number_left(char* buf, size_t len, uint64_t n) {
  // Formats right-aligned, then shifts the digits to the front and blanks the tail: "  42" becomes
  // "42  ".
  format_number_right(buf, len, n);
  size_t first = 0;
  while (first < len && buf[first] == ' ') ++first;
  std::memmove(buf, buf + first, len - first);
  std::memset(buf + (len - first), ' ', first);
}

void format_digits(char* buf, int n, uint64_t value) {
  // Writes exactly n digits with leading zeros and drops higher digits: n = 2 with 7 gives "07",
  // and with 123 gives "23".
  for (int i = n - 1; i >= 0; --i) {
    buf[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

void format_clock(uint32_t ticks, char out[9]) {
  // At 50 ticks a second there are 3000 ticks a minute and 180000 an hour, and hours are taken mod
  // 24. Example: 183050 ticks is 3661 seconds, giving " 1.01.01".
  const uint32_t hours = ticks / 180000 % 24;
  out[0] = hours < 10 ? ' ' : static_cast<char>('0' + hours / 10);
  out[1] = static_cast<char>('0' + hours % 10);
  out[2] = '.';
  format_digits(out + 3, 2, ticks / 3000 % 60);
  out[5] = '.';
  format_digits(out + 6, 2, ticks / 50 % 60);
  out[8] = '\0';
}

}  // namespace szorbix
