#include "video/cpu_backend.h"

#include <algorithm>
#include <cstring>

#include "quarn/console_memory.h"

namespace quarn::video {
void expand_indexed_pixels(const uint8_t* indices, const uint8_t* palette, uint8_t* rgba, size_t count) {
  // Copy the palette into whole 32-bit entries first: one load and one store per pixel.
  uint32_t table[256];
  std::memcpy(table, palette, sizeof(table));
  for (size_t i = 0; i < count; ++i) std::memcpy(rgba + i * 4, &table[indices[i]], 4);
}

void ensure_cpu_texture(CpuBackend& backend, uint64_t width, uint64_t height) {
  if (backend.texture && backend.texture_width == width && backend.texture_height == height) return;
  if (!texture_size_fits(width, height)) return;
  backend.image_width = static_cast<uint16_t>(width);
  backend.image_height = static_cast<uint16_t>(height);
  backend.pixels = opaque_black(size_t{backend.image_width} * backend.image_height);
  backend.texture = make_rgba_texture(backend.image_width, backend.image_height, backend.pixels.data(),
                                      backend.smooth);
  backend.texture_width = width;
  backend.texture_height = height;
}

std::optional<std::string> create_cpu_backend(CpuBackend& out, uint64_t width, uint64_t height) {
  CpuBackend backend;
  if (auto error = backend.drawer.init()) return error;
  ensure_cpu_texture(backend, width, height);
  out = std::move(backend);
  return std::nullopt;
}

namespace {

// Samples the texture sharp for whole multiples, smooth for every other layout.
void set_sampling(CpuBackend& backend, const PictureRect& rect) {
  const bool smooth = rect.kind != LayoutKind::WholeMultiple;
  if (smooth != backend.smooth) {
    backend.smooth = smooth;
    set_texture_filter(backend.texture, smooth);
  }
}

}  // namespace

void prime_cpu(CpuBackend& backend, const PictureRect& rect) {
  if (!backend.texture) return;
  set_sampling(backend, rect);
  PictureRect pixel = rect;
  pixel.w = pixel.h = 1.0f;
  backend.drawer.draw(backend.texture, pixel, false);
  gl().Flush();
}

void present_cpu(CpuBackend& backend, const PresentRequest& request) {
  ensure_cpu_texture(backend, request.width, request.height);
  // A picture that cannot be a texture of this context shows nothing (the window stays black).
  if (!backend.texture || backend.texture_width != request.width || backend.texture_height != request.height) {
    return;
  }
  set_sampling(backend, request.rect);
  const FrameView view = frame_view(request.memory, request.width, request.height, request.page);
  if (frame_changed(backend.last_frame, view)) {
    // A page that does not lie inside the framebuffer region leaves the buffer as it is.
    const std::span<const uint8_t> page = page_bytes(view.framebuffers, view.page, view.width, view.height);
    if (!page.empty()) {
      const size_t n = std::min(page.size(), backend.pixels.size() / 4);
      expand_indexed_pixels(page.data(), view.palette.data(), backend.pixels.data(), n);
    }
    upload_rgba(backend.texture, backend.image_width, backend.image_height, backend.pixels.data());
    ++backend.uploads;
  }
  backend.drawer.draw(backend.texture, request.rect, false);
}

}  // namespace quarn::video
