// Hit tests: box overlap or the opaque pixels of two sprites in the sheet's one-bit mask, the ship's hit
// box, and the hazard list through which enemies and their shots meet the ships.
#pragma once

#include <cstdint>

namespace szorbix {

// Where a sprite frame lies in the graphics sheet and where it is drawn on the screen.
struct HitBox {
  int32_t sheet_x;
  int32_t sheet_y;
  int32_t screen_x;
  int32_t screen_y;
  int32_t blit_width;  // the frame width rounded up to a multiple of 16; the mask tests use this
  int32_t height;
  int32_t width;
};

// One enemy, enemy shot or other thing that can hit a ship this tick.
struct Hazard {
  uint8_t* active;     // cleared when the hazard is spent
  uint16_t* counters;  // the owner's two hit counters
  uint8_t flags;       // bit 0 selects the owner counter
  uint64_t key;        // the list keeps keys in descending order
  int16_t x;
  int16_t y;
  HitBox box;
};

inline constexpr int kHazardCapacity = 80;
struct HazardList {
  Hazard entries[kHazardCapacity];
  int32_t count;
};

// The escort ships at the side of a player's ship.
struct EscortBoxes {
  uint8_t present[2];
  int16_t x0[2], y0[2], x1[2], y1[2];
  HitBox box[2];
};

// 0: sprite masks decide; 1: the caller's box test decides. Values above 1 become 0.
void set_collision_mode(int32_t mode);
int32_t collision_mode();

bool masks_overlap(const HitBox& a, const HitBox& b);
bool hit_test(bool box_overlap, const HitBox& a, const HitBox& b);
bool box_or_pixel_rule(int16_t hit_state);
uint16_t mask_row_word(int32_t x, int32_t row, const HitBox& box);
struct OpaqueBounds {
  int32_t x0, y0, x1, y1;
};
OpaqueBounds opaque_bounds(int32_t sheet_x, int32_t sheet_y, int32_t w, int32_t h, int32_t screen_x,
                           int32_t screen_y);

// The ship's box; `offset` is the display's vertical offset (0 PAL picture, 40 NTSC picture).
void ship_hit_box(HitBox& out, int32_t screen_x, int32_t player, int32_t facing, int32_t offset);

void hazard_add(HazardList& list, const Hazard& hazard);
void hazard_spend(Hazard& hazard);
// 0 or 1: that escort was hit (the hazard is spent); -1: none.
int32_t hazard_hits_escorts(HazardList& list, const EscortBoxes& escorts);
// The first hazard the ship at playfield screen point (x, y) touches, not spent; null when none.
Hazard* hazard_hits_ship(HazardList& list, int32_t x, int32_t y, int32_t player, int32_t facing,
                         int32_t board_type, int32_t offset);

}  // namespace szorbix
