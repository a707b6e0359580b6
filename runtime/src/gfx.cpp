// Framebuffer drawing: screen size, draw target and its redirection, origin and clip, lines, rectangles
// and the three blits from the graphics sheet.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qvn.h"
#include "runtime_state.h"

namespace {

constexpr int32_t kDefaultWidth = 1280;
constexpr int32_t kDefaultHeight = 720;
constexpr int64_t kSheetWidth = QUARN_VRAM_SHEET_WIDTH;
constexpr int64_t kSheetHeight = QUARN_VRAM_SHEET_HEIGHT;
constexpr int64_t kMaskRowBytes = QUARN_VRAM_SHEET_WIDTH / 8;

struct Redirection {
  bool active = false;
  uint8_t* saved = nullptr;
};
Redirection g_redirection;

inline uint8_t* target_row(int64_t y) { return qvn_framebuffer + y * int64_t{qvn_screen_width}; }

// Fills columns x0..x1 (inclusive, target coordinates) of row y, cut to the clip rectangle of `d`.
void fill_run(const DrawState& d, int64_t y, int64_t x0, int64_t x1, uint8_t colour) {
  if (y < d.clip_top || y > d.clip_bottom) return;
  x0 = std::max<int64_t>(x0, d.clip_left);
  x1 = std::min<int64_t>(x1, d.clip_right);
  if (x1 < x0) return;
  memset(target_row(y) + x0, colour, static_cast<size_t>(x1 - x0 + 1));
}

// A sloped line from (x0, y0) to (x1, y1), target coordinates, as the stepping algorithm that moves x
// when 2·err >= -dy and y when 2·err <= dx plots it, with err starting at dx - dy. That walk takes one
// step along the longer axis each time, and its k-th point lies on the shorter axis at
// floor((2·k·minor + major) / (2·major)): so the run of steps inside the clip rectangle is found at
// once, from both axes, and only those pixels are visited, whatever the length of the line.
void diagonal_line(const DrawState& d, int64_t x0, int64_t y0, int64_t x1, int64_t y1, uint8_t colour) {
  const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
  const int64_t dy = y1 > y0 ? y1 - y0 : y0 - y1;
  const bool x_major = dx >= dy;
  const int64_t major = x_major ? dx : dy, minor = x_major ? dy : dx;
  const int64_t a0 = x_major ? x0 : y0, b0 = x_major ? y0 : x0;
  const int64_t a_step = (x_major ? x1 > x0 : y1 > y0) ? 1 : -1;
  const int64_t b_step = (x_major ? y1 > y0 : x1 > x0) ? 1 : -1;
  const int64_t a_lo = x_major ? d.clip_left : d.clip_top, a_hi = x_major ? d.clip_right : d.clip_bottom;
  const int64_t b_lo = x_major ? d.clip_top : d.clip_left, b_hi = x_major ? d.clip_bottom : d.clip_right;

  // Steps k in 0..major; the longer axis is inside its clip for a contiguous run of them.
  int64_t first = a_step > 0 ? a_lo - a0 : a0 - a_hi;
  int64_t last = a_step > 0 ? a_hi - a0 : a0 - a_lo;
  first = std::max<int64_t>(first, 0);
  last = std::min(last, major);
  if (first > last) return;

  // The shorter axis moves monotonically: its offset from b0 at step k, and the steps it allows.
  using Wide = unsigned __int128;
  auto offset_at = [&](int64_t k) {
    return int64_t((Wide(2) * Wide(k) * Wide(minor) + Wide(major)) / (Wide(2) * Wide(major)));
  };
  const int64_t off_lo = b_step > 0 ? b_lo - b0 : b0 - b_hi;  // offsets inside the clip
  const int64_t off_hi = b_step > 0 ? b_hi - b0 : b0 - b_lo;
  if (off_hi < 0 || off_lo > offset_at(major)) return;
  auto first_step_reaching = [&](int64_t offset) {  // smallest k with offset_at(k) >= offset
    int64_t lo = 0, hi = major + 1;
    while (lo < hi) {
      const int64_t mid = lo + (hi - lo) / 2;
      if (offset_at(mid) >= offset) {
        hi = mid;
      } else {
        lo = mid + 1;
      }
    }
    return lo;
  };
  if (off_lo > 0) first = std::max(first, first_step_reaching(off_lo));  // searched only when cut
  if (off_hi < minor) last = std::min(last, first_step_reaching(off_hi + 1) - 1);
  if (first > last) return;

  // Walk the run: the shorter axis's offset as quotient and remainder of the same fraction.
  int64_t q = 0, r = major;
  if (first > 0) {
    const Wide start = Wide(2) * Wide(first) * Wide(minor) + Wide(major);
    q = int64_t(start / (Wide(2) * Wide(major)));
    r = int64_t(start % (Wide(2) * Wide(major)));
  }
  for (int64_t k = first; k <= last; ++k) {
    const int64_t a = a0 + a_step * k, b = b0 + b_step * q;
    if (x_major) {
      target_row(b)[a] = colour;
    } else {
      target_row(a)[b] = colour;
    }
    r += 2 * minor;
    if (r >= 2 * major) {
      r -= 2 * major;
      ++q;
    }
  }
}

// One axis of a clipped blit: source start, target start and length after cutting to the sheet and to
// the clip. All in 64 bits: the cartridge's coordinates may be anywhere in the i32 range.
struct Span {
  int64_t src;
  int64_t dst;
  int64_t len;
};

Span clip_span(int64_t src, int64_t dst, int64_t len, int64_t sheet_limit, int64_t origin, int64_t clip_lo,
               int64_t clip_hi) {
  if (src < 0) {
    dst -= src;
    len += src;
    src = 0;
  }
  len = std::min(len, sheet_limit - src);
  dst -= origin;
  if (dst < clip_lo) {
    int64_t advance = clip_lo - dst;
    dst += advance;
    src += advance;
    len -= advance;
  }
  len = std::min(len, clip_hi - dst + 1);
  return {src, dst, len};
}

struct BlitArea {
  Span x;
  Span y;
  bool empty() const { return x.len < 1 || y.len < 1; }
};

BlitArea clip_blit(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h) {
  if (w < 1 || h < 1) return {{0, 0, 0}, {0, 0, 0}};
  const DrawState d = qvn::drawing_state();
  return {clip_span(src_x, dst_x, w, kSheetWidth, d.origin_x, d.clip_left, d.clip_right),
          clip_span(src_y, dst_y, h, kSheetHeight, d.origin_y, d.clip_top, d.clip_bottom)};
}

// Walks the mask bits of one sheet row from column `col` for `len` pixels, one mask byte at a time:
// `run(offset, count, byte, first_bit)` gets each stretch that lies within one byte.
template <typename Run>
inline void walk_mask_row(const uint8_t* mask_row, int64_t col, int64_t len, Run&& run) {
  int64_t offset = 0;
  while (offset < len) {
    int64_t c = col + offset;
    int64_t count = std::min<int64_t>(8 - (c & 7), len - offset);
    run(offset, count, mask_row[c >> 3], static_cast<int>(c & 7));
    offset += count;
  }
}

}  // namespace

int32_t qvn_screen_width = kDefaultWidth;
int32_t qvn_screen_height = kDefaultHeight;
uint8_t* qvn_framebuffer = nullptr;
DrawState qvn_draw_state = {0, 0, 0, 0, kDefaultWidth - 1, kDefaultHeight - 1};

namespace qvn {

DrawState drawing_state() {
  DrawState d = qvn_draw_state;
  d.clip_left = std::max(d.clip_left, 0);
  d.clip_top = std::max(d.clip_top, 0);
  d.clip_right = std::min(d.clip_right, qvn_screen_width - 1);
  d.clip_bottom = std::min(d.clip_bottom, qvn_screen_height - 1);
  return d;
}

void reset_gfx_state() {
  qvn_screen_width = kDefaultWidth;
  qvn_screen_height = kDefaultHeight;
  qvn_framebuffer = nullptr;
  qvn_draw_state = {0, 0, 0, 0, kDefaultWidth - 1, kDefaultHeight - 1};
  g_redirection = {};
}
}  // namespace qvn

extern "C" {

uint8_t* qvn_host_select_framebuffer(uint32_t page) {
  if (!qvn::attached()) return nullptr;
  uint64_t page_bytes = uint64_t(qvn_screen_width) * uint64_t(qvn_screen_height);
  qvn_framebuffer = qvn::views().base + QUARN_FRAMEBUFFERS_OFFSET + (page % 3) * page_bytes;
  return qvn_framebuffer;
}

void qvn_gfx_set_resolution(uint32_t w, uint32_t h) {
  if (w == 0 || h == 0 || uint64_t{w} * h * QUARN_FRAMEBUFFER_PAGE_COUNT > QUARN_FRAMEBUFFERS_SIZE) {
    printf("[WARN] Invalid resolution %ux%u. Falling back to %ux%u.\n", w, h, unsigned(kDefaultWidth),
           unsigned(kDefaultHeight));
    w = kDefaultWidth;
    h = kDefaultHeight;
  }
  qvn_screen_width = static_cast<int32_t>(w);
  qvn_screen_height = static_cast<int32_t>(h);
  if (QuarnSystemBlock* sys = qvn::views().system) {
    sys->width = w;
    sys->height = h;
  }
  qvn_draw_state.clip_left = 0;
  qvn_draw_state.clip_top = 0;
  qvn_draw_state.clip_right = qvn_screen_width - 1;
  qvn_draw_state.clip_bottom = qvn_screen_height - 1;
}

void qvn_gfx_reset_clip(void) {
  qvn_draw_state = {0, 0, 0, 0, qvn_screen_width - 1, qvn_screen_height - 1};
}

void qvn_gfx_set_target(uint8_t* pixels) {
  if (pixels != nullptr) {
    if (!g_redirection.active) {
      g_redirection.saved = qvn_framebuffer;
      g_redirection.active = true;
    }
    qvn_framebuffer = pixels;
    return;
  }
  if (g_redirection.active && g_redirection.saved != nullptr) qvn_framebuffer = g_redirection.saved;
  g_redirection = {};
}

uint8_t* qvn_gfx_restore_target(void) {
  uint8_t* saved = g_redirection.saved;
  if (g_redirection.active && saved != nullptr) qvn_framebuffer = saved;
  g_redirection = {};
  return saved;
}

void qvn_gfx_line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t colour) {
  const DrawState d = qvn::drawing_state();
  const int64_t ox = d.origin_x;
  const int64_t oy = d.origin_y;
  if (y0 == y1) {
    fill_run(d, int64_t{y0} - oy, int64_t{std::min(x0, x1)} - ox, int64_t{std::max(x0, x1)} - ox, colour);
    return;
  }
  if (x0 == x1) {
    int64_t x = int64_t{x0} - ox;
    if (x < d.clip_left || x > d.clip_right) return;
    int64_t top = std::max<int64_t>(int64_t{std::min(y0, y1)} - oy, d.clip_top);
    int64_t bottom = std::min<int64_t>(int64_t{std::max(y0, y1)} - oy, d.clip_bottom);
    for (int64_t y = top; y <= bottom; ++y) target_row(y)[x] = colour;
    return;
  }
  diagonal_line(d, int64_t{x0} - ox, int64_t{y0} - oy, int64_t{x1} - ox, int64_t{y1} - oy, colour);
}

void qvn_gfx_fill_rect(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t colour) {
  if (w < 1 || h < 1) return;
  const DrawState d = qvn::drawing_state();
  const int64_t left = int64_t{x} - d.origin_x;
  const int64_t right = left + w - 1;
  const int64_t top = std::max<int64_t>(int64_t{y} - d.origin_y, d.clip_top);
  const int64_t bottom = std::min<int64_t>(int64_t{y} - d.origin_y + h - 1, d.clip_bottom);
  for (int64_t row = top; row <= bottom; ++row) fill_run(d, row, left, right, colour);
}

void qvn_blit(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h) {
  BlitArea a = clip_blit(src_x, src_y, dst_x, dst_y, w, h);
  if (a.empty()) return;
  for (int64_t row = 0; row < a.y.len; ++row) {
    memcpy(target_row(a.y.dst + row) + a.x.dst, qvn_vram + (a.y.src + row) * kSheetWidth + a.x.src,
           static_cast<size_t>(a.x.len));
  }
}

void qvn_blit_masked(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h) {
  BlitArea a = clip_blit(src_x, src_y, dst_x, dst_y, w, h);
  if (a.empty()) return;
  for (int64_t row = 0; row < a.y.len; ++row) {
    const uint8_t* src = qvn_vram + (a.y.src + row) * kSheetWidth + a.x.src;
    uint8_t* dst = target_row(a.y.dst + row) + a.x.dst;
    walk_mask_row(qvn_vram_mask + (a.y.src + row) * kMaskRowBytes, a.x.src, a.x.len,
                  [&](int64_t offset, int64_t count, uint8_t bits, int first_bit) {
                    if (bits == 0) return;
                    if (bits == 0xFF) {
                      memcpy(dst + offset, src + offset, static_cast<size_t>(count));
                      return;
                    }
                    for (int64_t i = 0; i < count; ++i) {
                      if (bits & (0x80u >> (first_bit + i))) dst[offset + i] = src[offset + i];
                    }
                  });
  }
}

void qvn_blit_silhouette(int32_t src_x, int32_t src_y, int32_t dst_x, int32_t dst_y, int32_t w, int32_t h,
                         uint8_t colour) {
  BlitArea a = clip_blit(src_x, src_y, dst_x, dst_y, w, h);
  if (a.empty()) return;
  for (int64_t row = 0; row < a.y.len; ++row) {
    uint8_t* dst = target_row(a.y.dst + row) + a.x.dst;
    walk_mask_row(qvn_vram_mask + (a.y.src + row) * kMaskRowBytes, a.x.src, a.x.len,
                  [&](int64_t offset, int64_t count, uint8_t bits, int first_bit) {
                    if (bits == 0xFF) {
                      memset(dst + offset, colour, static_cast<size_t>(count));
                      return;
                    }
                    for (int64_t i = 0; i < count; ++i) {
                      if (bits & (0x80u >> (first_bit + i))) dst[offset + i] = colour;
                    }
                  });
  }
}

}  // extern "C"
