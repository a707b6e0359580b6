// One pixel written straight into the framebuffer through the runtime's draw origin and inclusive clip
// rectangle; a point outside the clip is dropped.
#pragma once

#include <cstdint>

#include "qvn.h"

namespace szorbix {

inline void put_pixel(int32_t x, int32_t y, uint8_t colour) {
  if (qvn_framebuffer == nullptr) return;
  const DrawState& d = qvn_draw_state;
  const int64_t sx = int64_t{x} - d.origin_x;
  const int64_t sy = int64_t{y} - d.origin_y;
  if (sx < d.clip_left || sx > d.clip_right || sy < d.clip_top || sy > d.clip_bottom) return;
  if (sx < 0 || sy < 0 || sx >= qvn_screen_width || sy >= qvn_screen_height) return;
  qvn_framebuffer[sy * qvn_screen_width + sx] = colour;
}

// Whether a sheet pixel is opaque (mask bit set, most significant bit first).
inline bool sheet_opaque(int32_t sx, int32_t sy) {
  if (qvn_vram_mask == nullptr || sx < 0 || sy < 0 || sx >= 1024 || sy >= 4096) return false;
  return (qvn_vram_mask[(sy * 1024 + sx) >> 3] >> (7 - (sx & 7))) & 1u;
}

inline uint8_t sheet_pixel(int32_t sx, int32_t sy) {
  if (qvn_vram == nullptr || sx < 0 || sy < 0 || sx >= 1024 || sy >= 4096) return 0;
  return qvn_vram[sy * 1024 + sx];
}

}  // namespace szorbix
