// The wide screen's side panels: the two 99-pixel columns beside the board with each player's state,
// the statistics and a live hall of fame, the best score and the level counters. Drawn every frame in
// screen coordinates after the board, in pens of their own so that they keep their colours while the
// board's game colours fade.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "blitter_text.h"
#include "drops.h"
#include "game_state.h"
#include "gameplay_helpers.h"
#include "music.h"
#include "players.h"
#include "palette_fade.h"
#include "pixel_plot.h"
#include "qvn.h"
#include "side_panels.h"
#include "stage_table.h"
#include "szorbix/sheet_registry.h"
#include "video_mode.h"
#include "weapons.h"

namespace szorbix {
namespace {

struct PenRgb {
  uint8_t r, g, b;
};

// Pens 236..253, the panels' own colours.
constexpr PenRgb kCabinetPens[18] = {
    {0, 0, 0},       {6, 8, 16},      {15, 20, 36},    {18, 23, 41},    {20, 26, 45},    {23, 29, 50},
    {70, 86, 120},   {80, 96, 130},   {140, 150, 175}, {20, 22, 34},    {182, 190, 139}, {156, 163, 120},
    {132, 138, 102}, {108, 113, 84},  {85, 89, 67},    {65, 69, 52},    {214, 220, 178}, {40, 42, 32},
};

// Panel entries that hold copies of game colours' base colours, by pen group.
struct PenCopy {
  uint8_t entry;
  uint8_t colour;
};
// Each pair writes base_colour(colour) into palette entry `entry` whenever its group is installed,
// so those entries hold copies of game colours.
constexpr PenCopy kGroup1[] = {{122, 47}, {123, 8},  {124, 49}, {125, 2},  {126, 6},  {127, 45}, {128, 40},
                               {129, 58}, {130, 57}, {131, 44}, {132, 9},  {133, 39}, {134, 10}, {88, 52},
                               {89, 42},  {90, 41},  {91, 13},  {92, 48}};
constexpr PenCopy kGroup2[] = {{185, 38}};
constexpr PenCopy kGroup3[] = {{186, 56}, {187, 5}, {188, 60}, {189, 36}};
constexpr PenCopy kGroup4[] = {{232, 14}, {233, 61}, {234, 59}, {235, 1}};
constexpr PenCopy kGroup0[] = {{254, 15}, {255, 7}};

// Indexed by game colour 0..63 through panel_fixed. For example, colour 1 maps to pen 235, which
// kGroup4 fills from colour 1, and colour 7 maps to pen 255, which kGroup0 fills from colour 7.
constexpr uint8_t kFixed[64] = {
    236, 235, 125, 219, 197, 187, 126, 255, 123, 132, 134, 148, 145, 91,  232, 254, 246, 236, 236, 236, 247, 236,
    236, 236, 248, 236, 236, 249, 250, 236, 236, 251, 200, 206, 198, 201, 189, 228, 185, 133, 128, 90,  89,  169,
    131, 127, 123, 122, 92,  124, 71,  154, 88,  139, 143, 252, 186, 130, 129, 234, 188, 233, 83,  82,
};

constexpr uint8_t kPenDark = 236, kPenEdgeDark = 237, kPenEdgeLight = 242, kPenSunkLight = 243;
constexpr uint8_t kPenRivet = 244, kPenRivetShade = 245, kPenUnlit = 241;
// The right panel's first column; x0 + 98 is 485, the wide screen's last column.
constexpr int32_t kRightX = 387;

// 5 x 7 glyphs, bit 4 leftmost: space $ - . 0-9 A-Z.
constexpr char kSmallChars[] = " $-.0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr uint8_t kSmallFont[][7] = {
    {0, 0, 0, 0, 0, 0, 0},
    {0x04, 0x0F, 0x14, 0x0E, 0x05, 0x1E, 0x04},
    {0, 0, 0, 0x1F, 0, 0, 0},
    {0, 0, 0, 0, 0, 0x0C, 0x0C},
    {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}, {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E},
    {0x0E, 0x11, 0x01, 0x06, 0x08, 0x10, 0x1F}, {0x1F, 0x01, 0x02, 0x06, 0x01, 0x11, 0x0E},
    {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}, {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E},
    {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08},
    {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}, {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C},
    {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}, {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E},
    {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}, {0x1E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x1E},
    {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}, {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}, {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11},
    {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}, {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C},
    {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}, {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F},
    {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}, {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11},
    {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10},
    {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}, {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11},
    {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}, {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04},
    {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}, {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04},
    {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}, {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11},
    {0x11, 0x11, 0x0A, 0x04, 0x04, 0x04, 0x04}, {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F},
};
// Keeps one glyph for each character of kSmallChars.
static_assert(sizeof kSmallFont / sizeof kSmallFont[0] == sizeof kSmallChars - 1);

// The NEW HI SCORE banner's sparkles, 8 x 8 sheet pictures.
constexpr const sheet::SheetRect* kSparkles = sheet::kTwinkle;
constexpr const sheet::SheetRect* kRankMarks = sheet::kDropMarking;
constexpr const char* kRankNames[5] = {"ENSIGN", "LIEUTENANT", "COMMANDER", "CAPTAIN", "ADMIRAL"};
constexpr const char* kDifficultyNames[4] = {"EASY", "NORMAL", "HARD", "METEOR"};

// Loudspeaker (7 x 9) and effects (7 x 7) pictures, colour bytes of game colours, 0 transparent.
constexpr uint8_t kSpeaker[9][7] = {
    {0, 0, 0, 7, 0, 0, 0}, {0, 0, 7, 7, 0, 0, 0}, {7, 7, 7, 7, 0, 56, 0}, {7, 7, 7, 7, 0, 0, 56},
    {7, 7, 7, 7, 0, 0, 56}, {7, 7, 7, 7, 0, 0, 56}, {7, 7, 7, 7, 0, 56, 0}, {0, 0, 7, 7, 0, 0, 0},
    {0, 0, 0, 7, 0, 0, 0},
};
constexpr uint8_t kEffects[7][7] = {
    {0, 0, 0, 58, 0, 0, 0}, {0, 58, 0, 58, 0, 58, 0}, {0, 0, 58, 58, 58, 0, 0}, {58, 58, 58, 7, 58, 58, 58},
    {0, 0, 58, 58, 58, 0, 0}, {0, 58, 0, 58, 0, 58, 0}, {0, 0, 0, 58, 0, 0, 0},
};

struct ColourSet {
  // One pen per glyph row, top to bottom.
  uint8_t row[7];
};

struct PanelTimer {
  // running is false while no timer runs, and ticks over peak is the share of its bar still lit.
  int32_t icon;  // drop kind of its icon; 28 when none runs
  int32_t ticks;
  int32_t peak;
  bool running;
};

struct PanelPlayer {
  uint32_t score;
  uint8_t awaiting_continue;
  uint8_t continue_blink;
  int32_t multiplier;
  int32_t multiplier_ticks;
  int32_t multiplier_peak;
  uint32_t credits;
  int32_t spare_ships;
  int32_t armour;
  int32_t speed;
  int32_t bullets;
  int32_t extra_damage;
  PanelTimer timer;
  const char* weapon_name;
  uint8_t letters;
  WeaponParts parts;
  uint8_t rank;
  uint8_t rank_marks;
};

struct FameRow {
  char name[13];
  uint32_t score;
  uint8_t is_player;
};

struct PanelStatus {
  bool two_players;
  PanelPlayer players[2];
  uint32_t shots, hits, accuracy_percent, perfects;
  bool timer_running, timer_low;
  uint32_t timer_seconds;
  FameRow fame[10];
  uint32_t best;
  int16_t banner;
  int32_t difficulty, level, next_shop, continues, sound_mode;
  int32_t music_volume;
};

ColourSet pen_set(int c) {
  ColourSet s{};
  // Rows get pens c to c + 5, and the seventh row repeats c + 5. For example, c = 64 gives 64, 65,
  // 66, 67, 68, 69, 69.
  for (int r = 0; r < 7; ++r) s.row[r] = uint8_t(c + std::min(r, 5));
  return s;
}

template <size_t N>
ColourSet fixed_set(const int (&list)[N]) {
  ColourSet s{};
  // Rows past the end of a list shorter than seven repeat its last colour.
  for (size_t r = 0; r < 7; ++r) s.row[r] = panel_fixed(list[std::min(r, N - 1)]);
  return s;
}

const ColourSet& label_set() {
  static const ColourSet s = fixed_set({61, 61, 14, 14, 60, 60});
  return s;
}
// Light yellow down to orange, in pairs of rows like the other sets, from colours whose panel pens hold
// them on every board: every row of a digit stays bright, so an 8's middle bar reads at 1x.
const ColourSet& value_set() {
  static const ColourSet s = fixed_set({56, 56, 58, 58, 1, 1});
  return s;
}
const ColourSet& warning_set() {
  static const ColourSet s = fixed_set({2, 2, 2, 2, 36, 36, 36});
  return s;
}
// Every row in the grey of the value set's middle, for what is not running.
ColourSet grey_set(const ColourSet& set) {
  ColourSet s = set;
  for (uint8_t& p : s.row) p = kPenUnlit;
  return s;
}

uint8_t grey_class(int c) {
  const Rgb rgb = base_colour(c & 63);
  // The weights sum to 100, so v is 100 times a brightness. Below 48 it gives 245, below 128 it
  // gives 241, and anything brighter gives 234. For example, (40, 40, 40) gives v = 4000, which
  // maps to pen 245.
  const int v = 30 * rgb.r + 59 * rgb.g + 11 * rgb.b;
  return v < 4800 ? 245 : v < 12800 ? 241 : 234;
}

void write_pens(const PenCopy* copies, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const Rgb rgb = base_colour(copies[i].colour);
    qvn_palette_set(copies[i].entry, rgb.r, rgb.g, rgb.b);
  }
}

void install_group(int group) {
  switch (group) {
    case 0:
      // Group 0 also writes the 18 cabinet pens 236..253 before its copies.
      for (int i = 0; i < 18; ++i) qvn_palette_set(uint32_t(236 + i), kCabinetPens[i].r, kCabinetPens[i].g, kCabinetPens[i].b);
      write_pens(kGroup0, std::size(kGroup0));
      break;
    case 1: write_pens(kGroup1, std::size(kGroup1)); break;
    case 2: write_pens(kGroup2, std::size(kGroup2)); break;
    case 3: write_pens(kGroup3, std::size(kGroup3)); break;
    case 4: write_pens(kGroup4, std::size(kGroup4)); break;
    default: break;
  }
}

void cabinet_install_pens() {
  for (int g = 0; g <= 4; ++g) {
    // A group's entries are written only when set_pen_owner(g, kOwnerCabinet) returns true.
    // note_pen_use is then called for all five groups.
    if (set_pen_owner(g, kOwnerCabinet)) install_group(g);
  }
  for (int g = 0; g <= 4; ++g) note_pen_use(g, kOwnerCabinet);
}

void fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t pen) {
  // Both corners are inclusive, so fill(5, 16, 75, 16) is one row 71 pixels wide.
  qvn_gfx_fill_rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1, pen);
}

// A sunken box: dark inside, shaded on the top and the side facing the board, lit below and outside.
void sunken_box(int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool left_panel) {
  fill(x0, y0, x1, y1, kPenDark);
  fill(x0, y0, x1, y0, kPenEdgeDark);
  fill(x0, y1, x1, y1, kPenSunkLight);
  // The dark side is x1 on the left panel and x0 on the right one, which is the side facing the
  // board.
  fill(left_panel ? x1 : x0, y0, left_panel ? x1 : x0, y1, kPenEdgeDark);
  fill(left_panel ? x0 : x1, y0 + 1, left_panel ? x0 : x1, y1, kPenSunkLight);
}

void panel_background(int32_t x0, bool left_panel) {
  const int32_t x1 = x0 + 98;
  static constexpr uint8_t kBands[4] = {238, 239, 240, 241};
  // Four bands of 68 rows each (0..67, 68..135, 136..203), except the last, which covers 204..272
  // so that it reaches row 272.
  for (int b = 0; b < 4; ++b) fill(x0, 68 * b, x1, 68 * b + (b == 3 ? 68 : 67), kBands[b]);
  const int32_t inner = left_panel ? x1 : x0, outer = left_panel ? x0 : x1;
  fill(x0, 0, x1, 0, kPenEdgeLight);
  fill(inner, 0, inner, 272, kPenEdgeLight);
  fill(x0, 272, x1, 272, kPenEdgeDark);
  fill(outer, 1, outer, 272, kPenEdgeDark);
  const int32_t cols[2] = {left_panel ? 3 : 389, left_panel ? 96 : 482};
  for (int32_t col : cols) {
    // Each rivet's shade pixel sits one row down and one column toward the panel's edge.
    const int32_t shade = left_panel ? col - 1 : col + 1;
    for (int32_t row : {2, 269}) {
      put_pixel(col, row, kPenRivet);
      put_pixel(shade, row + 1, kPenRivetShade);
    }
  }
}

void nameplate() {
  static constexpr uint8_t kRamp[15] = {246, 246, 246, 247, 247, 248, 248, 248, 249, 249, 250, 250, 250, 251, 251};
  for (int r = 0; r < 15; ++r) fill(388, 79 + r, 484, 79 + r, kRamp[r]);
  fill(387, 78, 485, 78, 252);
  fill(387, 94, 485, 94, 253);
  fill(387, 79, 387, 93, 253);
  fill(485, 79, 485, 93, 253);
  for (int32_t x : {390, 482}) {
    put_pixel(x, 86, 252);
    put_pixel(x, 87, 253);
  }
  fill(391, 81, 481, 90, kPenDark);
  fill(391, 91, 481, 91, 247);
}

void panel_frames_draw(bool two_players) {
  // The pens are installed before anything is drawn with them.
  cabinet_install_pens();
  panel_background(0, true);
  panel_background(kRightX, false);
  sunken_box(5, 16, 75, 31, true);
  sunken_box(78, 16, 93, 31, true);
  if (two_players) {
    sunken_box(kRightX + 5, 16, kRightX + 75, 31, false);
    sunken_box(kRightX + 78, 16, kRightX + 93, 31, false);
  } else {
    // The nameplate and the large box are drawn only in one-player mode, where the right panel
    // shows statistics instead of a second player.
    nameplate();
    sunken_box(392, 98, 480, 213, false);
  }
  sunken_box(5, 229, 93, 269, true);
  sunken_box(392, 229, 480, 269, false);
}

// ---- Text, numbers and icons ----

void small_char(int32_t x, int32_t y, char ch, const ColourSet& set) {
  const char* p = std::strchr(kSmallChars, ch);
  // strchr finds the terminator for a zero character, so zero is refused separately. Characters
  // outside the table draw nothing.
  if (p == nullptr || ch == 0) return;
  const uint8_t* glyph = kSmallFont[p - kSmallChars];
  for (int r = 0; r < 7; ++r) {
    for (int b = 0; b < 5; ++b) {
      if (glyph[r] & (0x10 >> b)) put_pixel(x + b, y + r, set.row[r]);
    }
  }
}

void small_text(int32_t x, int32_t y, const char* text, const ColourSet& set) {
  // Glyphs are 5 pixels wide with a 1-pixel gap, so each step is 6 pixels.
  for (int32_t i = 0; text[i] != 0; ++i) small_char(x + 6 * i, y, text[i], set);
}

void small_text_centred(int32_t x, int32_t y, const char* text, const ColourSet& set) {
  const int32_t n = int32_t(std::strlen(text));
  // The text is 6n - 1 pixels wide. For "PLAYER 1", n = 8 gives a width of 47, so it starts at x -
  // 23.
  small_text(x - (6 * n - 1) / 2, y, text, set);
}

void small_text_pens(int32_t x, int32_t y, const char* text, int c) { small_text_centred(x, y, text, pen_set(c)); }

void sheet_icon(int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t x, int32_t y, bool grey) {
  for (int32_t r = 0; r < h; ++r) {
    for (int32_t c = 0; c < w; ++c) {
      if (!sheet_opaque(sx + c, sy + r)) continue;
      const uint8_t colour = sheet_pixel(sx + c, sy + r);
      put_pixel(x + c, y + r, grey ? grey_class(colour) : panel_fixed(colour));
    }
  }
}

void kind_icon(int32_t kind, int32_t x, int32_t y, bool grey) {
  int32_t sx = 0, sy = 0, w = 0, h = 0;
  if (drop_kind_rect(kind, sx, sy, w, h)) sheet_icon(sx, sy, w, h, x, y, grey);
}

void ship_icon(int player, int32_t x, int32_t y, bool grey) {
  // The player's own ship, straight, as the board draws it.
  const sheet::SheetRect& ship = ship_picture(player, 0);
  const int32_t sx = ship.x, sy = ship.sheet_y();
  const int ship_pens = player == 0 ? 94 : 97;
  for (int32_t r = 0; r < 16; ++r) {
    for (int32_t c = 0; c < 16; ++c) {
      if (!sheet_opaque(sx + c, sy + r)) continue;
      const uint8_t colour = sheet_pixel(sx + c, sy + r);
      uint8_t pen = 0;
      if (colour >= 1 && colour <= 3) {
        // Sheet colours 1..3 are the ship's own pens: 94..96 for player 1 and 97..99 for player 2.
        // Other colours go through the fixed panel pens.
        pen = grey ? kPenUnlit : uint8_t(ship_pens + colour - 1);
      } else {
        pen = grey ? grey_class(colour) : panel_fixed(colour);
      }
      put_pixel(x + c, y + r, pen);
    }
  }
}

// The blitter font in one of its styles; each pixel in the fixed copy of its sheet colour, or the row's
// colour of a set. Returns the x after the text.
int32_t game_text(int32_t x, int32_t y, const char* text, int style, const ColourSet* set) {
  const int32_t advance = glyph_advance(style);
  int32_t i = 0;
  for (; text[i] != 0; ++i) {
    const FontGlyph* g = glyph_for_char(uint8_t(text[i]));
    // A character with no glyph is not drawn but still takes its advance, leaving a gap.
    if (g == nullptr) continue;
    const int32_t sy = glyph_sheet_y(style, *g);
    for (int32_t r = 0; r < g->height; ++r) {
      for (int32_t c = 0; c < g->width; ++c) {
        if (!sheet_opaque(g->sheet_x + c, sy + r)) continue;
        // Glyph rows below the seventh reuse the set's seventh row.
        const uint8_t pen = set != nullptr ? set->row[std::min<int32_t>(r, 6)] : panel_fixed(sheet_pixel(g->sheet_x + c, sy + r));
        put_pixel(x + i * advance + c, y - g->drop + r, pen);
      }
    }
  }
  return x + i * advance;
}

int32_t game_text_width(const char* text, int style) {
  const int32_t n = int32_t(std::strlen(text));
  // The last glyph's trailing gap is left out, so an empty string measures 0.
  return n == 0 ? 0 : n * glyph_advance(style) - 1;
}

void game_text_centred(int32_t x, int32_t y, const char* text, int style, const ColourSet* set) {
  game_text(x - game_text_width(text, style) / 2, y, text, style, set);
}

// Part of the rail's 8 x 6 glyphs: the digits 0..9 and the letters of CONTINUE.
void rail_glyph(uint8_t code, int32_t x, int32_t y, const ColourSet& set) {
  const uint8_t* bits = rail_glyph_bits(code);
  if (bits == nullptr) return;
  for (int r = 0; r < 6; ++r) {
    for (int b = 0; b < 8; ++b) {
      if (bits[r] & (0x80 >> b)) put_pixel(x + b, y + r, set.row[r]);
    }
  }
}

void panel_number(int32_t x_right, int32_t y, uint32_t value, int min_digits, const ColourSet& set) {
  char digits[11];
  int n = 0;
  do {
    // Digits are stored least significant first and drawn leftward from x_right, 8 pixels apart.
    // The rail glyph code of a digit is its value. For example, 7 with min_digits 2 draws "07"
    // across x_right - 16 .. x_right - 1.
    digits[n++] = char(value % 10);
    value /= 10;
  } while (value != 0 && n < 10);
  while (n < min_digits && n < 10) digits[n++] = 0;
  for (int i = 0; i < n; ++i) rail_glyph(uint8_t(digits[i]), x_right - 8 * (i + 1), y, set);
}

// ---- Snapshot ----

PanelTimer shortest_timer(const PlayerRecord& r) {
  PanelTimer t{28, 0, 0, false};
  auto consider = [&](int32_t ticks, int32_t peak, int32_t icon) {
    // Keeps the running timer with the fewest ticks. Ties keep the one considered first, so the
    // shield wins, then the multiplier, then the mirror.
    if (ticks <= 0 || (t.running && ticks >= t.ticks)) return;
    // The peak is never below the ticks, so ticks over peak never exceeds one.
    t = PanelTimer{icon, ticks, std::max(peak, ticks), true};
  };
  consider(r.ship.shield_ticks, r.ship.shield_ticks, 11);
  // Multiplier time counts only while a multiplier is held. Multiplier 5 uses icon 8 and the
  // others use icon 7.
  consider(r.purse.multiplier > 0 ? r.purse.multiplier_ticks : 0, r.purse.multiplier_duration,
           r.purse.multiplier == 5 ? 8 : 7);
  consider(r.ship.mirror_ticks, r.ship.mirror_ticks, 25);
  return t;
}

PanelPlayer panel_player(const GameState& game, int p) {
  const RailPlayer& rail = game.side_panel.players[p];
  const PlayerRecord& r = game.players[p];
  PanelPlayer out{};
  out.score = rail.score;
  out.awaiting_continue = rail.awaiting_continue;
  out.continue_blink = rail.continue_blink;
  out.multiplier = rail.multiplier;
  out.multiplier_ticks = r.purse.multiplier_ticks;
  out.multiplier_peak = r.purse.multiplier_duration;
  out.credits = std::min<uint32_t>(r.purse.credits, 500000);
  // Spare ships are the lives beyond the one in play, never below zero.
  out.spare_ships = std::max(rail.lives - 1, 0);
  out.armour = rail.armour;
  out.speed = r.loadout.speed;
  out.bullets = r.loadout.bullets;
  out.extra_damage = extra_damage_now(r.loadout);
  out.timer = shortest_timer(r);
  out.weapon_name = weapon_info(r.loadout.weapon_kind).name;
  // While the extra-letter blink is on, all five letters show lit.
  out.letters = r.purse.extra_blink ? 31 : uint8_t(r.purse.extra_letters & 31);
  out.parts = r.loadout.parts;
  out.rank = uint8_t(std::min<int>(r.purse.rank, 4));
  out.rank_marks = rail.rank_marks;
  return out;
}

void panel_status_take(const GameState& game, PanelStatus& s) {
  // Statistics and the hall of fame are filled only in one-player mode; in two-player mode they
  // stay zero.
  s = PanelStatus{};
  s.two_players = game.players_mode != kOnePlayer;
  s.players[0] = panel_player(game, 0);
  if (s.two_players) s.players[1] = panel_player(game, 1);
  const PlayerRecord& one = game.players[0];
  if (!s.two_players) {
    s.shots = one.purse.shots_fired;
    s.hits = one.purse.shots_hit;
    // The product is taken in 64 bits and capped at 100. No shots gives 0.
    s.accuracy_percent = s.shots == 0 ? 0 : uint32_t(std::min<uint64_t>(100, uint64_t(s.hits) * 100 / s.shots));
    s.perfects = uint32_t(std::max(one.purse.perfect_count, 0));
    const PanelTimer& t = s.players[0].timer;
    // Seconds at the game's own tick rate (49.92 or 59.28 a second), not the display's 50 or 60.
    const int standard = video_standard();
    s.timer_running = t.running;
    // A running timer shows its remaining ticks rounded up to seconds; otherwise the full
    // multiplier duration is shown.
    s.timer_seconds = t.running ? uint32_t(ticks_to_seconds_up(t.ticks, standard))
                                : uint32_t(ticks_to_seconds(one.purse.multiplier_duration, standard));
    s.timer_low = t.running && s.timer_seconds < 4;
    // Difficulty is clamped to 0..2, so the fourth difficulty reads the third table.
    const int table = std::clamp(game.difficulty, 0, 2);
    const int rank = hiscore_rank(game.hiscores, table, uint32_t(std::max(one.score, 0)));
    int next = 0;
    for (int j = 0; j < 10; ++j) {
      FameRow& row = s.fame[j];
      // The player's row is placed at its rank and the table entries shift down past it, so the
      // last one drops off. When rank is not within 0..9, the ten table entries are shown as they
      // are.
      if (j == rank) {
        pad_name(row.name, "PLAYER 1");
        row.score = uint32_t(std::max(one.score, 0));
        row.is_player = 1;
        continue;
      }
      const HiscoreEntry& e = game.hiscores.tables[table][next++];
      char name[kHiscoreNameLength + 1];
      std::memcpy(name, e.name, kHiscoreNameLength);
      name[kHiscoreNameLength] = 0;
      pad_name(row.name, name);
      row.score = e.score;
    }
  }
  s.best = game.side_panel.best_score;
  // The best score also counts the live scores, so it rises during play.
  for (int p = 0; p < (s.two_players ? 2 : 1); ++p) s.best = std::max(s.best, uint32_t(std::max(game.players[p].score, 0)));
  s.banner = game.hiscore_banner.counter;
  s.difficulty = game.difficulty;
  s.level = two_at_once(game) ? game.shared_stage : game.players[game.current_player].level;
  const int32_t n = stage_ring_length(game.option_bytes[3]);
  const int32_t w = wrap_stage(s.level, n);
  const int32_t after = stage_after_next_special(w, n);
  const int32_t shop = after == 1 ? n : after - 1;
  // The shop is the stage before the one after the next special, with 1 wrapping to n, and the
  // result adds the forward distance to it. For example, n = 10, w = 3 and after = 6 give shop 5
  // and next_shop = level + 2; at w = shop it is the current level.
  s.next_shop = s.level + ((n + shop - w) % n);
  s.continues = std::max(game.side_panel.continues, 0);
  s.sound_mode = sound_mode_shown();
  s.music_volume = music_volume();
}

// ---- Contents ----

void bar_row(int32_t x0, int32_t y, int32_t lit, int32_t count, int32_t width, int32_t gap, const ColourSet& set) {
  // Bars are right-aligned to end at column x0 + 91. For example, armour is 4 * 16 + 3 * 2 = 70
  // pixels and starts at x0 + 22.
  const int32_t start = x0 + 92 - count * width - (count - 1) * gap;
  for (int32_t i = 0; i < count; ++i) {
    const int32_t x = start + i * (width + gap);
    for (int32_t r = 0; r < 7; ++r) {
      // Unlit cells get the rivet shade on their top and bottom rows and the unlit grey between.
      const uint8_t pen = i < lit ? set.row[r] : (r == 0 || r == 6) ? kPenRivetShade : kPenUnlit;
      fill(x, y + r, x + width - 1, y + r, pen);
    }
  }
}

void panel_player_draw(int32_t x0, int player, const PanelPlayer& p) {
  const int base = player == 0 ? 64 : 70;
  const ColourSet P = pen_set(base);
  small_text_pens(x0 + 49, 5, player == 0 ? "PLAYER 1" : "PLAYER 2", base);
  if (p.awaiting_continue) {
    uint8_t codes[8];
    continue_glyphs(p.continue_blink != 0, codes);
    for (int i = 0; i < 8; ++i) rail_glyph(codes[i], x0 + 8 + 8 * i, 21, P);
  } else {
    char digits[9];
    // The score is shown as 8 zero-padded digits; the modulus keeps larger scores to their last
    // eight digits.
    std::snprintf(digits, sizeof digits, "%08u", p.score % 100000000u);
    small_text_centred(x0 + 40, 21, digits, P);
  }
  if (p.multiplier != 0) {
    kind_icon(p.multiplier == 5 ? 8 : 7, x0 + 79, 18, false);
    const int32_t v = std::max(p.multiplier_peak, 1);
    // The line under the multiplier icon is 13 pixels of remaining time, rounded. For example, 300
    // of 600 ticks gives (3900 + 300) / 600 = 7 pixels.
    const int32_t u = (std::min(std::max(p.multiplier_ticks, 0), v) * 13 + v / 2) / v;
    fill(x0 + 79, 29, x0 + 91, 29, kPenRivetShade);
    if (u > 0) fill(x0 + 79, 29, x0 + 79 + u - 1, 29, uint8_t(player == 0 ? 113 : 118));
  } else {
    kind_icon(7, x0 + 79, 18, true);
  }
  kind_icon(30, x0 + 7, 36, false);
  panel_number(x0 + 92, 38, p.credits, 1, value_set());
  // Four ship icons are shown, and the ones at or beyond the spare count are greyed.
  for (int i = 0; i < 4; ++i) ship_icon(player, x0 + 11 + 20 * i, 52, p.spare_ships <= i);
  if (p.weapon_name != nullptr) {
    const size_t len = std::strlen(p.weapon_name);
    int split = -1;
    // Names of 12 or more characters break at the last space at index 11 or below. The first line
    // is then at most 11 characters, which fits `first`. The two lines sit at 75 and 83, around
    // the single line's 79.
    if (len >= 12) {
      for (int i = 11; i >= 1; --i) {
        if (p.weapon_name[i] == ' ') {
          split = i;
          break;
        }
      }
    }
    if (split < 0) {
      game_text_centred(x0 + 49, 79, p.weapon_name, 0, nullptr);
    } else {
      char first[12];
      std::memcpy(first, p.weapon_name, size_t(split));
      first[split] = 0;
      game_text_centred(x0 + 49, 75, first, 0, nullptr);
      game_text_centred(x0 + 49, 83, p.weapon_name + split + 1, 0, nullptr);
    }
  }
  ColourSet armour{};
  // The seven armour rows take gradient entries 0..7, skipping 4.
  static constexpr int kArmourRows[7] = {0, 1, 2, 3, 5, 6, 7};
  for (int r = 0; r < 7; ++r) armour.row[r] = uint8_t(rail_gradient_pen(player, kArmourRows[r]));
  // The count is rounded up, so any remaining tick lights at least one of the 12 cells. For
  // example, 1 tick of 600 lights (12 + 599) / 600 = 1.
  const int32_t timer_lit = p.timer.running ? (12 * p.timer.ticks + std::max(p.timer.peak, 1) - 1) / std::max(p.timer.peak, 1) : 0;
  const struct {
    int32_t icon, lit, count, width, gap;
    const ColourSet* set;
    bool grey;
  } bars[5] = {
      {21, p.armour, 4, 16, 2, &armour, false},        {10, p.speed, 8, 7, 2, &P, false},
      {9, p.bullets, 24, 2, 1, &P, false},              {43, p.extra_damage, 6, 10, 2, &P, false},
      {p.timer.icon, std::min(timer_lit, 12), 12, 4, 2, &value_set(), !p.timer.running},
  };
  for (int w = 0; w < 5; ++w) {
    const int32_t y = 94 + 14 * w;
    kind_icon(bars[w].icon, x0 + 6, y, bars[w].grey);
    bar_row(x0, y + 2, bars[w].lit, bars[w].count, bars[w].width, bars[w].gap, *bars[w].set);
  }
  // Letter kinds 0..4 each light when their bit in `letters` is set.
  for (int i = 0; i < 5; ++i) kind_icon(i, x0 + 14 + 15 * i, 168, !(p.letters & (1 << i)));
  for (int k = 0; k < 3; ++k) {
    const bool shown = p.parts.count > k;
    // A held part shows kind 22 + its part (capped at 2). Empty slots show kinds 22 + k greyed.
    kind_icon(shown ? 22 + std::min<int>(p.parts.part[k], 2) : 22 + k, x0 + 29 + 15 * k, 183, !shown);
  }
  game_text_centred(x0 + 49, 201, kRankNames[std::min<int>(p.rank, 4)], 3, nullptr);
  for (int i = 0; i < 6; ++i) {
    const sheet::SheetRect& m = kRankMarks[i];
    sheet_icon(m.x, m.sheet_y(), m.w, m.h, x0 + 5 + 15 * i, 211, !(p.rank_marks & (1 << i)));
  }
}

void sound_icons(int32_t x, int32_t y, int mode, int volume) {
  const bool music = mode != 1 && mode != 3 && volume > 0;
  // With music on, the speaker greys from the top as volume falls. Volume 64 or more greys
  // nothing, 32 greys 8 - 256 / 64 = 4 rows, and volume 1 greys 8 rows. Modes 1 and 3, or volume
  // 0, grey all nine rows.
  const int grey_rows = !music ? 9 : volume >= 64 ? 0 : 8 - (7 * volume + 32) / 64;
  for (int r = 0; r < 9; ++r) {
    for (int c = 0; c < 7; ++c) {
      if (kSpeaker[r][c] != 0) put_pixel(x + c, y + r, r < grey_rows ? grey_class(kSpeaker[r][c]) : panel_fixed(kSpeaker[r][c]));
    }
  }
  // The effects picture is lit only in modes 1 and 2.
  const bool effects = mode == 1 || mode == 2;
  for (int r = 0; r < 7; ++r) {
    for (int c = 0; c < 7; ++c) {
      if (kEffects[r][c] != 0) put_pixel(x + 9 + c, y + 1 + r, effects ? panel_fixed(kEffects[r][c]) : grey_class(kEffects[r][c]));
    }
  }
}

void statistics_draw_panel(const PanelStatus& s) {
  const ColourSet values = pen_set(82);
  small_text(395, 5, "SHOTS", label_set());
  panel_number(479, 5, s.shots, 1, values);
  small_text(395, 16, "HITS", label_set());
  panel_number(479, 16, s.hits, 1, values);
  small_text(395, 27, "ACCURACY", label_set());
  panel_number(479, 27, s.accuracy_percent, 1, values);
  fill(395, 36, 478, 39, kPenRivetShade);
  // The bar is 82 pixels wide. For example, 50% gives (4100 + 50) / 100 = 41 lit columns from 396.
  const int32_t m = s.accuracy_percent > 99 ? 82 : int32_t((s.accuracy_percent * 82 + 50) / 100);
  if (m > 0) {
    fill(396, 37, 395 + m, 37, 65);
    fill(396, 38, 395 + m, 38, 67);
  }
  small_text(395, 45, "PERFECT", label_set());
  panel_number(479, 45, s.perfects, 1, values);
  small_text(395, 56, "TIME", s.timer_running ? label_set() : grey_set(label_set()));
  const ColourSet& time = s.timer_low ? warning_set() : value_set();
  panel_number(479, 56, s.timer_seconds, 1, s.timer_running ? time : grey_set(time));
  small_text_pens(436, 83, "HALL OF FAME", 76);
  for (int j = 0; j < 10; ++j) {
    const FameRow& row = s.fame[j];
    const int32_t y = 100 + 11 * j;
    const ColourSet own = pen_set(64);
    const ColourSet* set = row.is_player ? &own : nullptr;
    // The player's own row gets a grey band behind it and draws in pens 64..69, not its sheet
    // colours.
    if (row.is_player) fill(394, y, 478, y + 9, kPenUnlit);
    char rank[3];
    std::snprintf(rank, sizeof rank, "%2d", j + 1);
    game_text(396, y + 2, rank, kSmallFontSet, set);
    char score[12];
    std::snprintf(score, sizeof score, "%u", row.score);
    const int32_t width = game_text_width(score, kSmallFontSet);
    game_text(479 - width, y + 2, score, kSmallFontSet, set);
    // The name gets the room left between the rank and the score, at 4 pixels per character, minus
    // one character and at most 12. For example, a score 30 wide leaves k = 10 and 9 characters.
    const int32_t k = std::max((73 - width) / 4, 1);
    char name[13];
    const int32_t n = std::min(k - 1, 12);
    std::memcpy(name, row.name, size_t(std::max(n, 0)));
    name[std::max(n, 0)] = 0;
    game_text(406, y + 2, name, kSmallFontSet, set);
  }
}

void panel_contents_draw(const PanelStatus& s) {
  panel_player_draw(0, 0, s.players[0]);
  if (s.two_players) {
    panel_player_draw(kRightX, 1, s.players[1]);
  } else {
    statistics_draw_panel(s);
  }
  HiscoreBanner banner{s.banner};
  if (hiscore_banner_active(banner)) {
    hiscore_banner_draw(banner, 49, 235, 11);
  } else {
    small_text_pens(49, 235, "HI SCORE", 76);
    char best[9];
    std::snprintf(best, sizeof best, "%08u", s.best % 100000000u);
    small_text_pens(49, 246, best, 76);
    // A difficulty outside 0..3 shows the first name.
    const char* name = kDifficultyNames[s.difficulty >= 0 && s.difficulty <= 3 ? s.difficulty : 0];
    const int32_t width = game_text_width(name, 2);
    // The name and the sound icons are centred together, with 21 pixels added for the icons.
    // game_text returns the name's end, and the icons start 4 columns after its last pixel.
    const int32_t end = game_text(49 - (width + 21) / 2, 257, name, 2, nullptr);
    sound_icons(end - 1 + 5, 256, s.sound_mode, s.music_volume);
  }
  small_text(395, 235, "LEVEL", label_set());
  // The level is shown with at least two digits.
  panel_number(479, 235, uint32_t(std::max(s.level, 0)), 2, pen_set(82));
  small_text(395, 246, "NEXT SHOP", label_set());
  panel_number(479, 246, uint32_t(std::max(s.next_shop, 0)), 2, value_set());
  small_text(395, 257, "CONTINUES", label_set());
  panel_number(479, 257, uint32_t(std::max(s.continues, 0)), 1, pen_set(106));
}

void panel_slide(bool left, int32_t b) {
  // Builds a full draw state for one panel shifted by b pixels of the split, with the clip cut to
  // match and no lower than row 272. panel_slide_end puts back a whole-screen state with no
  // offset.
  const int32_t bottom = std::min(272, qvn_screen_height - 1);
  if (left) {
    qvn_draw_state = DrawState{b, 0, 0, 0, 98 - b, bottom};
  } else {
    qvn_draw_state = DrawState{-b, 0, kRightX + b, 0, std::min(485, qvn_screen_width - 1), bottom};
  }
}

void panel_slide_end() { qvn_draw_state = DrawState{0, 0, 0, 0, qvn_screen_width - 1, qvn_screen_height - 1}; }

}  // namespace

// Negative colours wrap, so -1 reads the last entry.
uint8_t panel_fixed(int c) { return kFixed[((c % 64) + 64) % 64]; }

void draw_sparkle(int n, int32_t x, int32_t y) {
  // n is taken modulo 5, negatives included, and each sparkle is drawn one row above y.
  const sheet::SheetRect& s = kSparkles[((n % 5) + 5) % 5];
  const int32_t sx = s.x, sy = s.sheet_y();
  for (int32_t r = 0; r < 8; ++r) {
    for (int32_t c = 0; c < 8; ++c) {
      if (sheet_opaque(sx + c, sy + r)) put_pixel(x + c, y - 1 + r, panel_fixed(sheet_pixel(sx + c, sy + r)));
    }
  }
}

void panel_small_text_rows(int32_t centre_x, int32_t y, const char* text, const uint8_t rows[7]) {
  ColourSet set{};
  std::memcpy(set.row, rows, 7);
  small_text_centred(centre_x, y, text, set);
}

// On the wide screen the frame itself is drawn by draw_side_panels; only the pens are claimed
// here.
void draw_wide_frame(GameState&) { cabinet_install_pens(); }

void draw_side_panels(GameState& game, int split) {
  // A split of 99 or more draws nothing; a split of 0 or less draws both panels in place.
  if (split >= 99) return;
  PanelStatus status;
  panel_status_take(game, status);
  if (split <= 0) {
    panel_frames_draw(status.two_players);
    panel_contents_draw(status);
    return;
  }
  // Otherwise each panel is drawn under its own slid draw state, and the full-screen state is
  // restored after each one, so later drawing is not left offset.
  for (bool left : {true, false}) {
    panel_slide(left, split);
    panel_frames_draw(status.two_players);
    panel_contents_draw(status);
    panel_slide_end();
  }
}

}  // namespace szorbix
