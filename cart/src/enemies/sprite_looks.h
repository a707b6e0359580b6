// Enemy looks: 50 strips of 32 rows in bank 1 of the graphics sheet, one per alien type, plus an area of
// 16 x 16 heading frames; how a look and a frame become a sheet rectangle and are blitted, and the
// per-stage choice of looks.
#pragma once

#include <cstdint>

#include "stage_table.h"

namespace szorbix {

inline constexpr int kLookCount = 50;
inline constexpr int kAlienFrames = 27;
inline constexpr uint16_t kNoLook = 65535;

struct LookRect {
  int32_t sheet_x;
  int32_t sheet_y;
  int32_t dest_x;
  int32_t dest_y;
  int32_t blit_width;  // width rounded up to whole 16-pixel words
  int32_t height;
  int32_t width;
};

// The strip number of look index n, -1 for 50 or more.
int look_of_set(int n);
// The strip number of the stage's look for variant 0..2 (stages wrap every 75), -1 for none.
int stage_look(int stage, int variant);

bool look_frame_rect(int look, int32_t x, int32_t y, int32_t dest_x, int32_t dest_y, int32_t width,
                     int32_t height, LookRect& out);
void look_blit(int look, int32_t x, int32_t y, int32_t dest_x, int32_t dest_y, int32_t width, int32_t height);
// Every opaque pixel in colour 63.
void look_blit_silhouette(int look, int32_t x, int32_t y, int32_t dest_x, int32_t dest_y, int32_t width,
                          int32_t height);

// Frames 0..15 are the headings (0 up, clockwise), 16..18 the formation frames, 19 and 20 the bullets,
// 21..26 the plain explosion.
bool alien_frame_rect(int look, int frame, int32_t dest_x, int32_t dest_y, LookRect& out);
void alien_frame_blit(int look, int frame, int32_t dest_x, int32_t dest_y);
// A look's bolt (8 x 8) and its beast's frames 0..4 (32 x 32), placed at (0, 0).
bool look_bolt_rect(int look, LookRect& out);
bool look_beast_rect(int look, int frame, LookRect& out);

}  // namespace szorbix
