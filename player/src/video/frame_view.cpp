/*
 * Builds the view of console memory for one present and decides whether a backend must upload
 * again. frame_view slices the fixed framebuffer and palette regions, page_bytes finds a page with
 * arithmetic that cannot wrap, and frame_changed compares the view with LastFrame, then overwrites
 * LastFrame with it.
 */
#include "video/frame_view.h"

#include <algorithm>
#include <limits>

#include "quarn/console_memory.h"

namespace quarn::video {
namespace {

// Saturating at the maximum makes any overflowing product fail the bounds check in page_bytes.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
  uint64_t out = 0;
  return __builtin_mul_overflow(a, b, &out) ? std::numeric_limits<uint64_t>::max() : out;
}

}  // namespace

FrameView frame_view(const uint8_t* memory, uint64_t width, uint64_t height, uint32_t page) {
  FrameView view;
  view.framebuffers = {memory + QUARN_FRAMEBUFFERS_OFFSET, QUARN_FRAMEBUFFERS_SIZE};
  view.palette = {memory + QUARN_HARDWARE_PALETTE_OFFSET, QUARN_HARDWARE_PALETTE_SIZE};
  view.width = width;
  view.height = height;
  view.page = page;
  return view;
}

std::span<const uint8_t> page_bytes(std::span<const uint8_t> framebuffers, uint32_t page, uint64_t width,
                                    uint64_t height) {
  const uint64_t size = saturating_mul(width, height);
  const uint64_t start = saturating_mul(page, size);
  // Checking start first keeps the subtraction from wrapping. Example: 320 x 200 gives a size of
  // 64,000, and page 2 starts at 128,000, so that page needs a region of at least 192,000 bytes.
  if (start > framebuffers.size() || size > framebuffers.size() - start) return {};
  return framebuffers.subspan(start, size);
}

bool frame_changed(LastFrame& last, const FrameView& view) {
  bool changed = !last.valid || last.width != view.width || last.height != view.height ||
                 !std::equal(view.palette.begin(), view.palette.end(), last.palette.begin(), last.palette.end());
  // Pages are compared only when size and palette match. Two pages that both lie outside the
  // region give empty spans, which compare equal.
  if (!changed && last.page != view.page) {
    // A new page holding the same picture as the last one needs no upload.
    const auto before = page_bytes(view.framebuffers, last.page, view.width, view.height);
    const auto now = page_bytes(view.framebuffers, view.page, view.width, view.height);
    changed = !std::equal(before.begin(), before.end(), now.begin(), now.end());
  }
  last.valid = true;
  last.page = view.page;
  last.width = view.width;
  last.height = view.height;
  // At most the 1,024 palette bytes that LastFrame holds are kept.
  std::copy_n(view.palette.begin(), std::min(view.palette.size(), last.palette.size()), last.palette.begin());
  return changed;
}

}  // namespace quarn::video
