// The game's video mode: PAL or NTSC standard, normal (320) or wide (486) screen, the screen geometry
// the pages are laid out for, and the 320-column playfield window inside the wide screen.
#pragma once

#include <cstdint>

namespace szorbix {

inline constexpr int32_t kNormalWidth = 320;
inline constexpr int32_t kWideWidth = 486;
inline constexpr int32_t kBoardLeft = 83;  // the board's first column on the wide screen
inline constexpr int32_t kOptionsWidth = 640;
inline constexpr int32_t kOptionsHeight = 200;

struct GeometryRow {
  int32_t top_offset;       // subtracted from the y of centred pages, banners and shapes
  int32_t band_shift;       // the screen mask's lower band starts at row 241 minus this
  int32_t playfield_bottom; // playfield sprites are clipped to y below this
  int32_t marker_rows;      // rows covered by the dotted play-area borders
};

void set_video_modern(bool modern, int standard);
void set_wide_screen(bool on);
bool wide_screen();
void set_video_mode(int standard);
void switch_video_standard(int standard);
void set_video_mode_scaled(int standard, int32_t sx, int32_t sy);
int32_t screen_height_for(int standard);
int32_t screen_scale();

int video_standard();
int geometry_standard();
// b when the applied standard (or the geometry standard) is NTSC, else a. The NTSC geometry is the one
// with the short 230-row screen, so by_geometry places by the screen's height.
int32_t by_standard(int32_t a, int32_t b);
int32_t by_geometry(int32_t a, int32_t b);
const GeometryRow& geometry();
int32_t geometry_top();
int32_t geometry_band_shift();
int32_t geometry_bottom();
int32_t geometry_marker_rows();

// The board's window on the wide screen; each does nothing on the normal screen.
void enter_playfield_view();
void clip_playfield_band(int32_t x, int32_t w);
void restore_playfield_clip();
void leave_playfield_view();

// The normal screen's score rail takes the rows above this one (its frame and figures are rows 12..17);
// the board's sprites are kept below it. Both do nothing on the wide screen, whose panels sit beside the
// board.
inline constexpr int32_t kFirstRowBelowRail = 18;
void clip_below_rail();
void unclip_rail();

// Back to the state at load, for a fresh run in the same process.
void reset_video_mode_state();

}  // namespace szorbix
