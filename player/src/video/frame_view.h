// What a backend needs to know about the page it is asked to show, and whether that differs from the frame
// it uploaded last.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace quarn::video {

// A view of the console memory for one present: the framebuffer region, the palette, the picture size and
// the page to show.
struct FrameView {
  std::span<const uint8_t> framebuffers;  // the whole framebuffer region
  std::span<const uint8_t> palette;       // 1,024 bytes: 256 x {r, g, b, a}
  uint64_t width = 0;
  uint64_t height = 0;
  uint32_t page = 0;
};

FrameView frame_view(const uint8_t* memory, uint64_t width, uint64_t height, uint32_t page);

// The frame a backend uploaded last.
struct LastFrame {
  bool valid = false;
  uint32_t page = 0;
  uint64_t width = 0;
  uint64_t height = 0;
  std::array<uint8_t, 1024> palette{};
};

// The bytes of `page` in the framebuffer region, or an empty span when the page does not lie wholly inside
// it (a picture too large for three pages is never read).
std::span<const uint8_t> page_bytes(std::span<const uint8_t> framebuffers, uint32_t page, uint64_t width,
                                    uint64_t height);

// True when the view must be uploaded: nothing uploaded yet, another size or palette, or another page with
// other bytes. Records the view as the last frame either way.
bool frame_changed(LastFrame& last, const FrameView& view);

}  // namespace quarn::video
