// The CPU presentation path: the page is expanded through the palette on the main thread into an RGBA
// buffer, uploaded into one texture when the frame changed, and drawn into the picture rectangle.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "video/frame_view.h"
#include "video/gl_objects.h"
#include "video/present_request.h"

namespace quarn::video {

struct CpuBackend {
  std::vector<uint8_t> pixels;  // image_width x image_height RGBA, top row first
  uint16_t image_width = 0;
  uint16_t image_height = 0;
  LastFrame last_frame;
  GlTexture texture;
  uint64_t texture_width = 0;
  uint64_t texture_height = 0;
  bool smooth = false;
  QuadDrawer drawer;
  uint64_t uploads = 0;  // texture uploads so far
};

// Expands `count` palette indices into RGBA pixels; each palette entry is used unchanged, alpha included.
void expand_indexed_pixels(const uint8_t* indices, const uint8_t* palette, uint8_t* rgba, size_t count);

// A fresh opaque-black buffer and texture of width x height (none while the size cannot be a texture).
std::optional<std::string> create_cpu_backend(CpuBackend& out, uint64_t width, uint64_t height);
void ensure_cpu_texture(CpuBackend& backend, uint64_t width, uint64_t height);
void present_cpu(CpuBackend& backend, const PresentRequest& request);
// Draws one pixel of the texture as a present into `rect` samples it (sharp or smooth), into the bound
// framebuffer, so that the driver has built that draw's code before a present meets it (see prime_neon).
void prime_cpu(CpuBackend& backend, const PictureRect& rect);

}  // namespace quarn::video
