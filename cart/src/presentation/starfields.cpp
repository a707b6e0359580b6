/*
 * Runs three backdrops: a four-layer title starfield whose deeper layers step down at halving
 * rates, a board starfield of margin stars and twinkling stars, and falling capsules that open as
 * a twinkle and then drop trailing a streak that lengthens with speed. title_starfield_step
 * reports one bit per layer it moved, and board_starfield_step takes a row mask of the same
 * one-bit-per-row form, moving its twinkle stars with bit 3. Both fields take their random columns
 * from a counter fed through lowbias32, so the same seed always replays the same sky. The board
 * parts are clipped to the board band or the wide width; the title stars are drawn with that clip
 * restored, and colours can be swapped for the side panels' fixed copies.
 */
#include "starfields.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "blitter_text.h"
#include "pixel_plot.h"
#include "playfield_params.h"
#include "qvn.h"
#include "szorbix/sheet_registry.h"
#include "video_mode.h"

namespace szorbix {
namespace {

// --- Title starfield ------------------------------------------------------------------------------------

constexpr uint32_t kTitleSeed = 0x53544152;  // "RATS", little-endian
// Star rows run 32..308 and screen row = star row - 33, so a star at row 32 exists but stays
// hidden; kStarWrap - kStarSpan is 32, the row a wrapped star lands on.
constexpr int32_t kStarTop = 32;
constexpr int32_t kStarWrap = 309;    // a star reaching this row re-enters at the top
constexpr int32_t kStarSpan = 277;
constexpr int32_t kStarSpacingRows = 278;
constexpr uint8_t kLayerColours[4] = {25, 26, 29, 30};
// Stepping layer 2 flips the flash bits of layers 0 and 1, and stepping layer 3 flips those of
// layers 2 and 3.
constexpr uint8_t kFlashToggles[4] = {0, 0, 3, 12};
// Example: layer 0's colour 25 flashes as 25 - 102 + 256 = 179, which is kFlashPen, the entry the
// init sets in the palette.
constexpr uint8_t kFlashOffset = 102;  // flashing layers use their colour less this, modulo 256
constexpr uint8_t kFlashPen = 179;

// First star and star count of each layer, from the board's star counts.
struct LayerSpan {
  int first;
  int count;
};

// Layers take consecutive runs of the title stars in order of the board's star counts; both the
// start and the count are clamped, so oversized counts leave later layers short or empty instead
// of overrunning. Example: counts {10, 20, ...} give layer 1 the stars 10..29.
LayerSpan title_layer(int layer) {
  const PlayfieldParams& p = playfield_params();
  int first = 0;
  for (int l = 0; l < layer; ++l) first += p.star_counts[l];
  first = std::min(first, kTitleStars);
  return {first, std::clamp<int>(p.star_counts[layer], 0, kTitleStars - first)};
}

// --- Falling capsule ------------------------------------------------------------------------------------

constexpr StreakShape kStreaks[10] = {
    {2, 2, {{0, 43, 0}, {0, 7, 0}}},
    {2, 3, {{0, 43, 0}, {0, 7, 0}, {0, 42, 0}}},
    {2, 4, {{0, 43, 0}, {0, 7, 0}, {0, 42, 0}, {0, 6, 0}}},
    {2, 5, {{0, 43, 0}, {0, 7, 0}, {0, 42, 0}, {0, 6, 0}, {0, 41, 0}}},
    {2, 6, {{0, 43, 0}, {0, 7, 0}, {0, 42, 0}, {43, 6, 0}, {43, 41, 0}, {7, 40, 0}}},
    {2, 7, {{0, 43, 0}, {0, 7, 0}, {0, 42, 0}, {0, 6, 0}, {43, 41, 0}, {7, 40, 0}, {0, 39, 0}}},
    {3, 7, {{0, 7, 0}, {0, 42, 0}, {0, 6, 0}, {43, 41, 43}, {7, 40, 7}, {42, 39, 42}, {0, 39, 0}}},
    {3, 8, {{0, 43, 0}, {0, 7, 0}, {0, 42, 0}, {43, 6, 43}, {7, 41, 7}, {42, 40, 42}, {6, 39, 6}, {43, 39, 43}}},
    {3, 9, {{0, 43, 0}, {0, 7, 0}, {0, 42, 0}, {43, 6, 43}, {7, 41, 7}, {42, 40, 42}, {6, 39, 6},
            {41, 39, 41}, {43, 38, 43}}},
    {3, 10, {{0, 43, 0}, {0, 7, 0}, {0, 42, 0}, {43, 6, 43}, {7, 41, 7}, {42, 40, 42}, {6, 39, 6},
             {41, 39, 41}, {40, 38, 40}, {43, 57, 43}}},
};

constexpr int16_t kCapsuleStartSpeed = 10;
constexpr int16_t kCapsuleSpeedCap = 83;
constexpr int16_t kCapsuleSpeedGain = 7;
constexpr uint8_t kCapsuleOpening = 6;
constexpr int32_t kCapsuleLastRow = 271;

// Twinkle pictures on the sheet: [set][frame] = x, y, width, height.
struct SheetRect {
  int16_t x, y;
  uint8_t w, h;
};
constexpr SheetRect rect_of(const sheet::SheetRect& r) { return {r.x, r.sheet_y(), uint8_t(r.w), uint8_t(r.h)}; }
constexpr SheetRect kStarTwinkles[2][3] = {
    {rect_of(sheet::kStartwinkle0Small), rect_of(sheet::kStartwinkle0Medium), rect_of(sheet::kStartwinkle0Large)},
    {rect_of(sheet::kStartwinkle1Small), rect_of(sheet::kStartwinkle1Medium), rect_of(sheet::kStartwinkle1Large)},
};
// The large frame's pixel at offset (3, 3) is the single dot shown while a twinkle star rests.
constexpr int kLargeFrame = 2;
// Frames of the two twinkle animations, two ticks each.
constexpr uint8_t kKind0Frames[5] = {0, 1, 2, 1, 0};
constexpr uint8_t kKind1Frames[3] = {0, 1, 0};
constexpr int kKindFrameCount[2] = {5, 3};

// The side panels' fixed copies of the game colours, so that pictures drawn over the panels keep their
// look whatever the board's fades do to entries 0..63.
constexpr uint8_t kFixedColours[64] = {
    236, 235, 125, 219, 197, 187, 126, 255, 123, 132, 134, 148, 145, 91,  232, 254,
    246, 236, 236, 236, 247, 236, 236, 236, 248, 236, 236, 249, 250, 236, 236, 251,
    200, 206, 198, 201, 189, 228, 185, 133, 128, 90,  89,  169, 131, 127, 123, 122,
    92,  124, 71,  154, 88,  139, 143, 252, 186, 130, 129, 234, 188, 233, 83,  82,
};

// With `fixed` the colour goes through the panel table modulo 64; otherwise it is returned
// unchanged.
uint8_t shown(uint8_t colour, bool fixed) { return fixed ? kFixedColours[colour % 64] : colour; }

// --- Board starfield ------------------------------------------------------------------------------------

constexpr uint32_t kBoardSeed = 0x44454550;
constexpr int kOuterTwinkleFirst = 7;   // twinkle stars 7..10 lie beside the board
constexpr int kNarrowTwinkles = 7;
constexpr uint8_t kBackLayerColour = 29;

// Returns the hash of the current counter and then advances it, so each call uses up exactly one
// value of the sequence.
uint32_t hash_next(uint32_t& seed) { return lowbias32(seed++); }

// The columns left of the board (-83..1) and right of it (291..401), every second column.
int16_t margin_column(uint32_t v) {
  const int32_t r = static_cast<int32_t>(v % 99);
  return static_cast<int16_t>(r < 43 ? 1 - 2 * r : 2 * r + 205);
}

// Stars before kOuterTwinkleFirst fall on board columns 19..300; later ones on -80..12 or
// 307..399, beside the board.
int16_t twinkle_column(int index, uint32_t v) {
  if (index < kOuterTwinkleFirst) return static_cast<int16_t>(v % 282 + 19);
  const int32_t m = static_cast<int32_t>(v % 186);
  return static_cast<int16_t>(m < 93 ? m - 80 : m + 214);
}

bool wide_variant(int variant) { return variant == 2 || variant == 3; }

// Example: a star at row 308 moves to 309 and wraps to 32; any other return is at least 33, so a
// return of 32 always means the star just re-entered.
int16_t move_down(StarPoint& star) {
  ++star.y;
  if (star.y >= kStarWrap) star.y = static_cast<int16_t>(star.y - kStarSpan);
  return star.y;
}

}  // namespace

// --- Title starfield ------------------------------------------------------------------------------------

void title_starfield_init(TitleStarfield& field) {
  std::memset(&field, 0, sizeof field);
  field.counter = kTitleSeed;
  for (int layer = 0; layer < 4; ++layer) {
    const LayerSpan span = title_layer(layer);
    if (span.count == 0) continue;
    const int32_t spacing = kStarSpacingRows / span.count;
    for (int i = 0; i < span.count; ++i) {
      StarPoint& star = field.stars[span.first + i];
      // Odd columns from -1 to 285; each layer's stars start evenly spaced down the 278 rows.
      star.x = static_cast<int16_t>(2 * static_cast<int32_t>(hash_next(field.counter) % 144) - 1);
      star.y = static_cast<int16_t>(kStarTop + i * spacing);
    }
  }
  // A countdown of 1 lets layer 1 move on the very first active step.
  std::fill(std::begin(field.countdowns), std::end(field.countdowns), uint8_t{1});
  field.random_byte = 0x26;
  field.column_toggle = 0x42;
  qvn_palette_set(kFlashPen, 0x40, 0x10, 0xC0);
}

// Only every second call does anything. Layer 1 moves on every other active call, and because
// `break` also skips deeper layers, layer 2 moves on every other move of layer 1 and layer 3 on
// every other move of layer 2: every 2, 4, 8 and 16 calls.
uint8_t title_starfield_step(TitleStarfield& field) {
  field.parity ^= 1;
  if (field.parity == 0) return 0;
  uint8_t moved = 0;
  for (int layer = 0; layer < 4; ++layer) {
    if (layer > 0) {
      uint8_t& countdown = field.countdowns[layer - 1];
      if (--countdown != 0) break;
      countdown = 2;
      field.random_byte = static_cast<uint8_t>(field.random_byte + hash_next(field.counter));
    }
    field.flash_mask ^= kFlashToggles[layer];
    const LayerSpan span = title_layer(layer);
    for (int i = 0; i < span.count; ++i) {
      StarPoint& star = field.stars[span.first + i];
      if (move_down(star) != kStarWrap - kStarSpan) continue;
      // A re-entering star gets an odd column from 3..257 or, with the toggle flipped, 35..289, so
      // successive re-entries alternate between two overlapping ranges.
      star.x = static_cast<int16_t>(2 * ((field.random_byte & 0x7F) + field.column_toggle) - 129);
      field.column_toggle ^= 16;
      field.random_byte = static_cast<uint8_t>(field.random_byte + hash_next(field.counter));
    }
    moved |= static_cast<uint8_t>(1u << layer);
  }
  return moved;
}

uint8_t title_starfield_colour(const TitleStarfield& field, int layer) {
  const uint8_t colour = kLayerColours[layer & 3];
  return (field.flash_mask >> (layer & 3)) & 1u ? static_cast<uint8_t>(colour - kFlashOffset) : colour;
}

// Drawn from layer 3 down so layer 0 lands on top; only stars on-screen horizontally and below row
// 32 are plotted.
void title_starfield_draw(const TitleStarfield& field) {
  for (int layer = 3; layer >= 0; --layer) {
    const LayerSpan span = title_layer(layer);
    const uint8_t colour = title_starfield_colour(field, layer);
    for (int i = 0; i < span.count; ++i) {
      const StarPoint& star = field.stars[span.first + i];
      if (star.x >= 0 && star.x < kNormalWidth && star.y > kStarTop) put_pixel(star.x, star.y - 33, colour);
    }
  }
}

// --- Falling capsule ------------------------------------------------------------------------------------

void falling_capsule_start(FallingCapsule& capsule, int32_t x, int32_t y) {
  capsule.active = 1;
  capsule.x = static_cast<int16_t>(x);
  capsule.y_tenths = 10 * y;
  capsule.speed_tenths = kCapsuleStartSpeed;
  capsule.opening = 0;
}

bool falling_capsule_visible(const FallingCapsule& capsule) {
  return capsule.active && capsule.opening > kCapsuleOpening - 1;
}

int32_t falling_capsule_bottom(const FallingCapsule& capsule) { return capsule.y_tenths / 10; }

const StreakShape& falling_capsule_shape(const FallingCapsule& capsule) {
  // Speed in tenths over 10 picks the streak: speed 24 selects shape 2, and any speed of 90 or
  // more selects shape 9.
  return kStreaks[std::clamp(capsule.speed_tenths / 10, 0, 9)];
}

// The first six steps only open the capsule; after that it falls by its speed in tenths each step.
void falling_capsule_step(FallingCapsule& capsule) {
  if (!capsule.active) return;
  if (capsule.opening < kCapsuleOpening) {
    ++capsule.opening;
    return;
  }
  capsule.y_tenths += capsule.speed_tenths;
  // Speed grows by 7 until it exceeds 83, then settles at 90: 10, 17, 24, ... 80, 87, 90.
  capsule.speed_tenths =
      static_cast<int16_t>(std::min(capsule.speed_tenths, kCapsuleSpeedCap) + kCapsuleSpeedGain);
  // The top of the trail, bottom minus speed/5 trail pixels minus the streak's height; the capsule
  // ends only once even this has passed row 271.
  const int32_t top = capsule.y_tenths / 10 - capsule.speed_tenths / 5 - falling_capsule_shape(capsule).height;
  if (top > kCapsuleLastRow) capsule.active = 0;
}

void falling_capsule_draw(const FallingCapsule& capsule, bool fixed) {
  if (!capsule.active) return;
  const int32_t y = capsule.y_tenths / 10;
  if (capsule.opening < kCapsuleOpening) {
    // While opening it shows frames 0, 1, 0 of twinkle set 0, two steps each.
    draw_star_twinkle(0, kKind1Frames[std::min(capsule.opening / 2, 2)], capsule.x, y, fixed);
    return;
  }
  const int32_t speed = capsule.speed_tenths;
  const StreakShape& shape = falling_capsule_shape(capsule);
  const int32_t top = y - shape.height;
  // The trail has speed/5 pixels above the streak, the nearest speed/10 in colour 7 and the rest
  // in 43. Example: speed 24 draws two of each.
  if (speed > 4) {
    for (int32_t k = 1; k <= speed / 5; ++k) {
      put_pixel(capsule.x, top - (k - 1), shown(k <= speed / 10 ? 7 : 43, fixed));
    }
  }
  // The streak is three columns centred on x and ends on the capsule's bottom row; zero entries
  // are left undrawn.
  for (int r = 0; r < shape.height; ++r) {
    for (int c = 0; c < 3; ++c) {
      const uint8_t colour = shape.rows[r][c];
      if (colour != 0) put_pixel(capsule.x - 1 + c, top + 1 + r, shown(colour, fixed));
    }
  }
}

// The frame is clamped to 0..2 and placed so the sheet's (3, 3) pixel sits on (x, y); only opaque
// sheet pixels are plotted.
void draw_star_twinkle(int set, int frame, int32_t x, int32_t y, bool fixed) {
  const SheetRect& rect = kStarTwinkles[set & 1][std::clamp(frame, 0, 2)];
  for (int r = 0; r < rect.h; ++r) {
    for (int c = 0; c < rect.w; ++c) {
      if (!sheet_opaque(rect.x + c, rect.y + r)) continue;
      put_pixel(x - 3 + c, y - 3 + r, shown(sheet_pixel(rect.x + c, rect.y + r), fixed));
    }
  }
}

// --- Board starfield ------------------------------------------------------------------------------------

void board_starfield_init(BoardStarfield& field) {
  std::memset(&field, 0, sizeof field);
  field.seed = kBoardSeed;
  const PlayfieldParams& params = playfield_params();
  int placed = 0;
  for (int row = 0; row < 4; ++row) {
    // Each row keeps about 11/16 of the board's count, rounded: a count of 16 gives (176 + 8) / 16
    // = 11. A row with no stars skips the loop, so the division by n is never reached with zero.
    const int n = std::min((11 * params.star_counts[row] + 8) / 16, kBoardStars - placed);
    field.row_counts[row] = static_cast<uint8_t>(n);
    for (int k = 0; k < n; ++k) {
      StarPoint& star = field.stars[placed + k];
      star.y = static_cast<int16_t>(kStarTop + k * (kStarSpacingRows / n));
      star.x = margin_column(hash_next(field.seed));
    }
    placed += n;
  }
  // The twinkle stars and the spawn timer read fixed offsets from this one seed, three values per
  // star, and the seed then resumes past the values used.
  const uint32_t s = field.seed;
  for (int i = 0; i < kTwinkleStars; ++i) {
    TwinkleStar& star = field.twinkle_stars[i];
    const auto u = static_cast<uint32_t>(3 * i);
    star.x = twinkle_column(i, lowbias32(s + u));
    star.y = static_cast<int16_t>(lowbias32(s + u + 1) % 278 + kStarTop);
    star.timer = static_cast<int16_t>(lowbias32(s + u + 2) % 125 + 1);
    star.kind = i == 3 || i == 7 ? 1 : 0;
  }
  // The first capsule spawn comes 50..100 active steps away.
  field.spawn_timer = static_cast<int16_t>(lowbias32(s + 33) % 51 + 50);
  field.seed = s + 34;
}

void board_starfield_step(BoardStarfield& field, uint8_t row_mask, int variant, int spawn_mode) {
  // Variant 0 never has capsules, and mode 0 clears any active ones on every call.
  if (variant == 0) spawn_mode = 0;
  if (spawn_mode == 0) {
    for (FallingCapsule& capsule : field.capsules) capsule.active = 0;
  }
  // With no rows to move nothing else advances either: twinkle timers and the spawn timer stay
  // frozen.
  if (row_mask == 0) return;

  int first = 0;
  for (int row = 0; row < 4; ++row) {
    const int count = field.row_counts[row];
    if ((row_mask >> row) & 1u) {
      for (int k = 0; k < count; ++k) {
        StarPoint& star = field.stars[first + k];
        if (move_down(star) == kStarWrap - kStarSpan) star.x = margin_column(hash_next(field.seed));
      }
    }
    first += count;
  }

  for (int i = 0; i < kTwinkleStars; ++i) {
    TwinkleStar& star = field.twinkle_stars[i];
    // Twinkle stars move with row bit 3 and wrap onto a fresh column from their own range.
    if (row_mask & 8u) {
      StarPoint point{star.x, star.y};
      if (move_down(point) == kStarWrap - kStarSpan) point.x = twinkle_column(i, hash_next(field.seed));
      star.x = point.x;
      star.y = point.y;
    }
    --star.timer;
    // A timer at 0 or below plays the twinkle; it is reset to 75..125 once it reaches minus twice
    // the frame count, -10 for kind 0 and -6 for kind 1.
    if (star.timer <= -2 * kKindFrameCount[star.kind & 1]) {
      star.timer = static_cast<int16_t>(hash_next(field.seed) % 51 + 75);
    }
  }

  // The value before the decrement decides spawning, so a spawn is due once the timer has been 1
  // or 0.
  const int16_t t = field.spawn_timer;
  if (field.spawn_timer > 0) --field.spawn_timer;

  if (spawn_mode == 0) return;
  for (FallingCapsule& capsule : field.capsules) falling_capsule_step(capsule);

  // Only mode 2 spawns, and only into the first inactive capsule; if none is free the timer stays
  // at 0 and a spawn happens as soon as one frees.
  if (spawn_mode != 2 || t >= 2) return;
  for (FallingCapsule& capsule : field.capsules) {
    if (capsule.active) continue;
    const uint32_t s = field.seed;
    const int32_t lo = wide_variant(variant) ? -kBoardLeft : kBandLeft;
    const int32_t width = wide_variant(variant) ? kWideWidth : kBandRight - kBandLeft + 1;
    // The column keeps three pixels from each edge of the band: from lo + 3 to lo + width - 4.
    const auto x = static_cast<int32_t>(lo + 3 + static_cast<int32_t>(lowbias32(s) % uint32_t(width - 6)));
    falling_capsule_start(capsule, x, 0);
    // The capsule starts on row 4..121 instead of the row passed to the start call.
    capsule.y_tenths = static_cast<int32_t>(lowbias32(s + 1) % 118) * 10 + 40;
    field.seed = s + 3;
    field.spawn_timer = static_cast<int16_t>(lowbias32(s + 2) % 51 + 50);
    break;
  }
}

void set_board_band(int variant) {
  if (wide_variant(variant)) {
    clip_playfield_band(-kBoardLeft, kWideWidth);
  } else {
    clip_playfield_band(kBandLeft, kBandRight - kBandLeft + 1);
  }
}

// Layers go back to front: title layer 0 in the back colour, the wide margin stars, the title
// field itself, then twinkles and capsules on top.
void draw_starfields(const BoardStarfield& field, const TitleStarfield& title, int variant) {
  if (variant == 0) {
    title_starfield_draw(title);
    return;
  }
  set_board_band(variant);
  const LayerSpan back = title_layer(0);
  for (int i = 0; i < back.count; ++i) {
    const StarPoint& star = title.stars[back.first + i];
    // The back copy sits one row above the title layer's own position; negative columns are left
    // to the band clip.
    if (star.x <= kNormalWidth - 1) put_pixel(star.x, star.y - 34, kBackLayerColour);
  }
  if (wide_variant(variant)) {
    for (int k = 0; k < field.row_counts[0]; ++k) {
      put_pixel(field.stars[k].x, field.stars[k].y - 34, kBackLayerColour);
    }
    int firsts[4];
    int first = 0;
    for (int row = 0; row < 4; ++row) {
      firsts[row] = first;
      first += field.row_counts[row];
    }
    for (int row = 3; row >= 0; --row) {
      const uint8_t colour = title_starfield_colour(title, row);
      for (int k = 0; k < field.row_counts[row]; ++k) {
        const StarPoint& star = field.stars[firsts[row] + k];
        put_pixel(star.x, star.y - 33, colour);
      }
    }
  }
  // The title field is drawn without the band clip, which is set again for the twinkles and
  // capsules.
  restore_playfield_clip();
  title_starfield_draw(title);
  set_board_band(variant);

  // Variants 1 and 3 use the panels' fixed colours.
  const bool fixed = variant == 1 || variant == 3;
  // The narrow board shows only the twinkle stars before kNarrowTwinkles, those that lie over the
  // board.
  const int shown_count = wide_variant(variant) ? kTwinkleStars : kNarrowTwinkles;
  for (int i = 0; i < shown_count; ++i) {
    const TwinkleStar& star = field.twinkle_stars[i];
    const int set = star.kind & 1;
    // Example: timer -3 gives step 1, which is frame 1 in either set; the step is clamped to the
    // set's last frame.
    if (star.timer <= 0) {
      const int step = std::min(-star.timer / 2, kKindFrameCount[set] - 1);
      const int frame = set == 0 ? kKind0Frames[step] : kKind1Frames[step];
      draw_star_twinkle(set, frame, star.x, star.y - 33, fixed);
    } else {
      const SheetRect& large = kStarTwinkles[set][kLargeFrame];
      put_pixel(star.x, star.y - 33, shown(sheet_pixel(large.x + 3, large.y + 3), fixed));
    }
  }
  for (const FallingCapsule& capsule : field.capsules) falling_capsule_draw(capsule, fixed);
  restore_playfield_clip();
}

// Dotted columns at 15 and 304 in colour 7, every second row, down to the smaller of 272 and the
// marker rows.
void draw_play_area_borders(bool on) {
  if (!on) return;
  const int32_t rows = geometry_marker_rows();
  for (int32_t y = 0; y < 272 && y < rows; y += 2) {
    put_pixel(15, y, 7);
    put_pixel(304, y, 7);
  }
}

}  // namespace szorbix
