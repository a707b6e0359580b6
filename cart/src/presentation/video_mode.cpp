/*
 * Holds one video state: the applied standard, the geometry standard, the modern-geometry flag,
 * the wide-screen flag and the horizontal scale. The setters change the resolution through
 * qvn_gfx_set_resolution, and the getters read the geometry row chosen by the geometry standard.
 * The playfield view functions shift the drawing origin and column clip so that board code drawing
 * in 320-column coordinates lands inside the wide screen. On the normal screen each of them
 * returns at once.
 */
#include "video_mode.h"

#include <algorithm>

#include "game_clock.h"
#include "qvn.h"

namespace szorbix {
namespace {

// Row 0 is used unless the geometry standard is NTSC, in which case row 1 is used.
constexpr GeometryRow kGeometry[2] = {
    {0, 0, 273, 276},
    {20, 40, 236, 236},
};

struct VideoModeState {
  uint8_t video_standard = kPal;
  uint8_t geometry_standard = kPal;
  uint8_t modern_geometry = 0;
  uint8_t wide_screen = 0;
  int32_t screen_scale = 1;
};
VideoModeState g_video;

// Any value other than kNtsc counts as PAL.
uint8_t standard_byte(int standard) { return standard == kNtsc ? uint8_t{kNtsc} : uint8_t{kPal}; }

int32_t base_width() { return g_video.wide_screen ? kWideWidth : kNormalWidth; }

// Clips x to the board's columns [left, right_end) at the current scale, never past the screen.
void clip_columns(int32_t left, int32_t right_end) {
  const int32_t s = g_video.screen_scale;
  // Columns are scaled before clipping. At scale 2, the board's columns 83..403 become clip_left
  // 166 and clip_right 805, and the right edge is never placed past the screen's last column.
  qvn_draw_state.clip_left = std::max(left * s, 0);
  qvn_draw_state.clip_right = std::min(right_end * s - 1, qvn_screen_width - 1);
}

}  // namespace

void set_video_modern(bool modern, int standard) {
  g_video.modern_geometry = modern ? 1 : 0;
  // Modern geometry always lays pages out for PAL, whatever the standard.
  g_video.geometry_standard = modern ? uint8_t{kPal} : standard_byte(standard);
}

void set_wide_screen(bool on) { g_video.wide_screen = on ? 1 : 0; }

bool wide_screen() { return g_video.wide_screen != 0; }

int32_t screen_height_for(int standard) {
  // The short 230-row screen is used only for NTSC without modern geometry; every other case gets
  // 273 rows.
  return standard == kNtsc && g_video.modern_geometry == 0 ? 230 : 273;
}

void set_video_mode(int standard) { set_video_mode_scaled(standard, 1, 1); }

void switch_video_standard(int standard) {
  set_video_mode(standard);
  // set_video_mode leaves the geometry standard alone; this call also moves it to the new standard
  // unless modern geometry is on.
  g_video.geometry_standard = g_video.modern_geometry ? uint8_t{kPal} : standard_byte(standard);
}

void set_video_mode_scaled(int standard, int32_t sx, int32_t sy) {
  g_video.video_standard = standard_byte(standard);
  // Only the horizontal factor is kept. The clip functions multiply board columns by it, while the
  // vertical factor affects only the resolution.
  g_video.screen_scale = sx;
  qvn_gfx_set_resolution(static_cast<uint32_t>(base_width() * sx),
                         static_cast<uint32_t>(screen_height_for(standard) * sy));
}

int32_t screen_scale() { return g_video.screen_scale; }
int video_standard() { return g_video.video_standard; }
int geometry_standard() { return g_video.geometry_standard; }
int32_t by_standard(int32_t a, int32_t b) { return g_video.video_standard == kNtsc ? b : a; }
int32_t by_geometry(int32_t a, int32_t b) { return g_video.geometry_standard == kNtsc ? b : a; }
const GeometryRow& geometry() { return kGeometry[g_video.geometry_standard == kNtsc ? 1 : 0]; }
int32_t geometry_top() { return geometry().top_offset; }
int32_t geometry_band_shift() { return geometry().band_shift; }
int32_t geometry_bottom() { return geometry().playfield_bottom; }
int32_t geometry_marker_rows() { return geometry().marker_rows; }

void enter_playfield_view() {
  if (!g_video.wide_screen) return;
  // A negative origin of 83 columns, times the scale, puts board column 83 at screen column 0.
  qvn_draw_state.origin_x = -kBoardLeft * g_video.screen_scale;
  qvn_draw_state.origin_y = 0;
  clip_columns(kBoardLeft, kBoardLeft + kNormalWidth);
  qvn_draw_state.clip_top = 0;
  qvn_draw_state.clip_bottom = qvn_screen_height - 1;
}

void clip_playfield_band(int32_t x, int32_t w) {
  if (!g_video.wide_screen) return;
  // x is in board columns, so the board's left edge is added before clipping.
  clip_columns(x + kBoardLeft, x + w + kBoardLeft);
}

void restore_playfield_clip() {
  if (!g_video.wide_screen) return;
  clip_columns(kBoardLeft, kBoardLeft + kNormalWidth);
}

void leave_playfield_view() {
  if (!g_video.wide_screen) return;
  qvn_draw_state.origin_x = 0;
  qvn_draw_state.origin_y = 0;
  qvn_gfx_reset_clip();
}

void clip_below_rail() {
  // At scale 2 this clips from row 36.
  if (!g_video.wide_screen) qvn_draw_state.clip_top = kFirstRowBelowRail * g_video.screen_scale;
}

void unclip_rail() {
  if (!g_video.wide_screen) qvn_draw_state.clip_top = 0;
}

// Restores the defaults: PAL, PAL geometry, normal width, and scale 1.
void reset_video_mode_state() { g_video = VideoModeState{}; }

}  // namespace szorbix
