/*
 * Decides whether sprites touch, either by a box test the caller has already worked out or by the
 * opaque bits of a one-bit mask covering the whole 1024 x 4096 graphics sheet. The mode chosen by
 * set_collision_mode picks between the two inside hit_test, and every hazard check goes through
 * hit_test. The mask helpers also build a 16-column bit window of one sprite row and the tight
 * opaque bounds of a frame. The hazard list stays sorted by key, so the ship and escort checks
 * meet hazards in descending key order.
 */
#include "collision.h"

#include <algorithm>

#include "players.h"
#include "qvn.h"

namespace szorbix {
namespace {

constexpr int32_t kSheetWidth = 1024;
constexpr int32_t kSheetHeight = 4096;
// One mask bit per sheet pixel, so each sheet row takes 128 bytes.
constexpr int32_t kMaskRowBytes = kSheetWidth / 8;

int32_t g_collision_mode = 0;

// Rejects empty frames and any frame, measured with blit_width, that would read past the sheet's
// edges; the mask routines then report no hit or return their fallback.
bool inside_sheet(const HitBox& b) {
  return b.sheet_x >= 0 && b.sheet_y >= 0 && b.blit_width > 0 && b.height > 0 &&
         b.sheet_x + b.blit_width <= kSheetWidth && b.sheet_y + b.height <= kSheetHeight;
}

// Eight mask bits from sheet column x of a row, leftmost in bit 7. A fetch off a byte boundary takes
// the following byte too, except in the row's last byte.
uint8_t mask_byte(int32_t x, int32_t y) {
  const uint8_t* row = qvn_vram_mask + size_t(y) * kMaskRowBytes;
  const int32_t byte = x >> 3;
  const int32_t bit = x & 7;
  if (bit == 0) return row[byte];
  // Example: x = 13 gives byte 1 and bit 5; the two bytes form 16 bits, and shifting right by 3
  // leaves column 13 in bit 7, followed by columns 14 to 20. In the row's last byte the missing
  // columns read as 0.
  uint32_t v = uint32_t(row[byte]) << 8;
  if (x < kSheetWidth - 8) v |= row[byte + 1];
  return uint8_t(v >> (8 - bit));
}

}  // namespace

// Any value other than 1, negatives included, selects the mask test.
void set_collision_mode(int32_t mode) { g_collision_mode = mode == 1 ? 1 : 0; }
int32_t collision_mode() { return g_collision_mode; }

bool masks_overlap(const HitBox& a, const HitBox& b) {
  if (qvn_vram_mask == nullptr || !inside_sheet(a) || !inside_sheet(b)) return false;
  // The overlap is the half-open intersection of both blit rectangles on screen; when it is empty,
  // no mask is read.
  const int32_t x0 = std::max(a.screen_x, b.screen_x);
  const int32_t y0 = std::max(a.screen_y, b.screen_y);
  const int32_t x1 = std::min(a.screen_x + a.blit_width, b.screen_x + b.blit_width);
  const int32_t y1 = std::min(a.screen_y + a.height, b.screen_y + b.height);
  if (x1 <= x0 || y1 <= y0) return false;
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; x += 8) {
      const int32_t n = std::min(8, x1 - x);
      // Keeps only the first n columns of the byte: n = 3 gives 0xFF00 >> 3 = 0x1FE0, whose low
      // byte is 0xE0, so columns at or past x1 cannot count.
      const uint8_t group = uint8_t(0xFF00u >> n);
      const uint8_t ma = mask_byte(a.sheet_x + (x - a.screen_x), a.sheet_y + (y - a.screen_y));
      const uint8_t mb = mask_byte(b.sheet_x + (x - b.screen_x), b.sheet_y + (y - b.screen_y));
      if (ma & mb & group) return true;
    }
  }
  return false;
}

bool hit_test(bool box_overlap, const HitBox& a, const HitBox& b) {
  // In mask mode the caller's box result is ignored.
  return g_collision_mode == 1 ? box_overlap : masks_overlap(a, b);
}

bool box_or_pixel_rule(int16_t hit_state) { return hit_state < 0 || g_collision_mode == 0; }

// Returns the mask bits for screen columns x..x+15 on screen row `row`, with bit 15 as column x.
// Columns or rows outside the box give 0 bits, and so do a missing mask or a frame outside the
// sheet. Example: a box at screen_x 5 with x = 0 starts at c = 5, whose bit lands at bit 10.
uint16_t mask_row_word(int32_t x, int32_t row, const HitBox& box) {
  if (qvn_vram_mask == nullptr || !inside_sheet(box)) return 0;
  if (row < box.screen_y || row >= box.screen_y + box.height) return 0;
  const int32_t from = std::max(x, box.screen_x);
  const int32_t to = std::min(x + 16, box.screen_x + box.blit_width);
  uint32_t word = 0;
  for (int32_t c = from; c < to; c += 8) {
    const int32_t n = std::min(8, to - c);
    const uint8_t bits =
        mask_byte(box.sheet_x + (c - box.screen_x), box.sheet_y + (row - box.screen_y)) & uint8_t(0xFF00u >> n);
    // Bit 7 of `bits` is column c, which sits at bit 15 - (c - x) of the word.
    word |= (uint32_t(bits) << 8) >> (c - x);
  }
  return uint16_t(word);
}

// Scans the w x h sheet area bit by bit and returns the inclusive screen rectangle of its opaque
// pixels, placed at (screen_x, screen_y). When the mask is missing, the area leaves the sheet or
// no bit is set, the whole inclusive rectangle comes back instead.
OpaqueBounds opaque_bounds(int32_t sheet_x, int32_t sheet_y, int32_t w, int32_t h, int32_t screen_x,
                           int32_t screen_y) {
  const OpaqueBounds whole{screen_x, screen_y, screen_x + w - 1, screen_y + h - 1};
  const HitBox area{sheet_x, sheet_y, 0, 0, w, h, w};
  if (qvn_vram_mask == nullptr || !inside_sheet(area)) return whole;
  int32_t left = w, right = -1, top = -1, bottom = -1;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; x += 8) {
      const int32_t n = std::min(8, w - x);
      const uint8_t bits = mask_byte(sheet_x + x, sheet_y + y) & uint8_t(0xFF00u >> n);
      if (bits == 0) continue;
      if (top < 0) top = y;
      bottom = y;
      for (int32_t i = 0; i < n; ++i) {
        if (bits & (0x80 >> i)) {
          left = std::min(left, x + i);
          right = std::max(right, x + i);
        }
      }
    }
  }
  if (top < 0) return whole;
  return {screen_x + left, screen_y + top, screen_x + right, screen_y + bottom};
}

// A 16 x 16 box centred on screen_x and on row 250 - offset; for example, offset 40 covers rows
// 202..217.
void ship_hit_box(HitBox& out, int32_t screen_x, int32_t player, int32_t facing, int32_t offset) {
  const sheet::SheetRect& picture = ship_picture(player, facing);
  out.sheet_x = picture.x;
  out.sheet_y = picture.sheet_y();
  out.screen_x = screen_x - 8;
  out.screen_y = 250 - offset - 8;
  out.blit_width = 16;
  out.height = 16;
  out.width = 16;
}

void hazard_add(HazardList& list, const Hazard& hazard) {
  if (list.count >= kHazardCapacity) return;
  int32_t at = list.count;
  // Insertion sort: entries with smaller keys shift down one place, so a new hazard with an equal
  // key lands after those already present. A full list drops the new hazard silently.
  while (at > 0 && list.entries[at - 1].key < hazard.key) {
    list.entries[at] = list.entries[at - 1];
    --at;
  }
  list.entries[at] = hazard;
  ++list.count;
}

void hazard_spend(Hazard& hazard) {
  // Either pointer may be null; bit 0 of flags picks which of the owner's two counters goes up.
  if (hazard.active != nullptr) *hazard.active = 0;
  if (hazard.counters != nullptr) ++hazard.counters[hazard.flags & 1];
}

// Checks hazards in list order and, for each hazard, escort 0 before escort 1. The box test asks
// whether the hazard's point lies inside the escort's inclusive rectangle. Each call spends at
// most one hazard.
int32_t hazard_hits_escorts(HazardList& list, const EscortBoxes& escorts) {
  for (int32_t i = 0; i < list.count; ++i) {
    Hazard& h = list.entries[i];
    if (h.active == nullptr || *h.active == 0) continue;
    for (int32_t side = 0; side < 2; ++side) {
      if (!escorts.present[side]) continue;
      const bool box = escorts.x0[side] <= h.x && h.x <= escorts.x1[side] && escorts.y0[side] <= h.y &&
                       h.y <= escorts.y1[side];
      if (hit_test(box, h.box, escorts.box[side])) {
        hazard_spend(h);
        return side;
      }
    }
  }
  return -1;
}

Hazard* hazard_hits_ship(HazardList& list, int32_t x, int32_t y, int32_t player, int32_t facing,
                         int32_t board_type, int32_t offset) {
  HitBox ship;
  ship_hit_box(ship, x, player, facing, offset);
  // On board type 3 the hazard's point gets a 13-pixel margin. For example, a hazard at h.x = x -
  // 20 passes the box test there (x - 10 <= x - 7) but fails it on other boards.
  const int32_t m = board_type == 3 ? 13 : 0;
  for (int32_t i = 0; i < list.count; ++i) {
    Hazard& h = list.entries[i];
    if (h.active == nullptr || *h.active == 0) continue;
    const bool box = y < h.y + m && h.y <= y + 17 && x - 10 <= h.x + m && h.x <= x + 6;
    // The hazard is returned unspent; the caller decides whether to spend it.
    if (hit_test(box, h.box, ship)) return &h;
  }
  return nullptr;
}

}  // namespace szorbix
