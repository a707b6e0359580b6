// One frame's presentation order, built by the frame loop.
#pragma once

#include <cstdint>

#include "quarn/picture_scale.h"

namespace quarn::video {

struct PresentRequest {
  const uint8_t* memory = nullptr;  // base of the console memory
  uint64_t width = 0;               // picture size of the rectangle
  uint64_t height = 0;
  PictureRect rect;                 // where to draw, and which filtering
  uint32_t page = 0;                // the framebuffer page to show (buffer_locked)
};

// A float size as a whole number of pixels: 0 for negatives and NaN, saturating at the top.
uint64_t picture_size_to_pixels(float size);

PresentRequest make_present_request(const uint8_t* memory, const PictureRect& rect, uint32_t page);

}  // namespace quarn::video
